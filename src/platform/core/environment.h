// Read access to environment variables, injectable so tests never touch the
// process environment.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

class Environment {
public:
    // The process environment, read at each lookup.
    static Environment process();
    // A fixed set of variables (for tests and child-process set-ups).
    explicit Environment(std::map<std::string, std::string> values);
    Environment(std::initializer_list<std::pair<const std::string, std::string>> values)
        : Environment(std::map<std::string, std::string>(values)) {}
    static Environment empty() { return Environment(std::map<std::string, std::string>{}); }

    // The value when the variable is present (it may be empty).
    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    // The whole set, as a child process would inherit it.
    std::map<std::string, std::string> all() const;

private:
    Environment() = default;
    bool isProcess_ = true;
    std::map<std::string, std::string> values_;
};

} // namespace tomelet
