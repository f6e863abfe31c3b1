/*
 * Keeps each page layout in its own JSON file, named by a digest of the key, with the whole key
 * stored beside the record. Reads and writes find the file through the same path helpers, so
 * changing the digest, the name or the folder rule strands entries already on disk. One mutex per
 * cache object puts its reads, writes and removals in sequence; the path helpers take no lock and
 * can therefore be called while it is held.
 */
#include "pagelayout/docling_page_layout_cache.h"

#include "model/json_writer.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/crypto/digest.h"

#include <cstdio>

namespace tomelet::pagelayout {

std::string DoclingPageLayoutCacheKey::digest() const {
    // The line feeds keep neighbouring fields apart: without them book "a1" page 2 and book "a"
    // page 12 would both begin "a12".
    const std::string joined = bookId + "\n" + std::to_string(page) + "\n" + pageImageSha256 + "\n" +
                               appleLinesSha256 + "\n" + baseDocumentSha256 + "\n" + promptVersion + "\n" + model +
                               "\n" + reasoningEffort + "\n" + std::to_string(imageLongEdge);
    return crypto::sha256Hex(joined);
}

DoclingPageLayoutCacheKey DoclingPageLayoutCacheKey::fromJSON(const json::Reader& r) {
    r.requireObject();
    // Filled by position, so the order must follow the struct's declaration; two swapped strings
    // would still compile, but the key read back would no longer equal the one stored.
    return {r.required<std::string>("bookId"),
            r.required<std::int64_t>("page"),
            r.required<std::string>("pageImageSha256"),
            r.required<std::string>("appleLinesSha256"),
            r.required<std::string>("baseDocumentSha256"),
            r.required<std::string>("promptVersion"),
            r.required<std::string>("model"),
            r.required<std::string>("reasoningEffort"),
            r.required<std::int64_t>("imageLongEdge")};
}

json::Json DoclingPageLayoutCacheKey::toJSON() const {
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("page", page)
        .set("pageImageSha256", pageImageSha256)
        .set("appleLinesSha256", appleLinesSha256)
        .set("baseDocumentSha256", baseDocumentSha256)
        .set("promptVersion", promptVersion)
        .set("model", model)
        .set("reasoningEffort", reasoningEffort)
        .set("imageLongEdge", imageLongEdge)
        .result();
}

DoclingPageLayoutCache::DoclingPageLayoutCache(std::filesystem::path root) : root_(std::move(root)) {}

DoclingPageLayoutCache& DoclingPageLayoutCache::shared() {
    static DoclingPageLayoutCache cache(storage::cachesDirectory() / "PageLayouts");
    return cache;
}

std::filesystem::path DoclingPageLayoutCache::bookDirectory(const std::string& bookId) const {
    // The identifier becomes a single folder name under the root. "../x" is hashed because of its
    // dots and slash, and the empty identifier too, since it would otherwise name the root itself
    // and removeBook would take every book with it.
    bool plain = !bookId.empty();
    for (const char c : bookId) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) {
            plain = false;
            break;
        }
    }
    return root_ / (plain ? bookId : crypto::sha256Hex(bookId));
}

std::filesystem::path DoclingPageLayoutCache::fileURL(const DoclingPageLayoutCacheKey& key) const {
    char prefix[32];
    // Page 7 gives "p00007-"; the buffer also holds the longest 64-bit number.
    std::snprintf(prefix, sizeof prefix, "p%05lld-", static_cast<long long>(key.page));
    return bookDirectory(key.bookId) / (prefix + key.digest().substr(0, 32) + ".json");
}

std::optional<DoclingPageLayoutRecord> DoclingPageLayoutCache::cachedRecord(const DoclingPageLayoutCacheKey& key) const {
    std::lock_guard lock(mutex_);
    try {
        const auto text = files::readFile(fileURL(key));
        const auto entry = json::parse(text);
        const json::Reader reader(entry);
        reader.requireObject();
        // The file name carries only half of the digest, so the full key decides whether the
        // record belongs to this page.
        if (reader.required<DoclingPageLayoutCacheKey>("key") != key) return std::nullopt;
        return reader.required<DoclingPageLayoutRecord>("record");
    } catch (...) {
        // A missing, unreadable or foreign file is only a miss.
        return std::nullopt;
    }
}

void DoclingPageLayoutCache::store(const DoclingPageLayoutRecord& record, const DoclingPageLayoutCacheKey& key) {
    std::lock_guard lock(mutex_);
    json::Json entry = json::Json::object();
    entry["key"] = key.toJSON();
    entry["record"] = record.toJSON();
    const auto text = json::write(entry, json::WriteOptions{.pretty = false, .escapeSlashes = false});
    const auto folder = bookDirectory(key.bookId);
    // The layouts quote the book's text: kept private to the user.
    files::createDirectories(folder, std::filesystem::perms(0700));
    // The folder must exist by now, which is why it is created first on every store, also after
    // removeBook has deleted it.
    files::writeFileAtomically(fileURL(key), text, std::filesystem::perms(0600));
}

void DoclingPageLayoutCache::removeBook(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    files::removeQuietly(bookDirectory(bookId));
}

} // namespace tomelet::pagelayout
