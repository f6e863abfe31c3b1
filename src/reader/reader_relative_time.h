// A moment told relative to now in words of the interface's language, as the
// long named form ("昨日", "5 分前", "yesterday", "5 minutes ago").
#pragma once

#include "platform/core/iso8601.h"

#include <string>

namespace tomelet {

std::string relativeTimeText(SystemTime date, SystemTime now);

} // namespace tomelet
