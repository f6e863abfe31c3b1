// The agent's read-only view of the books whose DoclingDocument lies in the
// local document cache: listed straight from disk, selected by identifier or
// a piece of the title, classified by what an agent can do with them.
#pragma once

#include "model/export_manifest.h"
#include "model/json_codec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// What tells one version of a file from another without reading it: the
// file itself (device, inode), its size and its modification and change
// times to the nanosecond. A file rewritten in place or replaced by a rename
// differs in at least one of them.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file's bytes, memory-mapped where the system allows it, else read.
class MappedFileBytes {
public:
    // Throws FileError when the file can't be opened or read.
    explicit MappedFileBytes(const std::filesystem::path& file);
    // Bytes already in memory (a document just loaded), held as they are.
    static std::shared_ptr<const MappedFileBytes> holding(std::string bytes);
    ~MappedFileBytes();
    MappedFileBytes(const MappedFileBytes&) = delete;
    MappedFileBytes& operator=(const MappedFileBytes&) = delete;
    std::string_view bytes() const { return {data_, size_}; }
    // The file as it was opened; none for bytes held in memory.
    const std::optional<FileIdentity>& identity() const { return identity_; }
    // Whether the file was cut short while mapped, so that a page of it read
    // since came out as zeros (see mapped_file_faults.h).
    bool cutWhileMapped() const;
    // Lets the system drop the pages read so far; they are read again from
    // the file when used. Keeps a listing of many books from holding every
    // document in memory at once.
    void releaseResidentPages() const;

private:
    MappedFileBytes() = default;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    int faultSlot_ = -1;
    std::string copy_;
    std::optional<FileIdentity> identity_;
};

// The file's identity now; none when it isn't there.
std::optional<FileIdentity> currentFileIdentity(const std::filesystem::path& file);
// Replaces an index file in one step (a temporary file renamed over it), so
// a reader beside sees the old or the new one. No sync: a torn index after a
// crash doesn't match and is made again. What writes of it killed before
// their rename left beside it goes. Failures are ignored.
void writeIndexFile(const std::filesystem::path& target, std::string_view bytes);

struct TomeletAgentBook {
    std::string id;  // the manifest's bookId
    std::string title;
    std::int64_t pageCount = 0;
    BookDocumentManifest manifest;
    std::shared_ptr<const MappedFileBytes> file;  // the document's bytes
    bool isLocal = true;
    // The cache folder the document file lies in; empty for bytes held in
    // memory.
    std::filesystem::path folder;

    std::string_view data() const { return file ? file->bytes() : std::string_view(); }
};

struct TomeletAgentDeliveryCapabilities {
    bool docling = false;
    bool markdown = false;
    bool source = false;
    friend bool operator==(const TomeletAgentDeliveryCapabilities&, const TomeletAgentDeliveryCapabilities&) = default;
    static TomeletAgentDeliveryCapabilities fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct TomeletAgentCapabilities {
    bool outline = false;
    bool search = false;
    bool markdown = false;
    bool context = false;
    bool figures = false;
    TomeletAgentDeliveryCapabilities delivery;
    friend bool operator==(const TomeletAgentCapabilities&, const TomeletAgentCapabilities&) = default;
    static TomeletAgentCapabilities fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

enum class TomeletAgentAvailabilityStatus { ready, readable, sourceOnly, remoteOnly };

template <>
struct json::EnumRaw<TomeletAgentAvailabilityStatus> {
    static constexpr std::array values{
        std::pair{TomeletAgentAvailabilityStatus::ready, "ready"},
        std::pair{TomeletAgentAvailabilityStatus::readable, "readable"},
        std::pair{TomeletAgentAvailabilityStatus::sourceOnly, "source-only"},
        std::pair{TomeletAgentAvailabilityStatus::remoteOnly, "remote-only"},
    };
};

// From the book's backend status (exactly "ready" counts) and capabilities.
TomeletAgentAvailabilityStatus agentAvailabilityStatus(std::string_view status,
                                                       const TomeletAgentCapabilities& capabilities);

class TomeletAgentLibrary {
public:
    // The root: `doclingRoot` when given, else $TOMELET_AGENT_DOCLING_ROOT when
    // set and not empty (untrimmed, relative to the working folder), else the
    // offline books' "DoclingDocument" folder. Creates nothing.
    explicit TomeletAgentLibrary(std::optional<std::filesystem::path> doclingRoot = std::nullopt);

    const std::filesystem::path& doclingRoot() const { return root_; }

    // Every readable cached book, by title in the locale's file-browser order
    // (stable). Never fails: what can't be read is left out. A book's title
    // and page count come from its folder's listing index when that names
    // the very document file the manifest names; otherwise the document is
    // parsed and the index written again (see indexBookFolder).
    std::vector<TomeletAgentBook> books() const;
    // The same, and the identifiers of the books whose folder names a
    // document that no longer reads (cut short or damaged on disk) in
    // `unreadable`, for a caller that fetches them again.
    std::vector<TomeletAgentBook> books(std::vector<std::string>* unreadable) const;

    // The file in each book folder that keeps what a listing needs of its
    // current document: digest, title, page count (or that it doesn't parse
    // as a DoclingDocument) and the document file's identity, sealed against
    // damage. Never trusted beyond that: any difference, a seal that doesn't
    // hold among them, sends the listing back to the document.
    static constexpr const char* kListingIndexFileName = "listing.index";
    // Brings the folder's listing index up to date with its current
    // document, parsing the document only when the index doesn't already
    // describe it; the document cache calls it after each store. Never
    // fails: a folder that can't be read or written is left as it is.
    static void indexBookFolder(const std::filesystem::path& folder);
    // Whether the folder's listing index describes the document of `digest`
    // (lower case) as the file of identity `file`: an index entry is written
    // only for a file whose bytes were found to have their digest, so a
    // reader of that very file needn't hash it again.
    static bool listsVerifiedDocument(const std::filesystem::path& folder, std::string_view digest,
                                      const FileIdentity& file);

    // The cached book a selector names by the rule of every command
    // (TomeletAgentCLI::selectBook: several books match, the identifier's
    // among them, is ambiguous). Throws bookNotFound or ambiguousBook.
    static TomeletAgentBook book(std::string_view selector, const std::vector<TomeletAgentBook>& books);

    // What an agent should run to make the book readable; empty when it is.
    static std::vector<std::string> recoveryHint(std::string_view bookId, const TomeletAgentCapabilities& capabilities);

private:
    std::filesystem::path root_;
};

} // namespace tomelet
