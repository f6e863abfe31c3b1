/*
 * Looks variables up either in the live process environment or in a fixed map, as isProcess_
 * decides; the live case copies nothing until asked.
 */
#include "platform/core/environment.h"

#include <cstdlib>

extern char** environ;

namespace tomelet {

Environment Environment::process() { return Environment(); }

Environment::Environment(std::map<std::string, std::string> values) : isProcess_(false), values_(std::move(values)) {}

std::optional<std::string> Environment::get(std::string_view name) const {
    if (isProcess_) {
        // getenv needs a terminating null, which a string_view doesn't promise.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    }
    auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> Environment::all() const {
    if (!isProcess_) return values_;
    std::map<std::string, std::string> out;
    // environ itself can be null, for example after clearenv.
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        // Only the first "=" separates, so "A=b=c" gives "b=c" for A.
        auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return out;
}

} // namespace tomelet
