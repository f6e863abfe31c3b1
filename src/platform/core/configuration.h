// Where a setting comes from: the environment first (a variable that is
// present wins, even when empty), then the Info.json key, then the user's
// settings, else the built-in default.
#pragma once

#include "platform/core/environment.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// The names of one setting in each source; an empty name skips that source.
struct ConfigKey {
    std::string_view environment;
    std::string_view info = {};
    std::string_view settings = {};
};

// Decimal integer parse: optional sign and digits only, no blanks, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);
// The same after trimming white space and line breaks at both ends.
std::optional<std::int64_t> parseTrimmedDecimalInteger(std::string_view text);

class Configuration {
public:
    Configuration(Environment environment, std::shared_ptr<const InfoDictionary> info,
                  std::shared_ptr<Settings> settings);
    // The process environment, the installed Info.json and the user's settings.
    static Configuration standard();

    // The raw text of the first source that has the setting. A settings value
    // that is a number or a boolean is given as its JSON text.
    std::optional<std::string> string(const ConfigKey& key) const;
    // Trimmed, parsed as a decimal integer, the default when missing or
    // unparsable, then clamped to [min, max].
    std::int64_t integer(const ConfigKey& key, std::int64_t fallback, std::int64_t min, std::int64_t max) const;
    // On only for the exact text "1".
    bool flag(const ConfigKey& key) const;

    const Environment& environment() const { return environment_; }
    const std::shared_ptr<Settings>& settings() const { return settings_; }

private:
    Environment environment_;
    std::shared_ptr<const InfoDictionary> info_;
    std::shared_ptr<Settings> settings_;
};

} // namespace tomelet
