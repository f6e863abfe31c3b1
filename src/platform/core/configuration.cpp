/*
 * Looks a setting up in the environment, then the info dictionary, then the stored settings, and
 * the first value found wins. A source is passed over when the key has no name for it. Integers
 * and flags are read from that same text, so they follow the same precedence.
 */
#include "platform/core/configuration.h"

#include "platform/core/text.h"

#include <algorithm>
#include <charconv>

namespace tomelet {

std::optional<std::int64_t> parseDecimalInteger(std::string_view t) {
    if (t.empty()) return std::nullopt;
    // from_chars takes a minus but no plus, so a leading plus is stepped over here.
    std::size_t start = (t[0] == '+') ? 1 : 0;
    if (start == t.size()) return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(t.data() + start, t.data() + t.size(), v);
    // Overflow shows in ec, trailing text in p: "12a" parses as 12 but stops before the end.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    // Without this, "+-5" would read as -5.
    if (start == 1 && t.size() > 1 && t[1] == '-') return std::nullopt;
    return v;
}

std::optional<std::int64_t> parseTrimmedDecimalInteger(std::string_view t) {
    return parseDecimalInteger(text::trimmed(t));
}

Configuration::Configuration(Environment environment, std::shared_ptr<const InfoDictionary> info,
                             std::shared_ptr<Settings> settings)
    : environment_(std::move(environment)), info_(std::move(info)), settings_(std::move(settings)) {}

Configuration Configuration::standard() {
    return Configuration(Environment::process(), InfoDictionary::shared(), Settings::shared());
}

std::optional<std::string> Configuration::string(const ConfigKey& key) const {
    if (!key.environment.empty()) {
        // A value found here ends the search even if it is unusable: "abc" makes integer() take
        // its fallback, not the stored setting.
        if (auto v = environment_.get(key.environment)) return v;
    }
    if (!key.info.empty() && info_) {
        if (auto v = info_->string(std::string(key.info))) return v;
    }
    if (!key.settings.empty() && settings_) {
        if (auto v = settings_->value(std::string(key.settings))) {
            if (v->is_string()) return v->get<std::string>();
            if (v->is_number_integer() || v->is_boolean()) return v->dump();
        }
    }
    return std::nullopt;
}

std::int64_t Configuration::integer(const ConfigKey& key, std::int64_t fallback, std::int64_t min,
                                    std::int64_t max) const {
    std::int64_t value = fallback;
    if (auto s = string(key)) {
        if (auto parsed = parseTrimmedDecimalInteger(*s)) value = *parsed;
    }
    // The fallback is clamped too: fallback 0 with min 1 gives 1. min must not exceed max.
    return std::clamp(value, min, max);
}

bool Configuration::flag(const ConfigKey& key) const {
    auto s = string(key);
    return s && *s == "1";
}

} // namespace tomelet
