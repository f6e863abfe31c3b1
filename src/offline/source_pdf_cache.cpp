#include "offline/source_pdf_cache.h"

#include "diagnostics/storage_folders.h"
#include "model/tomelet_error.h"
#include "platform/core/bounded_json.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/stale_temporary_files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tomelet {

namespace fs = std::filesystem;

bool isValidPDFFile(const fs::path& file) noexcept {
    try {
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        if (ec || size < 5) return false;
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        char header[5] = {};
        in.read(header, 5);
        return in.gcount() == 5 && std::memcmp(header, "%PDF-", 5) == 0;
    } catch (...) {
        return false;
    }
}

SourcePDFCache::SourcePDFCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : offlineBooksDirectory("SourcePDF")) {}

SourcePDFCache& SourcePDFCache::shared() {
    static SourcePDFCache cache;
    return cache;
}

// The book identifier never appears in a path: a slash or ".." in it can't
// reach outside the book's own folder.
fs::path SourcePDFCache::bookFolder(std::string_view bookId) const { return root_ / crypto::sha256Hex(bookId); }

namespace {

// "source.sha256" beside the copy: its digest when stored, and the identity
// of the file that digest was last checked on.
struct StoredDigest {
    std::string sha256;
    files::FileIdentity file;
    // The inode's change time then, which no write can set back as a
    // modification time can: a copy altered in place, its size and time of
    // modification kept, is read again. -1 in a digest written before it.
    std::int64_t changedNanoseconds = -1;
};

std::int64_t changedNanosecondsOf(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
}

fs::path digestFile(const fs::path& copy) { return copy.parent_path() / "source.sha256"; }

std::optional<StoredDigest> readDigest(const fs::path& copy) {
    try {
        const auto root = parseBoundedJSON(files::readFile(digestFile(copy)));
        if (root.is_discarded()) return std::nullopt;
        StoredDigest stored;
        stored.sha256 = root.at("sha256").get<std::string>();
        const auto& file = root.at("file");
        stored.file.device = file.at("device").get<std::uintmax_t>();
        stored.file.inode = file.at("inode").get<std::uintmax_t>();
        stored.file.size = file.at("size").get<std::uintmax_t>();
        stored.file.modifiedNanoseconds = file.at("modifiedNanoseconds").get<std::int64_t>();
        stored.changedNanoseconds = file.value("changedNanoseconds", std::int64_t{-1});
        return stored;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void writeDigest(const fs::path& copy, const StoredDigest& stored) {
    const nlohmann::json root{{"sha256", stored.sha256},
                              {"file",
                               {{"device", stored.file.device},
                                {"inode", stored.file.inode},
                                {"size", stored.file.size},
                                {"modifiedNanoseconds", stored.file.modifiedNanoseconds},
                                {"changedNanoseconds", stored.changedNanoseconds}}}};
    files::writeFileAtomically(digestFile(copy), root.dump());
}

// Whether the copy still has the bytes it was stored with. The file is
// read again only when it changed since its digest was last checked (a
// copy cut short always has); one stored before digests were kept counts
// as whole.
bool keepsStoredBytes(const fs::path& copy) {
    auto stored = readDigest(copy);
    if (!stored) return !fs::exists(digestFile(copy));
    const auto now = files::fileIdentity(copy);
    if (!now) return false;
    const auto changed = changedNanosecondsOf(copy);
    if (*now == stored->file && changed == stored->changedNanoseconds && changed != -1) return true;
    try {
        if (crypto::sha256HexOfFile(copy) != stored->sha256) return false;
        stored->file = *now;
        stored->changedNanoseconds = changed;
        writeDigest(copy, *stored);
    } catch (const Error&) {
        // Unreadable now: the next check reads it again.
    }
    return true;
}

} // namespace

std::optional<fs::path> SourcePDFCache::validCopy(std::string_view bookId) {
    fs::path file = storedFile(bookId);
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && isValidPDFFile(file) && keepsStoredBytes(file)) return file;
    files::removeQuietly(file);
    files::removeQuietly(digestFile(file));
    return std::nullopt;
}

bool SourcePDFCache::cachedSourcePDF(std::string_view bookId) {
    std::lock_guard lock(mutex_);
    return validCopy(bookId).has_value();
}

void SourcePDFCache::store(const fs::path& file, std::string_view bookId) {
    std::lock_guard lock(mutex_);
    storeLocked(file, bookId);
}

void SourcePDFCache::storeLocked(const fs::path& file, std::string_view bookId) {
    if (!isValidPDFFile(file)) throw TomeletError::invalidPDF();
    fs::path folder = bookFolder(bookId);
    createDirectoryExcludedFromBackup(folder);
    // A copy a kill left before its rename goes with this one's.
    files::sweepStaleTemporaryFiles(folder);
    fs::path temporary = folder / (text::lowercased(makeUUID()) + ".download");
    std::error_code ec;
    fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, ec);
    // The copy takes the original's mode bits; the user's book is the user's alone.
    if (!ec) fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) {
        files::removeQuietly(temporary);
        throw FileError::fromErrno(ec.value(), file.string(), false);
    }
    if (!isValidPDFFile(temporary)) {
        files::removeQuietly(temporary);
        throw TomeletError::invalidPDF();
    }
    StoredDigest stored;
    try {
        stored.sha256 = crypto::sha256HexOfFile(temporary);
    } catch (...) {
        files::removeQuietly(temporary);
        throw;
    }
    // The old digest goes first: a copy without one is taken as whole, a
    // copy beside a wrong one never.
    const fs::path copy = folder / "source.pdf";
    files::removeQuietly(digestFile(copy));
    // rename() replaces an existing copy in one step.
    fs::rename(temporary, copy, ec);
    if (ec) throw FileError::fromErrno(ec.value(), copy.string(), true);
    if (const auto identity = files::fileIdentity(copy)) {
        stored.file = *identity;
        stored.changedNanoseconds = changedNanosecondsOf(copy);
        writeDigest(copy, stored);
    }
}

fs::path SourcePDFCache::sourcePDF(std::string_view bookId, const Download& download) {
    {
        std::lock_guard lock(mutex_);
        if (auto file = validCopy(bookId)) return *file;
    }
    fs::path downloaded = download();  // its failure leaves nothing to clean up
    std::lock_guard lock(mutex_);
    try {
        storeLocked(downloaded, bookId);
    } catch (...) {
        files::removeQuietly(downloaded);
        throw;
    }
    files::removeQuietly(downloaded);
    if (auto file = validCopy(bookId)) return *file;
    throw TomeletError::invalidPDF();
}

void SourcePDFCache::removeBook(std::string_view bookId) noexcept {
    std::lock_guard lock(mutex_);
    files::removeQuietly(bookFolder(bookId));
}

void SourcePDFCache::removeAll() noexcept {
    std::lock_guard lock(mutex_);
    files::removeQuietly(root_);
}

} // namespace tomelet
