/*
 * Keeps the ids in a JSON file and reads it again on each call, holding no list in memory. The
 * public methods take the mutex, and add and remove keep it across reading, changing and rewriting
 * the whole list, so calls on one object can't overwrite each other's changes. read and write take
 * no lock themselves and rely on the caller's.
 */
#include "library/pending_book_deletions.h"

#include "platform/core/bounded_json.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tomelet {

namespace {
// A file of more is not ours: it is read as none.
constexpr std::uintmax_t kMaximumFileBytes = 1 << 20;
} // namespace

// Hashing gives a file name of fixed length in hex digits, whatever characters the key contains.
PendingBookDeletions::PendingBookDeletions(const std::filesystem::path& folder, const std::string& libraryKey)
    : fileURL_(folder / "PendingBookDeletions" / (crypto::sha256Hex(libraryKey) + ".json")) {}

std::vector<std::string> PendingBookDeletions::read() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileURL_, ec);
    // A missing file also sets `ec`, so it reads as an empty list.
    if (ec || size > kMaximumFileBytes) return {};
    try {
        auto parsed = parseBoundedJSON(files::readFile(fileURL_));
        if (!parsed.is_object() || !parsed.contains("bookIds") || !parsed["bookIds"].is_array()) return {};
        std::vector<std::string> ids;
        for (const auto& id : parsed["bookIds"])
            if (id.is_string() && !id.get<std::string>().empty()) ids.push_back(id.get<std::string>());
        return ids;
    } catch (...) {
        return {};
    }
}

void PendingBookDeletions::write(const std::vector<std::string>& ids) const {
    if (ids.empty()) {
        files::removeQuietly(fileURL_);
        return;
    }
    files::createDirectories(fileURL_.parent_path(), std::filesystem::perms(0700));
    nlohmann::json document{{"bookIds", ids}};
    files::writeFileAtomically(fileURL_, document.dump(), std::filesystem::perms(0600));
}

std::vector<std::string> PendingBookDeletions::bookIds() const {
    std::lock_guard lock(mutex_);
    return read();
}

void PendingBookDeletions::add(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    auto ids = read();
    // A duplicate returns before writing, so the file keeps its order.
    if (std::find(ids.begin(), ids.end(), bookId) != ids.end()) return;
    ids.push_back(bookId);
    write(ids);
}

void PendingBookDeletions::remove(const std::string& bookId) noexcept {
    std::lock_guard lock(mutex_);
    try {
        auto ids = read();
        std::erase(ids, bookId);
        // With "a" and "b" recorded, removing "a" rewrites the file with "b"; removing "b" then
        // passes an empty list, which deletes the file.
        write(ids);
    } catch (...) {
    }
}

} // namespace tomelet
