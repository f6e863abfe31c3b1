// The read index of a cached book: its document's reading copy (see
// reading_copy.h) kept beside the document in the book folder, so a command
// parses a tenth of the bytes. Written when the document is stored or first
// listed, it names the document's digest and file identity and the digest of
// its own copy; an index that doesn't match them in every point, or doesn't
// parse, is made again from the document, never believed.
#pragma once

#include "agent/readmodel/agent_library.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// How much of the root "texts" a reader builds: every member, none (for a
// command that reads no text item: outline, figures), or what the
// projections read of each item (its "text", "content_layer" and the
// "page_no" of each "prov" entry), so their answers are those of the whole.
// Past whole, the body's children that refer to anything but a group are
// left out too: only the sections read them, following group references.
enum class TextItems { whole, none, asRead };

class DocumentReadIndex {
public:
    static constexpr const char* kFileName = "read.index";

    // The folder's document file `<digest>.json`, held in `file`, as the
    // projections read it: from the index when it describes that very file,
    // else made from the file (and the index written). Throws what
    // TomeletDoclingProjection::parseDocument throws for the document's bytes.
    static nlohmann::json document(const std::filesystem::path& folder, std::string_view digest,
                                   const MappedFileBytes& file, TextItems texts = TextItems::whole);
    // The same, the index not consulted: made from the file and written.
    static nlohmann::json rebuild(const std::filesystem::path& folder, std::string_view digest,
                                  const MappedFileBytes& file, TextItems texts = TextItems::whole);
};

// Bytes of a document as the projections read them: the reading copy parsed,
// or, when the copy can't be made or doesn't parse, the whole document (so a
// faulty document fails with its own error).
nlohmann::json readingDocument(std::string_view documentBytes, TextItems texts = TextItems::whole);

// The whole document's tree, the very tree parseDocument gives, built by
// the faster parser where it takes the bytes the same way; otherwise (and
// for every error) parseDocument's.
nlohmann::json parseWholeDocument(std::string_view documentBytes);

// The book's document as the projections read it: through the read index
// of its cache folder when it has one, else from its bytes.
nlohmann::json readDocument(const TomeletAgentBook& book, TextItems texts = TextItems::whole);

// Files of the book's cache folder a command derives from its document (a
// projection of it, the figures found in it): kept under the header the
// read index has, plus `layout`, which names what the bytes hold and must
// not be empty. The bytes when the header names exactly this document file
// and layout and the bytes are whole; none otherwise, and for a book
// without a cache folder (which is never written to either).
std::optional<std::string> readDerivedIndex(const TomeletAgentBook& book, std::string_view fileName,
                                            std::string_view layout);
// Written only while the document file is still the one the book read.
// Failures are ignored.
void writeDerivedIndex(const TomeletAgentBook& book, std::string_view fileName, std::string_view layout,
                       std::string_view bytes);
// The same for the folder's document file `<digest>.json` (digest in lower
// case) read as `file`.
void writeDerivedIndex(const std::filesystem::path& folder, std::string_view digest, const MappedFileBytes& file,
                       std::string_view fileName, std::string_view layout, std::string_view bytes);

// A derived file a command writes out as it stands (the whole book's
// Markdown): the header the other derived files have, but its bytes checked
// by their 128-bit XXH3 rather than SHA-256, which would cost more than
// writing them. The check is against damage, as SHA-256's is there: the
// header beside the bytes is no signature either way. The bytes (a view
// into `file`) when the header names exactly this document file and layout
// and the bytes are whole; none otherwise, and for a book without a cache
// folder.
struct StreamedIndexBytes {
    std::shared_ptr<const MappedFileBytes> file;
    std::string_view bytes;
};
std::optional<StreamedIndexBytes> readStreamedIndex(const TomeletAgentBook& book, std::string_view fileName,
                                                    std::string_view layout);
// Written only while the document file is still the one read. Failures are
// ignored.
void writeStreamedIndex(const TomeletAgentBook& book, std::string_view fileName, std::string_view layout,
                        std::string_view bytes);
void writeStreamedIndex(const std::filesystem::path& folder, std::string_view digest, const MappedFileBytes& file,
                        std::string_view fileName, std::string_view layout, std::string_view bytes);

// A derived file read a piece at a time (the page Markdown's parts cut by
// page): the header the streamed files have, but the XXH3 in it covers only
// the table of the pieces (the first line of the bytes), and each piece is
// checked by the XXH3 its entry in that table names (piecedIndexDigest), so
// reading a few pieces costs no more on a longer book. None when the header
// doesn't name exactly this document file and layout or the table isn't
// whole; the pieces are the bytes after the table.
struct PiecedIndexBytes {
    std::shared_ptr<const MappedFileBytes> file;
    std::string_view table;
    std::string_view pieces;
};
std::optional<PiecedIndexBytes> readPiecedIndex(const TomeletAgentBook& book, std::string_view fileName,
                                                std::string_view layout);
// Written only while the document file is still the one read; `table` holds
// no line feed. Failures are ignored.
void writePiecedIndex(const std::filesystem::path& folder, std::string_view digest, const MappedFileBytes& file,
                      std::string_view fileName, std::string_view layout, std::string_view table,
                      std::string_view pieces);
void writePiecedIndex(const TomeletAgentBook& book, std::string_view fileName, std::string_view layout,
                      std::string_view table, std::string_view pieces);
// The digest a piece's table entry names: its 128-bit XXH3 in hexadecimal.
std::string piecedIndexDigest(std::string_view piece);

// A document a command reads to its end: kept until the process exits
// instead of freed node by node (which costs as much as building it).
const nlohmann::json& keptUntilExit(nlohmann::json document);

} // namespace tomelet
