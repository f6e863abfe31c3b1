// A book's page list as the reader last read it, kept in a compact checked
// binary file beside what else it keeps of the book, with the version that
// names the list's searchable PDF and the figures its captions give (finding
// them in 40,000 lines takes longer than reading the lines back): a book
// opened after a restart reads it in a fraction of the time its stored JSON
// takes to parse and digest. It is good only for the page list file it was
// made from, told by the cache key the list was read under and by that
// file's identity (a list saved again, whatever its content, is another
// file); anything else, and a file cut short, damaged, of an older layout or
// with the figures of other caption rules, reads as nothing. Private (0600).
#pragma once

#include "model/book_figure.h"
#include "model/reader_page.h"
#include "platform/core/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::ReaderPageListFile {

inline constexpr const char* kFileName = "reader-pages.list";

struct Snapshot {
    std::string cacheKey;
    files::FileIdentity pagesFile;
    std::string searchablePDFVersion;
    std::vector<ReaderPage> pages;
    std::vector<BookFigure> captionFigures;
};

std::string encode(const std::string& cacheKey, const files::FileIdentity& pagesFile,
                   const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
                   const std::vector<BookFigure>& captionFigures);
// Nothing for bytes that aren't a snapshot of that key and file.
std::optional<Snapshot> decode(std::string_view bytes, const std::string& cacheKey,
                               const files::FileIdentity& pagesFile);

std::optional<Snapshot> read(const std::filesystem::path& folder, const std::string& cacheKey,
                             const files::FileIdentity& pagesFile);
// Replaces the stored snapshot atomically, creating `folder` (0700) when
// missing. Throws FileError.
void write(const std::filesystem::path& folder, const std::string& cacheKey, const files::FileIdentity& pagesFile,
           const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
           const std::vector<BookFigure>& captionFigures);

} // namespace tomelet::ReaderPageListFile
