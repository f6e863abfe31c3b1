#include "platform/crash/crash_event.h"

#include <cstdio>

namespace tomelet::crash {

namespace {

std::string hexAddress(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

} // namespace

nlohmann::json eventJSON(const CrashEvent& event) {
    nlohmann::json out = nlohmann::json::object();
    out["event_id"] = event.eventId;
    out["timestamp"] = event.timestamp;
    out["platform"] = "native";
    out["level"] = event.level;
    if (event.environment) out["environment"] = *event.environment;
    if (event.message) {
        nlohmann::json message = {{"formatted", event.message->formatted}};
        if (event.message->templateText) message["message"] = *event.message->templateText;
        if (!event.message->params.empty()) message["params"] = event.message->params;
        out["message"] = message;
    }
    if (!event.exceptions.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const CrashException& exception : event.exceptions) {
            nlohmann::json value = {{"type", exception.type},
                                    {"mechanism", {{"type", exception.mechanism}, {"handled", false}}}};
            if (exception.value) value["value"] = *exception.value;
            if (!exception.frames.empty()) {
                nlohmann::json frames = nlohmann::json::array();
                for (auto it = exception.frames.rbegin(); it != exception.frames.rend(); ++it) {
                    frames.push_back({{"package", it->module},
                                      {"instruction_addr", hexAddress(it->offset)},
                                      {"addr_mode", "rel:" + it->module}});
                }
                value["stacktrace"] = {{"frames", frames}};
            }
            values.push_back(value);
        }
        out["exception"] = {{"values", values}};
    }
    if (event.contexts) {
        nlohmann::json contexts = nlohmann::json::object();
        for (const auto& [name, values] : *event.contexts) contexts[name] = values;
        out["contexts"] = contexts;
    }
    if (event.user) out["user"] = *event.user;
    if (event.request) out["request"] = *event.request;
    if (event.breadcrumbs) out["breadcrumbs"] = *event.breadcrumbs;
    if (event.extra) out["extra"] = *event.extra;
    return out;
}

} // namespace tomelet::crash
