// One report as the reporting service receives it, with the parts the
// before-send hook may read, replace or remove.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::crash {

// One return address: the file name of the module it lies in (no folder) and
// its offset from the start of that file's mapping.
struct CrashFrame {
    std::string module;
    std::uint64_t offset = 0;
    friend bool operator==(const CrashFrame&, const CrashFrame&) = default;
};

struct CrashException {
    std::string type;  // "SIGSEGV", "std::terminate", …
    std::optional<std::string> value;  // what() of an uncaught exception
    std::string mechanism = "signalhandler";
    std::vector<CrashFrame> frames;  // innermost first
};

struct CrashMessage {
    std::string formatted;
    std::optional<std::string> templateText;
    std::vector<std::string> params;
};

struct CrashEvent {
    std::string eventId;  // 32 lower-case hexadecimal digits
    std::int64_t timestamp = 0;  // seconds since 1970
    std::string level = "fatal";
    std::optional<std::string> environment;
    std::optional<CrashMessage> message;
    std::vector<CrashException> exceptions;
    // Context name → its values, read and replaced as a whole.
    std::optional<std::map<std::string, nlohmann::json>> contexts;
    std::optional<nlohmann::json> user;
    std::optional<nlohmann::json> request;
    std::optional<nlohmann::json> breadcrumbs;
    std::optional<nlohmann::json> extra;
};

// The event's JSON payload. Frames go out outermost first, as the service
// expects.
nlohmann::json eventJSON(const CrashEvent& event);

} // namespace tomelet::crash
