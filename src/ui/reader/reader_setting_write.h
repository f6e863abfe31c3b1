// Writes one of the reader's settings from a control. A write that fails
// (the settings file can't be replaced) is logged and changes nothing, and
// the control then shows the stored value again through its refresh.
#pragma once

#include "platform/core/settings.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

class QObject;

namespace tomelet {

// True when the value was written.
bool writeReaderSetting(Settings& settings, const std::string& key, nlohmann::json value);

// Runs `refresh` on `context`'s thread after each write of `key` (settings
// announce writes on the writing thread). The connection ends with the
// returned object or with `context`.
[[nodiscard]] Connection observeReaderSetting(Settings& settings, const std::string& key, QObject* context,
                                              std::function<void()> refresh);

} // namespace tomelet
