#include "embeddings/docling_document_cache.h"

#include "agent/readmodel/agent_library.h"
#include "backend/api_client.h"
#include "backend/endpoint_support.h"
#include "diagnostics/storage_folders.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/checked_file_note.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/stale_temporary_files.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

std::string lowercasedASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<std::string> fileDigest(const fs::path& file) {
    try {
        return crypto::sha256HexOfFile(file);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

DoclingDocumentBytes::DoclingDocumentBytes() : DoclingDocumentBytes(std::string()) {}

DoclingDocumentBytes::DoclingDocumentBytes(std::string bytes)
    : file_(MappedFileBytes::holding(std::move(bytes))), view_(file_->bytes()) {}

DoclingDocumentBytes::DoclingDocumentBytes(const char* bytes) : DoclingDocumentBytes(std::string(bytes)) {}

DoclingDocumentBytes::DoclingDocumentBytes(std::shared_ptr<const MappedFileBytes> file)
    : file_(std::move(file)), view_(file_ ? file_->bytes() : std::string_view()) {}

std::ostream& operator<<(std::ostream& out, const DoclingDocumentBytes& bytes) { return out << bytes.view(); }

DoclingDocumentCache& DoclingDocumentCache::shared() {
    static DoclingDocumentCache cache;
    return cache;
}

DoclingDocumentCache::DoclingDocumentCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : offlineBooksDirectory(kFolderName)) {}

fs::path DoclingDocumentCache::bookDirectory(const std::string& bookId) const {
    return root_ / crypto::sha256Hex(bookId);
}

// The digest comes from the backend: only a plain digest may become a file
// name, so no manifest can point a read or a deletion outside the book folder.
std::optional<std::string> DoclingDocumentCache::documentFileName(const BookDocumentManifest& manifest) {
    if (!crypto::isSHA256Hex(manifest.documentSha256)) return std::nullopt;
    return lowercasedASCII(manifest.documentSha256) + ".json";
}

std::optional<DoclingDocumentBytes> DoclingDocumentCache::documentData(const std::string& bookId,
                                                                       const BookDocumentManifest& manifest) {
    std::lock_guard lock(mutex_);
    const auto name = documentFileName(manifest);
    if (!name) return std::nullopt;
    const fs::path folder = bookDirectory(bookId);
    const fs::path path = folder / *name;
    const std::string digest = lowercasedASCII(manifest.documentSha256);
    // The reader keeps its page list and search index in the book's folder
    // too: what writes of any of them killed before their rename left goes.
    files::sweepStaleTemporaryFiles(folder);
    try {
        const auto before = files::fileStamp(path);
        // Mapped: the bytes are read only where they are used, by the hash
        // below when the file wasn't checked, else by whoever reads them.
        DoclingDocumentBytes data(std::make_shared<const MappedFileBytes>(path));
        const auto after = files::fileStamp(path);
        const bool unchanged = before && after && *before == *after;
        // The version of the file found whole when it was stored or first
        // read, unchanged since (noted beside it, or in the listing index):
        // hashing a long book's document again on every open cost the
        // reader more than reading it.
        if (unchanged && files::noteSaysChecked(path, digest, *after)) return data;
        if (unchanged) {
            const auto identity = currentFileIdentity(path);
            if (identity && TomeletAgentLibrary::listsVerifiedDocument(folder, digest, *identity) &&
                files::fileStamp(path) == after) {
                files::noteChecked(path, digest, *after);
                return data;
            }
        }
        // A file cut short or damaged on disk is no copy of the document:
        // removed, so the book is fetched again.
        if (crypto::sha256Hex(data.view()) == digest) {
            if (unchanged) files::noteChecked(path, digest, *after);
            return data;
        }
    } catch (const Error&) {
    }
    files::removeQuietly(path);
    files::removeQuietly(files::checkedNoteFile(path));
    return std::nullopt;
}

void DoclingDocumentCache::store(const fs::path& downloadedFile, const BookDocumentManifest& manifest) {
    std::lock_guard lock(mutex_);
    const auto name = documentFileName(manifest);
    const auto digest = fileDigest(downloadedFile);
    if (!name || !digest || *digest != lowercasedASCII(manifest.documentSha256)) {
        throw TomeletError::invalidDoclingDocument();
    }
    const fs::path folder = bookDirectory(manifest.bookId);
    createDirectoryExcludedFromBackup(folder);
    const fs::path copy = folder / (makeUUID() + ".download");
    std::error_code ec;
    fs::copy_file(downloadedFile, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        files::removeQuietly(copy);
        throw FileError::fromErrno(ec.value(), copy.string(), true);
    }
    // A rename replaces an existing file of that name in one step, so readers
    // see the old document or the new one, never a partial file. The note of
    // the file it replaces no longer holds (its stamp differs anyway).
    files::removeQuietly(files::checkedNoteFile(folder / *name));
    fs::rename(copy, folder / *name, ec);
    if (ec) throw FileError::fromErrno(ec.value(), (folder / *name).string(), true);
    writeManifest(manifest, manifest.bookId);
    // The agent command line lists the cached books from each folder's
    // index; made here, its first listing after a download parses nothing.
    TomeletAgentLibrary::indexBookFolder(folder);
}

void DoclingDocumentCache::writeManifest(const BookDocumentManifest& manifest, const std::string& bookId) {
    std::lock_guard lock(mutex_);
    const fs::path folder = bookDirectory(bookId);
    createDirectoryExcludedFromBackup(folder);
    files::writeFileAtomically(folder / kManifestFileName, json::write(manifest.toJSON()));
}

std::optional<BookDocumentManifest> DoclingDocumentCache::currentManifest(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    try {
        return json::decode<BookDocumentManifest>(std::string_view(files::readFile(bookDirectory(bookId) / kManifestFileName)));
    } catch (const Error&) {
        return std::nullopt;
    }
}

void DoclingDocumentCache::pruneDocuments(const std::string& bookId, const BookDocumentManifest& manifest) {
    std::lock_guard lock(mutex_);
    const auto keep = documentFileName(manifest);
    // Without a usable current document there is nothing to tell the old
    // ones by: keep everything.
    if (!keep) return;
    std::error_code ec;
    fs::directory_iterator entries(bookDirectory(bookId), ec);
    if (ec) return;
    for (const auto& entry : entries) {
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        const bool note = name.ends_with(".json.checked");
        if ((path.extension() != ".json" && !note) || name == kManifestFileName || name == *keep ||
            name == *keep + ".checked")
            continue;
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

CachedDoclingDocument DoclingDocumentCache::doclingDocument(const std::string& bookId, APIClient& api,
                                                            std::stop_token stop) {
    try {
        auto manifest = api.fetchDoclingManifest(bookId, APIClient::kRequestTimeout, stop);
        return fetchDoclingDocument(bookId, manifest, api, stop);
    } catch (const Error&) {
        // Offline, or the service's document couldn't be had: the copy this
        // device already holds is better than nothing.
        if (auto remembered = this->remembered(bookId)) return *remembered;
        if (auto stored = storedDocument(bookId)) return *stored;
        throw;
    }
}

CachedDoclingDocument DoclingDocumentCache::loadDocument(const std::string& bookId, APIClient& api,
                                                         std::stop_token stop) {
    // A long book's document is a few hundred megabytes: copied no more
    // than the memory entry needs.
    auto held = remembered(bookId);
    if (!held) {
        held = storedDocument(bookId);
        if (!held) return doclingDocument(bookId, api, stop);
        remember(bookId, *held);
    }

    BookDocumentManifest manifest;
    try {
        manifest = api.fetchDoclingManifest(bookId, kLoadManifestTimeout, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const Error&) {
        if (stop.stop_requested()) throw CancellationError();
        return std::move(*held);
    }
    // The service names the very document held, whose file is as it was
    // found whole: handed out as held, with the service's manifest, rather
    // than read from disk a second time.
    if (lowercasedASCII(manifest.documentSha256) == lowercasedASCII(held->manifest.documentSha256) &&
        storedFileIsChecked(bookId, manifest)) {
        try {
            writeManifest(manifest, bookId);
        } catch (const Error&) {
            // As in fetchDoclingDocument: only a later offline open suffers.
        }
        held->manifest = manifest;
        {
            std::lock_guard lock(mutex_);
            if (auto entry = memory_.find(bookId); entry != memory_.end()) entry->second.manifest = manifest;
        }
        return std::move(*held);
    }
    try {
        return fetchDoclingDocument(bookId, manifest, api, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const Error&) {
        if (stop.stop_requested()) throw CancellationError();
        if (auto remembered = this->remembered(bookId)) return std::move(*remembered);
        return std::move(*held);
    }
}

bool DoclingDocumentCache::storedFileIsChecked(const std::string& bookId, const BookDocumentManifest& manifest) {
    std::lock_guard lock(mutex_);
    const auto name = documentFileName(manifest);
    if (!name) return false;
    const fs::path path = bookDirectory(bookId) / *name;
    const auto stamp = files::fileStamp(path);
    return stamp && files::noteSaysChecked(path, lowercasedASCII(manifest.documentSha256), *stamp);
}

CachedDoclingDocument DoclingDocumentCache::fetchDoclingDocument(const std::string& bookId,
                                                                 const BookDocumentManifest& manifest,
                                                                 APIClient& api, std::stop_token stop) {
    if (auto data = documentData(bookId, manifest)) {
        try {
            writeManifest(manifest, bookId);
        } catch (const Error&) {
            // The document is there; a stale "current.json" only costs a
            // download when the device is next offline.
        }
        CachedDoclingDocument document{manifest, std::move(*data)};
        remember(bookId, document);
        return document;
    }

    const fs::path downloaded =
        api.download(endpoint::bookPath(bookId) + "/documents/docling/file", APIClient::kDownloadTimeout,
                     APIClient::kMaximumDocumentBytes, stop);
    try {
        // The store writes under the manifest's own book identifier; the
        // caller's identifier decides where everything else is looked up.
        BookDocumentManifest stored = manifest;
        stored.bookId = bookId;
        store(downloaded, stored);
        auto data = documentData(bookId, manifest);
        if (!data) throw TomeletError::invalidDoclingDocument();
        if (stored.bookId != manifest.bookId) writeManifest(manifest, bookId);
        CachedDoclingDocument document{manifest, std::move(*data)};
        remember(bookId, document);
        pruneDocuments(bookId, manifest);
        removeItem(downloaded);
        return document;
    } catch (...) {
        removeItem(downloaded);
        throw;
    }
}

std::optional<CachedDoclingDocument> DoclingDocumentCache::storedDocument(const std::string& bookId) {
    auto manifest = currentManifest(bookId);
    if (!manifest) return std::nullopt;
    auto data = documentData(bookId, *manifest);
    if (!data) return std::nullopt;
    return CachedDoclingDocument{std::move(*manifest), std::move(*data)};
}

void DoclingDocumentCache::removeBook(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    memory_.erase(bookId);
    files::removeQuietly(bookDirectory(bookId));
}

void DoclingDocumentCache::removeAll() {
    std::lock_guard lock(mutex_);
    memory_.clear();
    files::removeQuietly(root_);
}

void DoclingDocumentCache::removeItem(const fs::path& path) { files::removeQuietly(path); }

std::optional<CachedDoclingDocument> DoclingDocumentCache::remembered(const std::string& bookId) const {
    std::lock_guard lock(mutex_);
    auto found = memory_.find(bookId);
    if (found == memory_.end()) return std::nullopt;
    return found->second;
}

void DoclingDocumentCache::remember(const std::string& bookId, CachedDoclingDocument document) {
    std::lock_guard lock(mutex_);
    memory_[bookId] = std::move(document);
}

} // namespace tomelet
