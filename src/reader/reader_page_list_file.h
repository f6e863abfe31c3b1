// A book's page list as the reader last read it, kept in a compact checked
// binary file beside what else it keeps of the book, with the version that
// names the list's searchable PDF when it was known and the figures its
// captions give (finding them in 40,000 lines takes longer than reading the
// lines back): a book opened after a restart maps it and reads only the
// pages' lines without their characters, the characters' boxes of each page
// lying apart (found by a table of where each page's begin) until that page
// is asked for. It is good only for the page list file it was made from,
// told by the cache key the list was read under and by that file's identity
// (a list saved again, whatever its content, is another file; one written
// in place with its size and modification time kept has another change
// time, which no program can set back); anything
// else, and a file cut short, damaged, of an older layout or with the
// figures of other caption rules, reads as nothing. Private (0600).
#pragma once

#include "agent/readmodel/agent_library.h"
#include "model/book_figure.h"
#include "model/reader_page.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::ReaderPageListFile {

inline constexpr const char* kFileName = "reader-pages.list";

struct Snapshot {
    std::string cacheKey;
    FileIdentity pagesFile;
    // Empty when it wasn't known as the list was kept.
    std::string searchablePDFVersion;
    // Each page without its lines' characters, which `characters` holds
    // packed (ReaderPageCharacters), a block a page, in the bytes `holder`
    // keeps (the mapped file; nothing for bytes the caller holds).
    std::vector<ReaderPage> outlines;
    std::vector<std::string_view> characters;
    std::shared_ptr<const void> holder;
    std::vector<BookFigure> captionFigures;

    // Every page whole; a page whose block doesn't read is left without
    // characters.
    std::vector<ReaderPage> wholePages() const;
};

// `characters` holds each page's packed block.
std::string encode(const std::string& cacheKey, const FileIdentity& pagesFile,
                   const std::string& searchablePDFVersion, const std::vector<ReaderPage>& outlines,
                   const std::vector<std::string_view>& characters, const std::vector<BookFigure>& captionFigures);
// The same of whole pages.
std::string encode(const std::string& cacheKey, const FileIdentity& pagesFile,
                   const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
                   const std::vector<BookFigure>& captionFigures);
// Nothing for bytes that aren't a snapshot of that key and file. The
// snapshot's blocks are views into `bytes`.
std::optional<Snapshot> decode(std::string_view bytes, const std::string& cacheKey,
                               const FileIdentity& pagesFile);

std::optional<Snapshot> read(const std::filesystem::path& folder, const std::string& cacheKey,
                             const FileIdentity& pagesFile);
// Replaces the stored snapshot atomically, creating `folder` (0700) when
// missing. Throws FileError.
void write(const std::filesystem::path& folder, const std::string& cacheKey, const FileIdentity& pagesFile,
           const std::string& searchablePDFVersion, const std::vector<ReaderPage>& outlines,
           const std::vector<std::string_view>& characters, const std::vector<BookFigure>& captionFigures);
void write(const std::filesystem::path& folder, const std::string& cacheKey, const FileIdentity& pagesFile,
           const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
           const std::vector<BookFigure>& captionFigures);

} // namespace tomelet::ReaderPageListFile
