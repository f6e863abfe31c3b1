#include "agent/readmodel/agent_library.h"

#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/book_resolution.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/mapped_file_faults.h"
#include "diagnostics/storage_folders.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/bounded_json.h"
#include "platform/core/collation.h"
#include "platform/crypto/digest.h"
#include "platform/core/environment.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/sealed_record.h"
#include "platform/core/stale_temporary_files.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tomelet {

// ------------------------------------------------------------ mapped file

namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& info) {
    return FileIdentity{
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .size = static_cast<std::int64_t>(info.st_size),
        .modifiedNanoseconds = nanoseconds(info.st_mtim),
        .changedNanoseconds = nanoseconds(info.st_ctim),
    };
}

} // namespace

MappedFileBytes::MappedFileBytes(const fs::path& file) {
    // Not blocking: a pipe or device put in a file's place is opened at
    // once and refused below, instead of holding the command forever.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw FileError(FileErrorCode::readNoSuchFile, file.string(), std::make_shared<PosixError>(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileError(FileErrorCode::readUnknown, file.string());
    }
    size_ = static_cast<std::size_t>(info.st_size);
    identity_ = identityOf(info);
    if (size_ > 0) {
        void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address != MAP_FAILED) {
            // Watched, so that the file cut short meanwhile can't end the
            // program; one that can't be watched is read instead.
            faultSlot_ = MappedFileFaults::watch(address, size_);
            if (faultSlot_ >= 0) {
                data_ = static_cast<const char*>(address);
                mapped_ = true;
            } else {
                ::munmap(address, size_);
            }
        }
    }
    if (!mapped_ && size_ > 0) {
        // Some file systems can't map; read the file instead.
        copy_.resize(size_);
        std::size_t done = 0;
        while (done < size_) {
            ssize_t n = ::read(fd, copy_.data() + done, size_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        copy_.resize(done);
        data_ = copy_.data();
        size_ = done;
    }
    ::close(fd);
}

std::shared_ptr<const MappedFileBytes> MappedFileBytes::holding(std::string bytes) {
    std::shared_ptr<MappedFileBytes> held(new MappedFileBytes());
    held->copy_ = std::move(bytes);
    held->data_ = held->copy_.data();
    held->size_ = held->copy_.size();
    return held;
}

void MappedFileBytes::releaseResidentPages() const {
    if (mapped_) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

bool MappedFileBytes::cutWhileMapped() const { return mapped_ && MappedFileFaults::wasCut(faultSlot_); }

MappedFileBytes::~MappedFileBytes() {
    if (!mapped_) return;
    MappedFileFaults::forget(faultSlot_);
    ::munmap(const_cast<char*>(data_), size_);
}

std::optional<FileIdentity> currentFileIdentity(const fs::path& file) {
    struct stat now {};
    if (::stat(file.c_str(), &now) != 0) return std::nullopt;
    return identityOf(now);
}

void writeIndexFile(const fs::path& target, std::string_view bytes) {
    fs::path temporary;
    const int fd = files::createTemporaryFileBeside(target, temporary, fs::perms(0600));
    if (fd < 0) return;
    // Renamed while still open: its lock tells a sweep the write is under
    // way until the temporary name is gone.
    if (!files::writeAll(fd, bytes) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return;
    }
    ::close(fd);
    files::sweepStaleTemporaryFiles(target.parent_path(), target.filename().string());
}

// ------------------------------------------------------------ capabilities

TomeletAgentDeliveryCapabilities TomeletAgentDeliveryCapabilities::fromJSON(const json::Reader& r) {
    r.requireObject();
    return {r.required<bool>("docling"), r.required<bool>("markdown"), r.required<bool>("source")};
}

json::Json TomeletAgentDeliveryCapabilities::toJSON() const {
    return json::ObjectWriter().set("docling", docling).set("markdown", markdown).set("source", source).result();
}

TomeletAgentCapabilities TomeletAgentCapabilities::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletAgentCapabilities c;
    c.outline = r.required<bool>("outline");
    c.search = r.required<bool>("search");
    c.markdown = r.required<bool>("markdown");
    c.context = r.required<bool>("context");
    c.figures = r.required<bool>("figures");
    c.delivery = r.required<TomeletAgentDeliveryCapabilities>("delivery");
    return c;
}

json::Json TomeletAgentCapabilities::toJSON() const {
    return json::ObjectWriter()
        .set("outline", outline)
        .set("search", search)
        .set("markdown", markdown)
        .set("context", context)
        .set("figures", figures)
        .set("delivery", delivery)
        .result();
}

namespace {

bool isReadable(const TomeletAgentCapabilities& capabilities) {
    return capabilities.search && capabilities.markdown;
}

// A digest names a file only in the form the cache writes: 64 hexadecimal
// digits. Anything else ("../x", a path) must never reach the file system.
std::optional<std::string> documentFileName(const std::string& digest) {
    std::string lower = digest;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!crypto::isSHA256Hex(lower)) return std::nullopt;
    return lower + ".json";
}

// A manifest or an index, whole; nothing when it can't be read. Read with
// the system's calls, not a stream: the first file stream of a process sets
// up the locale's facets, which cost a command line's reading command more
// than the rest of finding its book.
std::optional<std::string> smallFile(const fs::path& path) {
    try {
        return files::readFile(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// What the listing keeps of one document: its title (documentTitle) and
// page count, or that it isn't a DoclingDocument at all.
struct ListedDocument {
    bool readable = false;
    std::optional<std::string> title;
    std::int64_t pageCount = 0;
};

// The index's first line: what it is and its layout. The file is sealed
// (sealed_record.h): a byte changed on disk or a file cut short reads as no
// index, and the listing parses the document as when there is none, instead
// of showing a damaged title. An index of another layout is stale and made
// again by the first listing that reads it. An entry is written only for a
// file whose bytes have the digest it is named by.
constexpr std::string_view kListingIndexKind = "tomelet agent listing index 3";
// The layout before, unsealed JSON: what it says of the document (a title a
// flipped byte leaves valid JSON) is never believed, but a digest and file
// identity that match the file in every point still vouch for its bytes, so
// its first listing takes title and page count from the checked read index
// instead of hashing and parsing the whole document again
// (listedFromReadingCopy).
constexpr int kUnsealedListingIndexVersion = 2;

struct ListingIndexEntry {
    std::string digest;  // lower case
    FileIdentity file;
    ListedDocument document;
    // Of the unsealed layout before: only `digest` and `file` hold.
    bool unsealed = false;
};

ListingIndexEntry listingIndexEntry(const nlohmann::json& root) {
    ListingIndexEntry entry;
    entry.digest = root.at("documentSha256").get<std::string>();
    const auto& file = root.at("file");
    entry.file.device = file.at("device").get<std::uint64_t>();
    entry.file.inode = file.at("inode").get<std::uint64_t>();
    entry.file.size = file.at("size").get<std::int64_t>();
    entry.file.modifiedNanoseconds = file.at("modifiedNanoseconds").get<std::int64_t>();
    entry.file.changedNanoseconds = file.at("changedNanoseconds").get<std::int64_t>();
    entry.document.readable = root.at("readable").get<bool>();
    if (entry.document.readable) {
        const auto& title = root.at("title");
        if (!title.is_null()) entry.document.title = title.get<std::string>();
        entry.document.pageCount = root.at("pageCount").get<std::int64_t>();
    }
    return entry;
}

std::optional<ListingIndexEntry> readListingIndex(const fs::path& folder) {
    try {
        const auto text = smallFile(folder / TomeletAgentLibrary::kListingIndexFileName);
        if (!text) return std::nullopt;
        if (const auto body = binary::unseal(*text, kListingIndexKind)) {
            const auto root = parseBoundedJSON(*body);
            if (root.is_discarded()) return std::nullopt;
            return listingIndexEntry(root);
        }
        const auto root = parseBoundedJSON(*text);
        if (root.is_discarded() || root.at("version").get<int>() != kUnsealedListingIndexVersion) return std::nullopt;
        auto entry = listingIndexEntry(root);
        entry.unsealed = true;
        entry.document = {};
        return entry;
    } catch (const std::exception&) {
        // Missing members, wrong types, not JSON: as good as no index.
        return std::nullopt;
    }
}

void writeListingIndex(const fs::path& folder, const ListingIndexEntry& entry) {
    nlohmann::json root = {
        {"documentSha256", entry.digest},
        {"file",
         {{"device", entry.file.device},
          {"inode", entry.file.inode},
          {"size", entry.file.size},
          {"modifiedNanoseconds", entry.file.modifiedNanoseconds},
          {"changedNanoseconds", entry.file.changedNanoseconds}}},
        {"readable", entry.document.readable},
    };
    if (entry.document.readable) {
        root["title"] = entry.document.title ? nlohmann::json(*entry.document.title) : nlohmann::json(nullptr);
        root["pageCount"] = entry.document.pageCount;
    }
    writeIndexFile(folder / TomeletAgentLibrary::kListingIndexFileName, binary::seal(kListingIndexKind, root.dump()));
}

// What a listing knows of a document it reads (through its read index,
// which this writes again).
ListedDocument parseListedDocument(const fs::path& folder, const std::string& digest, const MappedFileBytes& file,
                                   std::string_view bookId) {
    ListedDocument listed;
    try {
        const nlohmann::json document = DocumentReadIndex::rebuild(folder, digest, file);
        listed.title = TomeletDoclingProjection::documentTitle(document);
        listed.pageCount = TomeletDoclingProjection::pageCount(document);
        listed.readable = true;
        // What the reading commands read, ready before the first of them.
        TomeletDoclingProjection::writeProjectionIndex(folder, digest, file, bookId, document);
    } catch (const Error&) {
        // Not JSON, too deep, or not a DoclingDocument: the folder is left out.
    }
    return listed;
}

// What a listing knows of a document whose bytes an unsealed index of the
// layout before vouches for: title and page count from the checked reading
// copy without its text items, which neither is read from (a long book's
// whole tree cost its first listing after an upgrade as much as a first
// read). The projections the version before kept stay: each is checked by
// its own header and made again by the command that finds it stale.
ListedDocument listedFromReadingCopy(const fs::path& folder, const std::string& digest, const MappedFileBytes& file) {
    ListedDocument listed;
    try {
        const nlohmann::json document = DocumentReadIndex::document(folder, digest, file, TextItems::none);
        listed.title = TomeletDoclingProjection::documentTitle(document);
        listed.pageCount = TomeletDoclingProjection::pageCount(document);
        listed.readable = true;
    } catch (const Error&) {
        // Not JSON, too deep, or not a DoclingDocument: the folder is left out.
    }
    return listed;
}

// The folder's current document as the listing sees it, from the index when
// the index describes exactly the file the manifest names, else parsed (and
// the index written again). Throws what reading the manifest or opening the
// document throws, and what the parse throws beyond a document fault.
std::optional<TomeletAgentBook> listBook(const fs::path& folder) {
    const auto text = smallFile(folder / "current.json");
    if (!text) return std::nullopt;
    // The folder is only ever ours: what writes of any of its files killed
    // before their rename left goes, whichever file it was.
    files::sweepStaleTemporaryFiles(folder);
    auto manifest = json::decode<BookDocumentManifest>(std::string_view(*text));
    auto fileName = documentFileName(manifest.documentSha256);
    if (!fileName) return std::nullopt;
    auto file = std::make_shared<const MappedFileBytes>(folder / *fileName);
    const std::string digest = fileName->substr(0, fileName->size() - 5);

    ListedDocument listed;
    auto indexed = readListingIndex(folder);
    const bool describesFile =
        indexed && indexed->digest == digest && file->identity() && indexed->file == *file->identity();
    if (describesFile && !indexed->unsealed) {
        listed = indexed->document;
    } else {
        // Bytes that aren't the digest they are named by (a file cut short,
        // damaged on disk) are no cached document: the book is fetched again.
        if (!describesFile && crypto::sha256Hex(file->bytes()) != digest) {
            file->releaseResidentPages();
            return std::nullopt;
        }
        listed = describesFile ? listedFromReadingCopy(folder, digest, *file)
                               : parseListedDocument(folder, digest, *file, manifest.bookId);
        file->releaseResidentPages();
        // Only what was read from the file as it still is goes into the index;
        // a file changed meanwhile is parsed again by the next listing.
        const auto now = currentFileIdentity(folder / *fileName);
        if (file->identity() && now && *now == *file->identity()) writeListingIndex(folder, {digest, *now, listed});
    }
    if (!listed.readable) return std::nullopt;
    TomeletAgentBook book;
    book.id = manifest.bookId;
    book.title = listed.title ? *listed.title : manifest.bookId;
    book.pageCount = listed.pageCount;
    book.manifest = std::move(manifest);
    book.file = std::move(file);
    book.isLocal = true;
    book.folder = folder;
    return book;
}

std::optional<TomeletAgentBook> readBook(const fs::path& folder) {
    try {
        return listBook(folder);
    } catch (const Error&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

TomeletAgentAvailabilityStatus agentAvailabilityStatus(std::string_view status,
                                                       const TomeletAgentCapabilities& capabilities) {
    if (isReadable(capabilities)) {
        return status == "ready" ? TomeletAgentAvailabilityStatus::ready : TomeletAgentAvailabilityStatus::readable;
    }
    return capabilities.delivery.source ? TomeletAgentAvailabilityStatus::sourceOnly
                                        : TomeletAgentAvailabilityStatus::remoteOnly;
}

// ---------------------------------------------------------------- library

TomeletAgentLibrary::TomeletAgentLibrary(std::optional<fs::path> doclingRoot) {
    if (doclingRoot) {
        root_ = *doclingRoot;
        return;
    }
    auto value = Environment::process().get("TOMELET_AGENT_DOCLING_ROOT");
    if (value && !value->empty()) {
        std::error_code ec;
        fs::path path(*value);
        root_ = path.is_absolute() ? path : fs::current_path(ec) / path;
        return;
    }
    root_ = offlineBooksDirectory("DoclingDocument");
}

void TomeletAgentLibrary::indexBookFolder(const fs::path& folder) { (void)readBook(folder); }

bool TomeletAgentLibrary::listsVerifiedDocument(const fs::path& folder, std::string_view digest,
                                                const FileIdentity& file) {
    const auto entry = readListingIndex(folder);
    return entry && entry->digest == digest && entry->file == file;
}

std::vector<TomeletAgentBook> TomeletAgentLibrary::books() const { return books(nullptr); }

std::vector<TomeletAgentBook> TomeletAgentLibrary::books(std::vector<std::string>* unreadable) const {
    std::vector<TomeletAgentBook> out;
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (auto book = readBook(it->path())) {
            out.push_back(std::move(*book));
        } else if (unreadable) {
            try {
                if (const auto text = smallFile(it->path() / "current.json"))
                    unreadable->push_back(json::decode<BookDocumentManifest>(std::string_view(*text)).bookId);
            } catch (...) {
                // No manifest that names a book: nothing to fetch again.
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const TomeletAgentBook& a, const TomeletAgentBook& b) {
        return text::localizedStandardCompare(a.title, b.title) < 0;
    });
    return out;
}

TomeletAgentBook TomeletAgentLibrary::book(std::string_view selector, const std::vector<TomeletAgentBook>& books) {
    std::vector<TomeletAgentCLI::SelectableBook> selectable;
    selectable.reserve(books.size());
    for (const auto& book : books) selectable.push_back({book.id, {book.title}});
    return books[TomeletAgentCLI::selectBook(selector, selectable)];
}

std::vector<std::string> TomeletAgentLibrary::recoveryHint(std::string_view bookId,
                                                           const TomeletAgentCapabilities& capabilities) {
    if (isReadable(capabilities)) return {};
    // The commands named here are the ones that work on this system: the
    // agent command line for reading, the window app's import argument.
    if (capabilities.delivery.source) {
        return {"Run tomelet --agent-cli markdown --book " + std::string(bookId) +
                " to fetch the canonical DoclingDocument; if it is unavailable, run tomelet --import-path "
                "<book.pdf>."};
    }
    return {"Run tomelet --import-path <book.pdf> before reading it."};
}

} // namespace tomelet
