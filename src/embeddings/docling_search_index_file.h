// A book's in-book search index kept beside its cached DoclingDocument, so a
// book opened again reads its items and its finished text index instead of
// finding them again in a document of a hundred kilobytes a page and
// folding every character of the book again. The file names the digest of the
// document it was built from: a file of another digest, cut short, damaged
// or of an older layout reads as nothing, and the caller builds the index
// anew and writes it over. The file is mapped, and its lines' character
// boxes, most of it, are read from it only for the hits built. Private to
// the user (0600) in the book's folder.
#pragma once

#include "embeddings/docling_local_search_index.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tomelet::DoclingSearchIndexFile {

inline constexpr const char* kFileName = "reader-search.index";

// The index stored in `folder` for the document of `documentSha256`;
// nothing when there is none for it or the file can't be read as one.
std::shared_ptr<const DoclingLocalSearchIndex> read(const std::filesystem::path& folder,
                                                    const std::string& documentSha256);
// The index stored in `folder` whatever document it was built from, with
// that document's digest: to read it before the digest is known. Nothing
// when there is none or the file can't be read as one.
struct Kept {
    std::string documentSha256;
    std::shared_ptr<const DoclingLocalSearchIndex> index;
};
std::optional<Kept> readKept(const std::filesystem::path& folder);
// Replaces the stored index (atomically); creates `folder` (0700) when
// missing. Throws FileError.
void write(const std::filesystem::path& folder, const std::string& documentSha256,
           const DoclingLocalSearchIndex& index);

// The file's bytes, and the index back from them (nothing for bytes that
// aren't a stored index of that digest).
std::string encode(const std::string& documentSha256, const DoclingLocalSearchIndex& index);
std::shared_ptr<const DoclingLocalSearchIndex> decode(std::string_view bytes, const std::string& documentSha256);

} // namespace tomelet::DoclingSearchIndexFile
