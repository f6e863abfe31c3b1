// The device's copy of each book's current DoclingDocument: one folder per
// book (named by the SHA-256 of its identifier) holding the document file
// named by its own SHA-256, beside it "<file>.checked" naming the version of
// the file whose bytes were found to have their digest (so a read of that
// same version hashes nothing again), "current.json", the manifest it
// belongs to, and the agent listing's index of that document
// ("listing.index", rewritten by the agent command line's listing when
// stale). The content repository is
// the only writer of the rest; the reader, the library's
// offline search and the agent read model read it.
#pragma once

#include "model/export_manifest.h"

#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tomelet {

class APIClient;
class MappedFileBytes;

// A document's bytes, shared instead of copied: a long book's document is a
// few hundred megabytes, and the memory entry, the reader and the search
// index all read the same ones. The stored file mapped (the system reads
// only the parts that are used, so an open that needs none of them reads
// none), or bytes held in memory. Stored files are only ever replaced by a
// rename, so a mapping keeps the version it was made of.
class DoclingDocumentBytes {
public:
    DoclingDocumentBytes();
    DoclingDocumentBytes(std::string bytes);  // NOLINT: bytes in memory are these bytes
    DoclingDocumentBytes(const char* bytes);  // NOLINT
    explicit DoclingDocumentBytes(std::shared_ptr<const MappedFileBytes> file);

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }  // NOLINT
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    const char* begin() const { return view_.data(); }
    const char* end() const { return view_.data() + view_.size(); }
    // The holder of the bytes (a mapped file knows its file's identity).
    const std::shared_ptr<const MappedFileBytes>& file() const { return file_; }

    friend bool operator==(const DoclingDocumentBytes& a, const DoclingDocumentBytes& b) { return a.view_ == b.view_; }
    friend bool operator==(const DoclingDocumentBytes& a, std::string_view b) { return a.view_ == b; }
    friend bool operator==(const DoclingDocumentBytes& a, const std::string& b) { return a.view_ == b; }
    friend bool operator==(const DoclingDocumentBytes& a, const char* b) { return a.view_ == b; }
    friend std::ostream& operator<<(std::ostream& out, const DoclingDocumentBytes& bytes);

private:
    std::shared_ptr<const MappedFileBytes> file_;
    std::string_view view_;
};

struct CachedDoclingDocument {
    BookDocumentManifest manifest;
    DoclingDocumentBytes data;

    friend bool operator==(const CachedDoclingDocument&, const CachedDoclingDocument&) = default;
};

// Operations are serialised: one runs at a time, its file work included.
// The lock is never held across a request, so two fetches of one book may
// both download; the later store and the later memory entry win.
class DoclingDocumentCache {
public:
    static constexpr const char* kFolderName = "DoclingDocument";
    static constexpr const char* kManifestFileName = "current.json";

    // The application's cache under the offline-books folder.
    static DoclingDocumentCache& shared();

    // `root` defaults to offlineBooksDirectory("DoclingDocument"); nothing is
    // created until the first store.
    explicit DoclingDocumentCache(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& rootURL() const { return root_; }
    std::filesystem::path bookDirectory(const std::string& bookId) const;

    // The book's current document: the manifest is asked for on every call,
    // the document downloaded only when no file of its digest is stored.
    // When the service can't give either, the memory entry, else the stored
    // current document; without one, the failure is passed on.
    CachedDoclingDocument doclingDocument(const std::string& bookId, APIClient& api, std::stop_token stop = {});
    // The reader's load, quick when this device holds a copy: the memory
    // entry, else the stored current document, is remembered and checked
    // against the service's manifest (asked with a 10 s limit); the document
    // that manifest names is made present and returned (the held copy itself
    // when it is that document and its file is the version noted as whole). When the manifest
    // can't be had the held copy is returned; when its document can't be
    // made present, the memory entry (else the held copy). Cancellation is
    // passed on. Without a held copy, doclingDocument.
    CachedDoclingDocument loadDocument(const std::string& bookId, APIClient& api, std::stop_token stop = {});
    static constexpr double kLoadManifestTimeout = 10;
    // The document of a manifest the caller already has: the stored file when
    // there is one, else downloaded, checked against the digest
    // (TomeletError::invalidDoclingDocument) and stored, the book's older
    // document files pruned. The downloaded file never outlives the call.
    CachedDoclingDocument fetchDoclingDocument(const std::string& bookId, const BookDocumentManifest& manifest,
                                               APIClient& api, std::stop_token stop = {});
    // The document "current.json" names, read without any request; nothing
    // when either file is missing or unreadable. Memory is left alone.
    std::optional<CachedDoclingDocument> storedDocument(const std::string& bookId);

    // The stored document of the manifest, or nothing. A path that can't be
    // read, or whose bytes don't have the manifest's digest, is removed (only
    // inside the book's folder) with its note. The bytes are hashed unless
    // the file is the very version noted as checked (or that the listing
    // index found whole); a file found whole is noted. A digest that isn't
    // 64 hexadecimal digits names no file: nothing is read or removed. The
    // file is mapped, not read: a version noted as checked costs only its
    // stamp, and one that is hashed is hashed over the very bytes handed out.
    std::optional<DoclingDocumentBytes> documentData(const std::string& bookId, const BookDocumentManifest& manifest);
    // Checks the downloaded file against the manifest's digest (throws
    // TomeletError.invalidDoclingDocument and changes nothing when it
    // differs), puts it in place under its digest and writes the manifest.
    // The downloaded file stays; the caller removes it.
    void store(const std::filesystem::path& downloadedFile, const BookDocumentManifest& manifest);
    // Writes "current.json" atomically.
    void writeManifest(const BookDocumentManifest& manifest, const std::string& bookId);
    // The manifest last written for the book, when readable.
    std::optional<BookDocumentManifest> currentManifest(const std::string& bookId);
    // Removes the book's document files other than the manifest's; never fails.
    void pruneDocuments(const std::string& bookId, const BookDocumentManifest& manifest);
    void removeBook(const std::string& bookId);
    void removeAll();
    void removeItem(const std::filesystem::path& path);

    // The documents handed out since launch, by book identifier.
    std::optional<CachedDoclingDocument> remembered(const std::string& bookId) const;
    void remember(const std::string& bookId, CachedDoclingDocument document);

private:
    // The document file's name, or nothing when the digest can't name a file.
    static std::optional<std::string> documentFileName(const BookDocumentManifest& manifest);
    // Whether the manifest's document file is the very version noted as
    // found whole (so it holds the bytes of its digest), without reading it.
    bool storedFileIsChecked(const std::string& bookId, const BookDocumentManifest& manifest);

    std::filesystem::path root_;
    mutable std::recursive_mutex mutex_;
    std::map<std::string, CachedDoclingDocument> memory_;
};

} // namespace tomelet
