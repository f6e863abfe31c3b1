// Tells a failure to reach the backend service apart from every other failure,
// so the library's search can fall back to the documents kept on this computer.
#pragma once

#include "platform/core/error.h"

namespace tomelet {

// True for a URL error meaning no connection: not connected, host not
// reachable or not found, name lookup failed, connection lost, timed out,
// roaming off or data not allowed. False for everything else, HTTP replies of
// any status included.
bool isOfflineURLError(const Error& error) noexcept;

} // namespace tomelet
