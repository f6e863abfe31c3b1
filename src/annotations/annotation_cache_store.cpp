#include "annotations/annotation_cache_store.h"

#include "model/json_writer.h"
#include "platform/core/clock.h"
#include "platform/core/environment.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"
#include "platform/core/storage_paths.h"
#include "platform/crypto/digest.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>

namespace tomelet {

namespace fs = std::filesystem;

AnnotationCacheStore::AnnotationCacheStore(std::optional<fs::path> directory)
    : directory_(directory ? std::move(*directory) : defaultDirectory()) {}

fs::path AnnotationCacheStore::defaultDirectory() {
    const auto& env = Environment::process();
    bool hasDataFolder = !env.get("XDG_DATA_HOME").value_or("").empty() || !storage::homeDirectory(env).empty();
    if (hasDataFolder) return storage::applicationSupportDirectory(env) / "Annotations";
    return files::temporaryDirectory() / "Tomelet" / "Annotations";
}

fs::path AnnotationCacheStore::fileFor(const std::string& bookId) const {
    return directory_ / ("book-" + crypto::sha256Hex(bookId) + ".json");
}

std::unique_ptr<FileLock> AnnotationCacheStore::lock(const std::string& bookId) const {
    files::createDirectories(directory_, fs::perms(0700));
    auto lockFile = fileFor(bookId);
    lockFile += ".lock";
    return std::make_unique<FileLock>(lockFile);
}

std::optional<files::FileIdentity> AnnotationCacheStore::identity(const std::string& bookId) const {
    return files::fileIdentity(fileFor(bookId));
}

void AnnotationCacheStore::removeStaleTemporaryFiles(const std::string& bookId) const {
    files::removeStaleTemporaryFiles(fileFor(bookId));
}

void AnnotationCacheStore::save(const BookAnnotationCache& cache) const {
    files::createDirectories(directory_, fs::perms(0700));
    files::writeFileAtomically(fileFor(cache.bookId), json::write(cache.toJSON()), fs::perms(0600));
}

AnnotationCacheStore::ReadResult AnnotationCacheStore::read(const std::string& bookId) const {
    auto file = fileFor(bookId);
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    try {
        auto cache = json::decode<BookAnnotationCache>(std::string_view(files::readFile(file)));
        if (cache.bookId != bookId)
            return {ReadOutcome::unreadable, std::nullopt,
                    std::make_shared<json::DecodingError>(json::DecodingError::Kind::dataCorrupted, "bookId",
                                                          "the file holds another book")};
        return {ReadOutcome::read, std::move(cache), nullptr};
    } catch (const Error& e) {
        return {ReadOutcome::unreadable, std::nullopt, e.clone()};
    }
}

fs::path AnnotationCacheStore::setAside(const std::string& bookId) const {
    auto file = fileFor(bookId);
    auto stamp = iso8601(Clock::shared()->wallNow());
    for (char& c : stamp)
        if (c == ':') c = '-';
    // Never over an earlier one: two files set aside within one second
    // would otherwise leave only the second.
    for (int n = 1;; ++n) {
        auto aside = file;
        aside += ".unreadable-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno != EEXIST) throw FileError::fromErrno(errno, file.string(), true);
    }
}

} // namespace tomelet
