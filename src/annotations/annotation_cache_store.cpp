#include "annotations/annotation_cache_store.h"

#include "model/json_writer.h"
#include "platform/core/clock.h"
#include "platform/core/environment.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"
#include "platform/core/journal_file.h"
#include "platform/core/storage_paths.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWriteIdKey = "writeId";

std::string tagFrom(const json::Json& parsed, std::string_view bytes) {
    if (parsed.is_object()) {
        auto it = parsed.find(kWriteIdKey);
        if (it != parsed.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return crypto::sha256Hex(bytes);
}

} // namespace

std::string AnnotationCacheStore::tagOf(std::string_view bytes) {
    json::Json parsed;
    try {
        parsed = json::parse(bytes);
    } catch (const Error&) {
    }
    return tagFrom(parsed, bytes);
}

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

fs::path AnnotationCacheStore::journalFor(const std::string& bookId) const {
    auto journal = fileFor(bookId);
    journal += ".journal";
    return journal;
}

bool AnnotationCacheStore::unchangedSince(const std::string& bookId, const Version& known) const {
    return files::fileIdentity(fileFor(bookId)) == known.file && files::fileIdentity(journalFor(bookId)) == known.journal;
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

AnnotationCacheStore::PreparedWrite AnnotationCacheStore::prepare(const BookAnnotationCache& cache) const {
    files::createDirectories(directory_, fs::perms(0700));
    auto file = fileFor(cache.bookId);
    auto object = cache.toJSON();
    auto writeId = makeUUID();
    object[kWriteIdKey] = writeId;
    auto data = json::write(object);
    PreparedWrite write{cache.bookId, file, writeId};
    write.temporary += ".tmp-" + makeUUID();
    int fd = ::open(write.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(errno, file.string(), true);
    if (!files::writeAll(fd, data) || ::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(write.temporary.c_str());
        throw FileError::fromErrno(e, file.string(), true);
    }
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(write.temporary.c_str());
        throw FileError::fromErrno(e, file.string(), true);
    }
    step(WriteStep::temporaryWritten);
    return write;
}

AnnotationCacheStore::Version AnnotationCacheStore::commit(const PreparedWrite& write) const {
    auto file = fileFor(write.bookId);
    if (::rename(write.temporary.c_str(), file.c_str()) != 0) {
        int e = errno;
        ::unlink(write.temporary.c_str());
        throw FileError::fromErrno(e, file.string(), true);
    }
    // The new file must be there for good before the journal goes: a power
    // loss could otherwise bring the old file back without the journal.
    // A journal left behind names the old file and is ignored.
    files::syncFolderOf(file);
    step(WriteStep::fileReplaced);
    auto journal = journalFor(write.bookId);
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) throw FileError::fromErrno(errno, journal.string(), true);
    step(WriteStep::journalRemoved);
    return Version{files::fileIdentity(file), write.tag, files::fileIdentity(journal)};
}

void AnnotationCacheStore::discard(const PreparedWrite& write) const noexcept {
    ::unlink(write.temporary.c_str());
}

AnnotationCacheStore::Version AnnotationCacheStore::save(const BookAnnotationCache& cache) const {
    return commit(prepare(cache));
}

AnnotationCacheStore::Appended AnnotationCacheStore::append(const std::string& bookId,
                                                            const AnnotationJournalEntry& entry, Version& known) const {
    files::createDirectories(directory_, fs::perms(0700));
    Appended out;
    auto file = fileFor(bookId);
    auto fileNow = files::fileIdentity(file);
    if (fileNow != known.file) {
        out.othersWrote = true;
        known.file = fileNow;
        known.tag = fileNow ? tagOf(files::readFile(file)) : std::string();
    }
    auto path = journalFor(bookId);
    auto before = files::fileIdentity(path);
    if (before != known.journal) out.othersWrote = true;
    auto appended = journal_file::append(path, annotation_journal::headerLine(known.tag),
                                         json::write(entry.toJSON()) + "\n",
                                         [&] { step(WriteStep::journalOpened); });
    step(WriteStep::lineAppended);
    known.journal = appended.identity;
    out.durable = appended.fd;
    out.created = appended.created;
    return out;
}

AnnotationCacheStore::ReadResult AnnotationCacheStore::read(const std::string& bookId) const {
    auto file = fileFor(bookId);
    ReadResult out;
    out.version.file = files::fileIdentity(file);
    out.version.journal = files::fileIdentity(journalFor(bookId));
    std::error_code ec;
    const bool hasFile = fs::exists(file, ec);
    if (!hasFile && !out.version.journal) return out;
    BookAnnotationCache cache{bookId};
    if (hasFile) {
        try {
            auto bytes = files::readFile(file);
            auto parsed = json::parse(bytes);
            out.version.tag = tagFrom(parsed, bytes);
            cache = json::decode<BookAnnotationCache>(parsed);
        } catch (const Error& e) {
            out.outcome = ReadOutcome::unreadable;
            out.error = e.clone();
            return out;
        }
        if (cache.bookId != bookId) {
            out.outcome = ReadOutcome::unreadable;
            out.error = std::make_shared<json::DecodingError>(json::DecodingError::Kind::dataCorrupted, "bookId",
                                                              "the file holds another book");
            return out;
        }
    }
    if (out.version.journal) {
        using Header = annotation_journal::Contents::Header;
        std::optional<annotation_journal::Contents> journal;
        try {
            journal = annotation_journal::contents(files::readFile(journalFor(bookId)), out.version.tag);
        } catch (const Error& e) {
            out.journalAside = JournalAside{};
            out.journalAside->error = e.clone();
        }
        if (journal && journal->header == Header::ofFile && journal->unreadableLines == 0) {
            for (const auto& entry : journal->entries) entry.applyTo(cache);
            out.journalEntries = journal->entries.size();
        } else if (journal) {
            // A journal on top of another file is left from a whole write
            // that ended before it could remove it: what it records is in
            // the file already. One whose first line can't be read, or
            // naming another file with changes the file doesn't hold, still
            // has changes no file has; so has one with a damaged line among
            // good ones. They are applied (those the file doesn't hold
            // already), a copy of the journal kept aside, and the file
            // written whole at once, so the next append can't start the
            // journal anew over them.
            std::vector<const AnnotationJournalEntry*> missing;
            for (std::size_t i = 0; i < journal->entries.size(); ++i)
                if (journal->header == Header::ofFile || !annotation_journal::isReflectedIn(journal->entries, i, cache))
                    missing.push_back(&journal->entries[i]);
            const bool leftover = journal->header == Header::ofAnotherFile && missing.empty() &&
                                  journal->unreadableLines == 0;
            if (!leftover && (!missing.empty() || journal->unreadableLines > 0)) {
                for (const auto* entry : missing) entry->applyTo(cache);
                out.journalEntries = missing.size();
                JournalAside aside;
                aside.kept = missing.size();
                aside.unreadableLines = journal->unreadableLines;
                aside.headerUnreadable = journal->header == Header::unreadable;
                try {
                    aside.keptAs = keepJournalAside(bookId);
                } catch (const Error& e) {
                    aside.error = e.clone();
                }
                if (aside.keptAs) {
                    try {
                        out.version = save(cache);
                    } catch (const Error& e) {
                        aside.error = e.clone();
                    }
                }
                out.journalAside = std::move(aside);
            }
        }
    }
    if (!hasFile && out.journalEntries == 0) return out;
    out.outcome = ReadOutcome::read;
    out.cache = std::move(cache);
    return out;
}

void AnnotationCacheStore::remove(const std::string& bookId) const {
    // The mark first: another process that has the book open learns of the
    // deletion at its next write, under the lock, and writes nothing.
    if (!isDeleted(bookId)) {
        files::createDirectories(directory_, fs::perms(0700));
        files::writeFileAtomically(deletionMarkFor(bookId), "", fs::perms(0600));
    }
    // Every name of the book's begins with its file's name, and the digest
    // in it makes that prefix the book's alone.
    const auto prefix = fileFor(bookId).filename().string();
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) doomed.push_back(it->path());
    if (ec && ec != std::errc::no_such_file_or_directory) throw FileError::fromErrno(ec.value(), directory_.string(), false);
    for (const auto& path : doomed)
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw FileError::fromErrno(errno, path.string(), true);
    if (!doomed.empty()) files::syncFolderOf(doomed.front());
}

namespace {

std::string fileStamp() {
    auto stamp = iso8601(Clock::shared()->wallNow());
    for (char& c : stamp)
        if (c == ':') c = '-';
    return stamp;
}

} // namespace

fs::path AnnotationCacheStore::keepJournalAside(const std::string& bookId) const {
    auto journal = journalFor(bookId);
    auto stamp = fileStamp();
    for (int n = 1;; ++n) {
        auto aside = journal;
        aside += ".unreadable-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        // A second name for the same bytes: the journal itself stays until
        // the file that takes in its changes is in place.
        if (::link(journal.c_str(), aside.c_str()) == 0) {
            files::syncFolderOf(aside);
            return aside;
        }
        if (errno != EEXIST) throw FileError::fromErrno(errno, journal.string(), true);
    }
}

fs::path AnnotationCacheStore::deletionMarkFor(const std::string& bookId) const {
    // Not under the book's own names: it is no file of the book, and the
    // removal of those leaves it.
    return directory_ / ("deleted-" + crypto::sha256Hex(bookId));
}

bool AnnotationCacheStore::isDeleted(const std::string& bookId) const {
    std::error_code ec;
    return fs::exists(deletionMarkFor(bookId), ec);
}

std::unique_ptr<FileLock> AnnotationCacheStore::pushLock(const std::string& bookId) const {
    files::createDirectories(directory_, fs::perms(0700));
    auto lockFile = fileFor(bookId);
    lockFile += ".push";
    return std::make_unique<FileLock>(lockFile);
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
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            // The journal goes on top of that file only.
            auto journal = journalFor(bookId), journalAside = aside;
            journalAside += ".journal";
            ::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, journalAside.c_str(), RENAME_NOREPLACE);
            return aside;
        }
        if (errno != EEXIST) throw FileError::fromErrno(errno, file.string(), true);
    }
}

} // namespace tomelet
