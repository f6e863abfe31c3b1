// Files dropped on the library window: which dropped URLs name files here,
// and what the window says about the files it leaves out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct LibraryDrop {
    // The local files among the dropped URLs, in order.
    std::vector<std::filesystem::path> files{};
    // URLs that name no local file (another scheme, another host, no path).
    std::size_t leftOut = 0;

    friend bool operator==(const LibraryDrop&, const LibraryDrop&) = default;
};

// Splits dropped URL texts into local files ("file:" URLs with an empty or
// "localhost" host and an absolute, percent-decoded path without NUL) and the
// rest; only the files may reach the import. Give the URLs fully encoded (a
// "%" in a name as "%25"), or at least with every "%" of a name encoded.
LibraryDrop sortLibraryDrop(const std::vector<std::string>& urls);

// What an import of dropped files reports, given how many PDFs it keeps and
// how many files it leaves out.
struct LibraryDropReport {
    std::optional<std::string> statusMessage{};  // some PDFs kept, some files left out
    std::optional<std::string> errorMessage{};   // nothing kept, something left out

    friend bool operator==(const LibraryDropReport&, const LibraryDropReport&) = default;
};
LibraryDropReport libraryDropReport(std::size_t keptPDFs, std::size_t leftOut);
// "PDFではない%lld件のファイルは追加しませんでした", singular in English for one.
std::string libraryLeftOutText(std::size_t leftOut);

} // namespace tomelet
