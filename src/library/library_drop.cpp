/*
 * Sorts dropped URLs by trying to turn each into a local path: a URL that gives none is only
 * counted. The second half turns the counts of kept and left-out files into either a status or an
 * error text, never both.
 */
#include "library/library_drop.h"

#include "platform/core/localization.h"

#include <cctype>

namespace tomelet {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only `text` is lowercased, so `prefix` must be given in lowercase.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The local path a "file:" URL names, or none.
std::optional<std::filesystem::path> localFilePath(std::string_view url) {
    if (!startsWithNoCase(url, "file:")) return std::nullopt;
    std::string_view rest = url.substr(5);
    // A query or fragment is no part of a file's name.
    if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        // Without a slash, `slash` is npos and the whole rest counts as the host.
        auto host = rest.substr(0, slash);
        // Only this computer's files: no host, or "localhost".
        if (!host.empty() && !(host.size() == 9 && startsWithNoCase(host, "localhost"))) return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // Decoding comes after the cut at "?" or "#", so an encoded "%23" stays in the name as "#".
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%') {
            // Both hex digits must lie within the text: "%4" at the end rejects the whole URL.
            // "%20" gives 2 * 16 + 0 = 32, a space.
            if (i + 2 >= rest.size()) return std::nullopt;
            int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL would cut the name short wherever the path is handed on.
        if (c == '\0') return std::nullopt;
        path.push_back(c);
    }
    return std::filesystem::path(path);
}

} // namespace

LibraryDrop sortLibraryDrop(const std::vector<std::string>& urls) {
    LibraryDrop drop;
    for (const auto& url : urls) {
        if (auto path = localFilePath(url))
            drop.files.push_back(std::move(*path));
        else
            ++drop.leftOut;
    }
    return drop;
}

std::string libraryLeftOutText(std::size_t leftOut) {
    return localizedCount("PDFではない%lld件のファイルは追加しませんでした", "files left out",
                          static_cast<std::int64_t>(leftOut));
}

LibraryDropReport libraryDropReport(std::size_t keptPDFs, std::size_t leftOut) {
    // Nothing left out means nothing to report, even when no PDF was kept.
    if (leftOut == 0) return {};
    if (keptPDFs > 0)
        return {libraryLeftOutText(leftOut),
                std::nullopt};
    return {std::nullopt, localized("追加できるのはPDFだけです。")};
}

} // namespace tomelet
