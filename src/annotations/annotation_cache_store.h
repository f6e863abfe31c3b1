// Where each book's annotation cache lives: one compact JSON file per book,
// "book-<SHA-256 of the book id>.json", in a private folder, so an id of any
// form names exactly one file inside it; each whole write puts a new
// "writeId" beside the cache's own keys. Beside it, "….json.journal" holds
// the local changes made since the file was last written whole (see
// annotation_journal.h), "….json.lock" is locked by every process that
// reads, merges, appends to or writes the two, and "….json.push" by the one
// process pushing the book's queue. An empty "deleted-<digest>" marks a book
// some process deleted: no process writes anything of it again.
#pragma once

#include "annotations/annotation_journal.h"
#include "annotations/book_annotation_cache.h"

#include "platform/core/error.h"
#include "platform/core/file_lock.h"
#include "platform/core/files.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tomelet {

class AnnotationCacheStore {
public:
    // Without a folder, defaultDirectory().
    explicit AnnotationCacheStore(std::optional<std::filesystem::path> directory = std::nullopt);

    // <data folder>/Annotations ($XDG_DATA_HOME/Tomelet/Annotations), or
    // Tomelet/Annotations in the temporary folder when there is no data folder.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path fileFor(const std::string& bookId) const;

    std::filesystem::path journalFor(const std::string& bookId) const;

    // A book's two files as a process last read or wrote them.
    struct Version {
        std::optional<files::FileIdentity> file;
        // What names the file to its journal (see tagOf); empty when there
        // is no file.
        std::string tag;
        std::optional<files::FileIdentity> journal;
        friend bool operator==(const Version&, const Version&) = default;
    };
    // Whether neither file changed since `known` (two stats, no reading).
    bool unchangedSince(const std::string& bookId, const Version& known) const;

    // Holds the book's file lock (creating the folder) until it goes. Throws
    // FileError.
    std::unique_ptr<FileLock> lock(const std::string& bookId) const;
    // The book's file as it is now; none when it is missing.
    std::optional<files::FileIdentity> identity(const std::string& bookId) const;
    // Removes what writes of the book's file killed midway left; only under
    // the book's lock.
    void removeStaleTemporaryFiles(const std::string& bookId) const;

    // Writes the cache over its book's file atomically (folder 0700, file
    // 0600) and drops the journal, which it takes in; throws FileError and
    // leaves the old files as they were. Only under the book's lock.
    Version save(const BookAnnotationCache& cache) const;
    // save() in two steps, so the long one needs no lock: the file's new
    // content written and synced beside it, then (under the book's lock)
    // put in place of the file, the folder synced and the journal removed.
    // A prepared write neither committed nor discarded is a temporary file
    // that the next opening removes.
    struct PreparedWrite {
        std::string bookId;
        std::filesystem::path temporary;
        std::string tag;
    };
    PreparedWrite prepare(const BookAnnotationCache& cache) const;
    Version commit(const PreparedWrite& write) const;
    void discard(const PreparedWrite& write) const noexcept;

    // One change appended to the book's journal, under the book's lock, on
    // top of the file as `known` has it. When another process replaced the
    // file since, `known` first learns its tag; a journal left on top of
    // another file is started anew. `known` ends as the files are now.
    // The change survives the process from the return on; it survives a
    // power loss once `durable` is synced (fdatasync, and the folder too
    // when `created`), which the caller may do on another thread and must
    // close. Throws FileError.
    struct Appended {
        int durable = -1;
        bool created = false;
        // Whether another process wrote either file since `known`.
        bool othersWrote = false;
    };
    Appended append(const std::string& bookId, const AnnotationJournalEntry& entry, Version& known) const;

    // A journal that couldn't be read whole: its first line damaged, a line
    // among the others damaged, or naming another file while holding
    // changes that file doesn't.
    struct JournalAside {
        // Its changes applied (those the file didn't hold yet), and lines
        // that didn't decode.
        std::size_t kept = 0;
        std::size_t unreadableLines = 0;
        bool headerUnreadable = false;
        // Where a copy of it is kept; none when that failed (`error`).
        std::optional<std::filesystem::path> keptAs;
        std::shared_ptr<const Error> error;
    };
    enum class ReadOutcome { missing, unreadable, read };
    struct ReadResult {
        ReadOutcome outcome = ReadOutcome::missing;
        std::optional<BookAnnotationCache> cache;
        std::shared_ptr<const Error> error;  // why the file is unreadable
        Version version;
        // How many journal entries went into `cache`.
        std::size_t journalEntries = 0;
        // Set when the journal couldn't be read whole: its readable changes
        // are in `cache` and, once a copy of it is kept aside, in the file
        // written whole again (so `version` is the new file's).
        std::optional<JournalAside> journalAside;
    };
    // The book's stored cache: its file with the journal on top. A file that
    // doesn't decode, or that holds another book, is unreadable. A journal
    // without a file is read on top of an empty cache.
    ReadResult read(const std::string& bookId) const;
    // Removes every file of the book: its file, journal and lock files, what
    // writes killed midway left and the files set aside; first leaves the
    // mark of its deletion ("deleted-<digest>"), which stays. Only
    // under the book's lock. Throws FileError.
    void remove(const std::string& bookId) const;
    // Whether some process removed the book: nothing of it is written again.
    bool isDeleted(const std::string& bookId) const;
    // Holds the book's push lock ("….json.push") until it goes: one process
    // at a time pushes a book's queue. Throws FileError.
    std::unique_ptr<FileLock> pushLock(const std::string& bookId) const;
    // Moves an unreadable file aside ("….unreadable-<UTC time>", its journal
    // to the same name with ".journal") so the next save doesn't destroy what
    // they hold; gives the new name. Throws FileError.
    std::filesystem::path setAside(const std::string& bookId) const;
    // A copy of the journal kept as "….journal.unreadable-<UTC time>";
    // gives its name. Throws FileError.
    std::filesystem::path keepJournalAside(const std::string& bookId) const;

    // The name a journal gives the file with these bytes: the "writeId"
    // every whole write puts in it afresh, so a file written again with the
    // same content is another file to a journal left from before; for a
    // file written before there were write ids, the SHA-256 of its bytes.
    static std::string tagOf(std::string_view bytes);

    // The steps of a write, each reported to the hook as it is taken, so a
    // test can stop the process at any one of them.
    enum class WriteStep { journalOpened, lineAppended, temporaryWritten, fileReplaced, journalRemoved };
    void setStepHookForTesting(std::function<void(WriteStep)> hook) { stepHook_ = std::move(hook); }

private:
    std::filesystem::path deletionMarkFor(const std::string& bookId) const;
    void step(WriteStep s) const {
        if (stepHook_) stepHook_(s);
    }

    std::filesystem::path directory_;
    std::function<void(WriteStep)> stepHook_;
};

} // namespace tomelet
