#include "embed-sidecar/hub_client.h"
#include "fuzz_target.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

// The model hub's description of a repository, as a snapshot reads it: every
// name it keeps stays inside the snapshot folder and on one line of the
// stored listing, the commit survives the refs file, and the listing written
// back as a reply reads as itself.
namespace {

bool staysInside(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\n') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const auto part = name.substr(start, end - start);
        if (part == ".." || part == "." || part.empty()) return false;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    using namespace tomelet::embed;
    fuzz::acceptTypedErrors([&] {
        const auto listing = parseHubListing(fuzz::bytes(data, size), "main", "fuzz/model");
        if (!staysInside(listing.commit) || listing.commit.find('/') != std::string::npos) __builtin_trap();
        // The commit is also a refs file's text, read back trimmed.
        for (const char c : listing.commit) {
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) __builtin_trap();
        }
        nlohmann::json reply{{"sha", listing.commit}, {"siblings", nlohmann::json::array()}};
        for (const auto& name : listing.files) {
            if (!staysInside(name)) __builtin_trap();
            nlohmann::json sibling{{"rfilename", name}};
            if (auto it = listing.sizes.find(name); it != listing.sizes.end()) sibling["size"] = it->second;
            reply["siblings"].push_back(sibling);
        }
        for (const auto& [name, bytes] : listing.sizes) {
            if (std::find(listing.files.begin(), listing.files.end(), name) == listing.files.end()) __builtin_trap();
        }
        const auto again = parseHubListing(reply.dump(), "main", "fuzz/model");
        if (again.commit != listing.commit || again.files != listing.files || again.sizes != listing.sizes)
            __builtin_trap();
    });
    return 0;
}
