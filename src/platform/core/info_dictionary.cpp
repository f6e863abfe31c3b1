/*
 * Finds the program's data folder and serves the string values of the Info.json in it. shared()
 * reads the file at first use and keeps the result for the process, unless setShared has put
 * another dictionary in place. A file that can't be read or parsed gives an empty dictionary, so
 * lookups find nothing instead of failing.
 */
#include "platform/core/info_dictionary.h"

#include "platform/core/bounded_json.h"
#include "platform/core/files.h"

#include <unistd.h>

#include <mutex>

#ifndef TOMELET_BUILD_SHARE_DIR
#define TOMELET_BUILD_SHARE_DIR ""
#endif

namespace tomelet {

namespace fs = std::filesystem;

fs::path dataDirectory() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /opt/x/bin/tomelet the two parent steps give /opt/x, and the candidate is
        // /opt/x/share/tomelet.
        auto candidate = exe.parent_path().parent_path() / "share" / "tomelet";
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return fs::path(TOMELET_BUILD_SHARE_DIR);
}

InfoDictionary::InfoDictionary(nlohmann::json values)
    : values_(values.is_object() ? std::move(values) : nlohmann::json::object()) {}

InfoDictionary InfoDictionary::load(const fs::path& file) {
    try {
        return InfoDictionary(parseBoundedJSON(files::readFile(file)));
    } catch (...) {
        return InfoDictionary(nlohmann::json::object());
    }
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<const InfoDictionary> sharedInfo;
} // namespace

std::shared_ptr<const InfoDictionary> InfoDictionary::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedInfo) sharedInfo = std::make_shared<InfoDictionary>(load(dataDirectory() / "Info.json"));
    return sharedInfo;
}

void InfoDictionary::setShared(std::shared_ptr<const InfoDictionary> info) {
    std::lock_guard lock(sharedMutex);
    // Setting null makes the next shared() read the file again. Callers that still hold the old
    // dictionary keep it alive through their own pointers.
    sharedInfo = std::move(info);
}

std::optional<std::string> InfoDictionary::string(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace tomelet
