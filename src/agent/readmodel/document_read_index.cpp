#include "agent/readmodel/document_read_index.h"

#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/reading_copy.h"
#include "platform/core/bounded_json.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "model/json_codec.h"

#include <simdjson.h>
// The header alone: the hash compiled in, no library to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tomelet {

namespace {

// Written by another layout, the index is stale.
constexpr int kReadIndexVersion = 1;

nlohmann::json identityJSON(const FileIdentity& file) {
    return {{"device", file.device},
            {"inode", file.inode},
            {"size", file.size},
            {"modifiedNanoseconds", file.modifiedNanoseconds},
            {"changedNanoseconds", file.changedNanoseconds}};
}

std::string xxh3Hex(std::string_view bytes) {
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    return text;
}

// The index's header line: what it was made from and what it holds (a
// derived index also names the layout of its bytes). The copy's hash guards
// against a file damaged or cut short, not against one forged: whoever can
// write the index can write the document beside it. So it is XXH3, which a
// command reading a long book's projection (tens of megabytes) pays a
// fraction of SHA-256's time for on every read.
nlohmann::json header(std::string_view digest, const FileIdentity& file, std::string_view copy,
                      std::string_view layout = {}) {
    nlohmann::json out{{"version", kReadIndexVersion},
                       {"documentSha256", digest},
                       {"file", identityJSON(file)},
                       {"copyXXH3", xxh3Hex(copy)},
                       {"copyBytes", copy.size()}};
    if (!layout.empty()) out["layout"] = layout;
    return out;
}

// The index file of a way of reading: the copy itself, or the copy as a
// command that reads no text item, or only what is read of them, builds it
// (written as JSON the first time a command reads that way).
fs::path indexFile(const fs::path& folder, TextItems texts) {
    switch (texts) {
    case TextItems::none:
        return folder / "read-without-texts.index";
    case TextItems::asRead:
        return folder / "read-texts-as-read.index";
    case TextItems::whole:
        break;
    }
    return folder / DocumentReadIndex::kFileName;
}

// The file's bytes, read once into a string with room past its end for the
// faster parser's padding, so nothing is copied again before it parses.
std::optional<std::string> paddedFile(const fs::path& path) {
    // Not blocking: a pipe in an index's place is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        std::string bytes;
        const auto size = static_cast<std::size_t>(status.st_size);
        bytes.reserve(size + simdjson::SIMDJSON_PADDING);
        bytes.resize(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, bytes.data() + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A file that grew or shrank meanwhile doesn't match its header.
        if (done == size) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

// The copy the index holds when its header names exactly this document
// file (and layout) and its copy is whole; none otherwise.
std::optional<std::string> indexedBytes(const fs::path& index, std::string_view digest, const FileIdentity& file,
                                        std::string_view layout) {
    auto bytes = paddedFile(index);
    if (!bytes) return std::nullopt;
    const auto lineEnd = bytes->find('\n');
    if (lineEnd == std::string::npos) return std::nullopt;
    const auto head = parseBoundedJSON(std::string_view(*bytes).substr(0, lineEnd));
    const std::string_view copy = std::string_view(*bytes).substr(lineEnd + 1);
    if (head.is_discarded() || !head.is_object()) return std::nullopt;
    // Compared whole: a header of another layout or another file differs.
    if (head != header(digest, file, copy, layout)) return std::nullopt;
    // Moved down in place: the string keeps its room for the padding.
    bytes->erase(0, lineEnd + 1);
    return bytes;
}

std::optional<std::string> indexedCopy(const fs::path& folder, std::string_view digest, const FileIdentity& file,
                                       TextItems texts = TextItems::whole) {
    return indexedBytes(indexFile(folder, texts), digest, file, {});
}

void writeIndex(const fs::path& folder, std::string_view digest, const MappedFileBytes& file, std::string_view copy) {
    // Only what was read from the file as it still is goes into the index.
    const auto now = currentFileIdentity(folder / (std::string(digest) + ".json"));
    if (!file.identity() || !now || *now != *file.identity()) return;
    writeIndexFile(folder / DocumentReadIndex::kFileName, header(digest, *now, copy).dump() + "\n" + std::string(copy));
}

// Whether the bytes may hold the integer -0, which the codec keeps signed
// and the faster parser can't tell from 0 (a "-0" inside a string counts
// too: the codec then parses, to the same tree).
bool mayHoldNegativeZero(std::string_view bytes) {
    for (auto at = bytes.find("-0"); at != std::string_view::npos; at = bytes.find("-0", at + 2)) {
        const char next = at + 2 < bytes.size() ? bytes[at + 2] : ' ';
        if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return true;
    }
    return false;
}

// The tree a command built from the copy, kept as JSON for the next command
// that reads the same way: written out, it parses back to the very tree
// (numbers keep their kinds; only a signed -0 wouldn't, so a copy that may
// hold one gets no such index).
void writeView(const fs::path& folder, std::string_view digest, const MappedFileBytes& file, std::string_view copy,
               TextItems texts, const nlohmann::json& tree) {
    if (texts == TextItems::whole || mayHoldNegativeZero(copy)) return;
    const auto now = currentFileIdentity(folder / (std::string(digest) + ".json"));
    if (!file.identity() || !now || *now != *file.identity()) return;
    const std::string view = tree.dump();
    writeIndexFile(indexFile(folder, texts), header(digest, *now, view).dump() + "\n" + view);
}

// The copy as a tree, parsed by simdjson (which picks the machine's vector
// instructions at run time) and built as nlohmann's parser builds it:
// non-negative integers unsigned, negative ones signed (-0 is left to the
// codec), the last of two equal keys kept. None for anything it doesn't take exactly the same way
// (nesting past the codec's limit, integers past 64 bits, bytes that aren't
// JSON, a root that isn't a DoclingDocument): the copy is then parsed by
// the codec, which gives its own answer and error.
std::optional<nlohmann::json> quickTree(const simdjson::dom::element& element, int depth) {
    switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
        if (depth >= json::kMaxNestingDepth) return std::nullopt;
        nlohmann::json object = nlohmann::json::object();
        for (auto [key, value] : simdjson::dom::object(element)) {
            auto child = quickTree(value, depth + 1);
            if (!child) return std::nullopt;
            object[std::string(key)] = std::move(*child);
        }
        return object;
    }
    case simdjson::dom::element_type::ARRAY: {
        if (depth >= json::kMaxNestingDepth) return std::nullopt;
        nlohmann::json array = nlohmann::json::array();
        auto& values = array.get_ref<nlohmann::json::array_t&>();
        const simdjson::dom::array elements(element);
        values.reserve(elements.size());
        for (auto value : elements) {
            auto child = quickTree(value, depth + 1);
            if (!child) return std::nullopt;
            values.push_back(std::move(*child));
        }
        return array;
    }
    case simdjson::dom::element_type::STRING:
        return nlohmann::json(std::string(std::string_view(element)));
    case simdjson::dom::element_type::INT64: {
        const auto value = std::int64_t(element);
        if (value >= 0) return nlohmann::json(static_cast<std::uint64_t>(value));
        return nlohmann::json(value);
    }
    case simdjson::dom::element_type::UINT64:
        return nlohmann::json(std::uint64_t(element));
    case simdjson::dom::element_type::DOUBLE:
        return nlohmann::json(double(element));
    case simdjson::dom::element_type::BOOL:
        return nlohmann::json(bool(element));
    case simdjson::dom::element_type::NULL_VALUE:
        return nlohmann::json(nullptr);
    }
    return std::nullopt;
}

// A text item with only what the projections read of it: its text, its
// layer and the page of each provenance.
std::optional<nlohmann::json> textItemAsRead(const simdjson::dom::element& item) {
    if (item.type() != simdjson::dom::element_type::OBJECT) return quickTree(item, 2);
    nlohmann::json out = nlohmann::json::object();
    for (auto [key, value] : simdjson::dom::object(item)) {
        std::optional<nlohmann::json> child;
        if (key == "prov" && value.type() == simdjson::dom::element_type::ARRAY) {
            child = nlohmann::json::array();
            for (auto entry : simdjson::dom::array(value)) {
                std::optional<nlohmann::json> kept;
                if (entry.type() == simdjson::dom::element_type::OBJECT) {
                    kept = nlohmann::json::object();
                    for (auto [field, number] : simdjson::dom::object(entry)) {
                        if (field != "page_no") continue;
                        auto page = quickTree(number, 5);
                        if (!page) return std::nullopt;
                        (*kept)["page_no"] = std::move(*page);
                    }
                } else {
                    kept = quickTree(entry, 4);
                }
                if (!kept) return std::nullopt;
                child->push_back(std::move(*kept));
            }
        } else if (key == "text" || key == "content_layer" || key == "prov") {
            child = quickTree(value, 3);
        } else {
            continue;
        }
        if (!child) return std::nullopt;
        out[std::string(key)] = std::move(*child);
    }
    return out;
}

// The body without the children that refer to anything but a group: the
// sections are the only readers of the body's children, and they follow
// group references alone. Any other child (one that isn't an object, or
// whose reference isn't text) stays, so the list reads as it did.
std::optional<nlohmann::json> bodyAsRead(const simdjson::dom::element& body) {
    if (body.type() != simdjson::dom::element_type::OBJECT) return quickTree(body, 1);
    nlohmann::json out = nlohmann::json::object();
    for (auto [key, value] : simdjson::dom::object(body)) {
        std::optional<nlohmann::json> child;
        if (key == "children" && value.type() == simdjson::dom::element_type::ARRAY) {
            child = nlohmann::json::array();
            for (auto entry : simdjson::dom::array(value)) {
                std::string_view reference;
                if (entry.type() == simdjson::dom::element_type::OBJECT &&
                    simdjson::dom::object(entry).size() == 1 && entry["$ref"].get(reference) == simdjson::SUCCESS &&
                    !reference.starts_with("#/groups/"))
                    continue;
                auto kept = quickTree(entry, 3);
                if (!kept) return std::nullopt;
                child->push_back(std::move(*kept));
            }
        } else {
            child = quickTree(value, 2);
        }
        if (!child) return std::nullopt;
        out[std::string(key)] = std::move(*child);
    }
    return out;
}

// The root as the command reads it: the text items whole, left out, or as
// read (textItemAsRead), and past whole, the body as read (bodyAsRead).
std::optional<nlohmann::json> rootTree(const simdjson::dom::element& root, TextItems texts) {
    if (texts == TextItems::whole || root.type() != simdjson::dom::element_type::OBJECT) return quickTree(root, 0);
    nlohmann::json object = nlohmann::json::object();
    for (auto [key, value] : simdjson::dom::object(root)) {
        std::optional<nlohmann::json> child;
        if (key == "body") {
            child = bodyAsRead(value);
        } else if (key != "texts") {
            child = quickTree(value, 1);
        } else if (texts == TextItems::none) {
            object.erase("texts");
            continue;
        } else if (value.type() != simdjson::dom::element_type::ARRAY) {
            child = quickTree(value, 1);
        } else {
            child = nlohmann::json::array();
            auto& items = child->get_ref<nlohmann::json::array_t&>();
            items.reserve(simdjson::dom::array(value).size());
            for (auto item : simdjson::dom::array(value)) {
                auto kept = textItemAsRead(item);
                if (!kept) return std::nullopt;
                items.push_back(std::move(*kept));
            }
        }
        if (!child) return std::nullopt;
        object[std::string(key)] = std::move(*child);
    }
    return object;
}

nlohmann::json parseCopy(std::string_view copy, TextItems texts) {
    if (mayHoldNegativeZero(copy)) return TomeletDoclingProjection::parseDocument(copy);
    try {
        simdjson::dom::parser parser;
        // Nested no deeper than the codec allows, or parsed by the codec.
        simdjson::dom::element root;
        if (parser.allocate(copy.size(), json::kMaxNestingDepth) == simdjson::SUCCESS &&
            parser.parse(copy.data(), copy.size()).get(root) == simdjson::SUCCESS) {
            if (auto tree = rootTree(root, texts)) {
                const auto schema = tree->is_object() ? tree->find("schema_name") : tree->end();
                if (tree->is_object() && schema != tree->end() && schema->is_string() &&
                    schema->get_ref<const std::string&>() == "DoclingDocument")
                    return std::move(*tree);
            }
        }
    } catch (const simdjson::simdjson_error&) {
    }
    return TomeletDoclingProjection::parseDocument(copy);
}

} // namespace

nlohmann::json parseWholeDocument(std::string_view documentBytes) { return parseCopy(documentBytes, TextItems::whole); }

nlohmann::json readingDocument(std::string_view documentBytes, TextItems texts) {
    if (auto copy = TomeletDoclingProjection::readingCopy(documentBytes)) {
        try {
            return parseCopy(*copy, texts);
        } catch (const std::exception&) {
            // Parsed whole below, so the error is the document's own.
        }
    }
    return TomeletDoclingProjection::parseDocument(documentBytes);
}

nlohmann::json DocumentReadIndex::rebuild(const fs::path& folder, std::string_view digest, const MappedFileBytes& file,
                                          TextItems texts) {
    auto copy = TomeletDoclingProjection::readingCopy(file.bytes());
    if (copy) {
        try {
            auto document = parseCopy(*copy, texts);
            writeIndex(folder, digest, file, *copy);
            writeView(folder, digest, file, *copy, texts, document);
            return document;
        } catch (const std::exception&) {
            // Parsed whole below, so the error is the document's own.
        }
    }
    return TomeletDoclingProjection::parseDocument(file.bytes());
}

nlohmann::json DocumentReadIndex::document(const fs::path& folder, std::string_view digest, const MappedFileBytes& file,
                                           TextItems texts) {
    if (file.identity()) {
        // The command's own way of reading, kept from an earlier command.
        if (texts != TextItems::whole) {
            if (auto view = indexedCopy(folder, digest, *file.identity(), texts)) {
                try {
                    return parseCopy(*view, TextItems::whole);
                } catch (const std::exception&) {
                    // No document: made again from the copy below.
                }
            }
        }
        if (auto copy = indexedCopy(folder, digest, *file.identity())) {
            try {
                auto document = parseCopy(*copy, texts);
                writeView(folder, digest, file, *copy, texts, document);
                return document;
            } catch (const std::exception&) {
                // An index whose copy is no document: made again.
            }
        }
    }
    return rebuild(folder, digest, file, texts);
}

namespace {

bool hasCacheFolder(const TomeletAgentBook& book) {
    return book.file && book.file->identity() && !book.folder.empty();
}

// The folder's files are named by the digest in lower case.
std::string folderDigest(const TomeletAgentBook& book) {
    std::string digest = book.manifest.documentSha256;
    for (char& c : digest) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return digest;
}

} // namespace

nlohmann::json readDocument(const TomeletAgentBook& book, TextItems texts) {
    if (hasCacheFolder(book)) return DocumentReadIndex::document(book.folder, folderDigest(book), *book.file, texts);
    return readingDocument(book.data(), texts);
}

std::optional<std::string> readDerivedIndex(const TomeletAgentBook& book, std::string_view fileName,
                                            std::string_view layout) {
    if (!hasCacheFolder(book) || layout.empty()) return std::nullopt;
    return indexedBytes(book.folder / fileName, folderDigest(book), *book.file->identity(), layout);
}

void writeDerivedIndex(const fs::path& folder, std::string_view digest, const MappedFileBytes& file,
                       std::string_view fileName, std::string_view layout, std::string_view bytes) {
    if (!file.identity() || folder.empty() || layout.empty()) return;
    // Only what was read from the file as it still is goes into the index.
    const auto now = currentFileIdentity(folder / (std::string(digest) + ".json"));
    if (!now || *now != *file.identity()) return;
    writeIndexFile(folder / fileName, header(digest, *now, bytes, layout).dump() + "\n" + std::string(bytes));
}

void writeDerivedIndex(const TomeletAgentBook& book, std::string_view fileName, std::string_view layout,
                       std::string_view bytes) {
    if (!hasCacheFolder(book)) return;
    writeDerivedIndex(book.folder, folderDigest(book), *book.file, fileName, layout, bytes);
}

namespace {

nlohmann::json streamedHeader(std::string_view digest, const FileIdentity& file, std::string_view bytes,
                              std::string_view layout) {
    return {{"version", kReadIndexVersion},
            {"documentSha256", digest},
            {"file", identityJSON(file)},
            {"bytesXXH3", xxh3Hex(bytes)},
            {"bytes", bytes.size()},
            {"layout", layout}};
}

} // namespace

std::optional<StreamedIndexBytes> readStreamedIndex(const TomeletAgentBook& book, std::string_view fileName,
                                                    std::string_view layout) {
    if (!hasCacheFolder(book) || layout.empty()) return std::nullopt;
    try {
        auto file = std::make_shared<const MappedFileBytes>(book.folder / fileName);
        const std::string_view all = file->bytes();
        const auto lineEnd = all.find('\n');
        if (lineEnd == std::string_view::npos) return std::nullopt;
        const auto head = parseBoundedJSON(all.substr(0, lineEnd));
        const std::string_view bytes = all.substr(lineEnd + 1);
        if (head.is_discarded() || !head.is_object()) return std::nullopt;
        // The size first: a file cut short is told without reading it.
        const auto size = head.find("bytes");
        if (size == head.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() != bytes.size())
            return std::nullopt;
        if (head != streamedHeader(folderDigest(book), *book.file->identity(), bytes, layout)) return std::nullopt;
        return StreamedIndexBytes{std::move(file), bytes};
    } catch (const std::exception&) {
        return std::nullopt;  // no such file, or one that can't be read
    }
}

void writeStreamedIndex(const fs::path& folder, std::string_view digest, const MappedFileBytes& file,
                        std::string_view fileName, std::string_view layout, std::string_view bytes) {
    if (!file.identity() || folder.empty() || layout.empty()) return;
    // Only what was read from the file as it still is goes into the index.
    const auto now = currentFileIdentity(folder / (std::string(digest) + ".json"));
    if (!now || *now != *file.identity()) return;
    writeIndexFile(folder / fileName, streamedHeader(digest, *now, bytes, layout).dump() + "\n" + std::string(bytes));
}

void writeStreamedIndex(const TomeletAgentBook& book, std::string_view fileName, std::string_view layout,
                        std::string_view bytes) {
    if (!hasCacheFolder(book)) return;
    writeStreamedIndex(book.folder, folderDigest(book), *book.file, fileName, layout, bytes);
}

namespace {

nlohmann::json piecedHeader(std::string_view digest, const FileIdentity& file, std::string_view table,
                            std::size_t pieces, std::string_view layout) {
    return {{"version", kReadIndexVersion},
            {"documentSha256", digest},
            {"file", identityJSON(file)},
            {"tableXXH3", xxh3Hex(table)},
            {"tableBytes", table.size()},
            {"pieceBytes", pieces},
            {"layout", layout}};
}

} // namespace

std::string piecedIndexDigest(std::string_view piece) { return xxh3Hex(piece); }

std::optional<PiecedIndexBytes> readPiecedIndex(const TomeletAgentBook& book, std::string_view fileName,
                                                std::string_view layout) {
    if (!hasCacheFolder(book) || layout.empty()) return std::nullopt;
    try {
        // Mapped, not read: only the pages of the pieces used are read.
        auto file = std::make_shared<const MappedFileBytes>(book.folder / fileName);
        const std::string_view all = file->bytes();
        const auto headEnd = all.find('\n');
        if (headEnd == std::string_view::npos) return std::nullopt;
        const auto tableEnd = all.find('\n', headEnd + 1);
        if (tableEnd == std::string_view::npos) return std::nullopt;
        const auto head = parseBoundedJSON(all.substr(0, headEnd));
        const std::string_view table = all.substr(headEnd + 1, tableEnd - headEnd - 1);
        const std::string_view pieces = all.substr(tableEnd + 1);
        if (head.is_discarded() || !head.is_object()) return std::nullopt;
        if (head != piecedHeader(folderDigest(book), *book.file->identity(), table, pieces.size(), layout))
            return std::nullopt;
        return PiecedIndexBytes{std::move(file), table, pieces};
    } catch (const std::exception&) {
        return std::nullopt;  // no such file, or one that can't be read
    }
}

void writePiecedIndex(const fs::path& folder, std::string_view digest, const MappedFileBytes& file,
                      std::string_view fileName, std::string_view layout, std::string_view table,
                      std::string_view pieces) {
    if (!file.identity() || folder.empty() || layout.empty() || table.find('\n') != std::string_view::npos) return;
    // Only what was read from the file as it still is goes into the index.
    const auto now = currentFileIdentity(folder / (std::string(digest) + ".json"));
    if (!now || *now != *file.identity()) return;
    std::string bytes = piecedHeader(digest, *now, table, pieces.size(), layout).dump();
    bytes.append("\n").append(table).append("\n").append(pieces);
    writeIndexFile(folder / fileName, bytes);
}

void writePiecedIndex(const TomeletAgentBook& book, std::string_view fileName, std::string_view layout,
                      std::string_view table, std::string_view pieces) {
    if (!hasCacheFolder(book)) return;
    writePiecedIndex(book.folder, folderDigest(book), *book.file, fileName, layout, table, pieces);
}

const nlohmann::json& keptUntilExit(nlohmann::json document) {
    // Reachable from a static, so a leak checker doesn't count it.
    static auto* kept = new std::vector<nlohmann::json*>();
    kept->push_back(new nlohmann::json(std::move(document)));
    return *kept->back();
}

} // namespace tomelet
