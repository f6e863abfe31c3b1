/*
 * Builds the JSON payload for one crash event. The id, timestamp, platform and level are always
 * written; the optional parts appear when they are set, so a part the before-send hook has reset
 * leaves no key behind. While the exceptions are written, the modules their frames name are
 * gathered into one list, which becomes the image list the frames point into.
 */
#include "platform/crash/crash_event.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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
        // Frames give their offset relative to a module, which the image list
        // names by its file name alone ("rel:<index>" addressing).
        std::vector<std::string> modules;
        // Returns the module's position in the list, adding it when first seen. Frames in modules
        // a, b, a get "rel:0", "rel:1", "rel:0". The list is shared by all exceptions of the
        // event, so an index means the same image in each of them.
        auto moduleIndex = [&](const std::string& module) {
            auto found = std::find(modules.begin(), modules.end(), module);
            if (found != modules.end()) return static_cast<std::size_t>(found - modules.begin());
            modules.push_back(module);
            return modules.size() - 1;
        };
        nlohmann::json values = nlohmann::json::array();
        for (const CrashException& exception : event.exceptions) {
            nlohmann::json value = {{"type", exception.type},
                                    {"mechanism", {{"type", exception.mechanism}, {"handled", false}}}};
            if (exception.value) value["value"] = *exception.value;
            if (!exception.frames.empty()) {
                nlohmann::json frames = nlohmann::json::array();
                // The reversed walk also sets the numbering: the outermost frame's module is seen
                // first.
                for (auto it = exception.frames.rbegin(); it != exception.frames.rend(); ++it) {
                    frames.push_back({{"package", it->module},
                                      {"instruction_addr", hexAddress(it->offset)},
                                      {"addr_mode", "rel:" + std::to_string(moduleIndex(it->module))}});
                }
                value["stacktrace"] = {{"frames", frames}};
            }
            values.push_back(value);
        }
        out["exception"] = {{"values", values}};
        if (!modules.empty()) {
            // Must keep the order of modules, because the frames already written refer to images
            // by position.
            nlohmann::json images = nlohmann::json::array();
            for (const std::string& module : modules)
                images.push_back({{"type", "elf"}, {"code_file", module}, {"image_addr", "0x0"}});
            out["debug_meta"] = {{"images", images}};
        }
    }
    // A map that is set but empty still gives an empty "contexts" object; an unset one gives no
    // key.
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
