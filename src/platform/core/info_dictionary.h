// The build-time keys of the application (the design's Info.plist keys),
// read from share/tomelet/Info.json beside the program's data.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tomelet {

// share/tomelet of this installation: <program folder>/../share/tomelet when it
// exists, else the build tree's copy.
std::filesystem::path dataDirectory();

class InfoDictionary {
public:
    explicit InfoDictionary(nlohmann::json values);
    static InfoDictionary load(const std::filesystem::path& file);

    static std::shared_ptr<const InfoDictionary> shared();
    static void setShared(std::shared_ptr<const InfoDictionary> info);

    // The value of a key that holds a string.
    std::optional<std::string> string(const std::string& key) const;
    const nlohmann::json& values() const { return values_; }

private:
    nlohmann::json values_;
};

} // namespace tomelet
