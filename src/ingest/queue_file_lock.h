// The lock every read-modify-write of the import queue file holds, in any
// process: the window app's saves and the command line's edits.
#pragma once

#include "platform/core/file_lock.h"

namespace tomelet {

using QueueFileLock = FileLock;

} // namespace tomelet
