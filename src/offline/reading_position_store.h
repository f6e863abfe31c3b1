// Where the reader stands in every book on this computer: one JSON file,
// "reading-positions.json", holding each book's current location, the
// furthest page read and when that was taken. The reader saves into it; the
// library reads it for the progress shown on its shelves.
//
// The file is compact UTF-8 with the keys sorted at every level and dates as
// whole seconds in UTC ("2025-01-31T08:15:00Z"); it is read once per store
// and rewritten whole, atomically, after every change: in the saving call,
// or, for a store that writes in the background (the shared one), on the
// store's own thread, which takes the saves that came while it wrote in one
// write (the last position of a book wins) and appends them to the journal
// (see reading_position_journal.h) instead of rewriting the table. A process
// killed then loses only the positions saved since the last write began,
// never the file. Several processes may
// share it: each write holds a lock on "reading-positions.json.lock" and
// first takes in what another process wrote since (per book, the later
// date wins), so no process loses another's positions. A book deleted by any
// process is named in "reading-positions.json.deleted", which every write
// reads under the lock first, so no process writes its position back. A
// file that exists but
// can't be read or decoded counts as empty; before it is first written over
// it is kept beside as "reading-positions.json.unreadable-<UTC time>", so the
// positions it may still hold are not lost.
#pragma once

#include "model/json_codec.h"
#include "model/reader_location.h"
#include "platform/core/environment.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace tomelet {

struct StoredReadingPosition {
    // The page (and viewport) shown when the reader was last left.
    ReaderLocation current;
    // The highest page reached.
    std::optional<ReaderLocation> furthestRead;
    // When the position was taken.
    SystemTime updatedAt{};

    friend bool operator==(const StoredReadingPosition&, const StoredReadingPosition&) = default;
    static StoredReadingPosition fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

class ReadingPositionStoring {
public:
    virtual ~ReadingPositionStoring() = default;
    virtual std::optional<StoredReadingPosition> position(const std::string& bookId) = 0;
    // Never fails towards the caller.
    virtual void save(const StoredReadingPosition& position, const std::string& bookId) = 0;
};

// Thread-safe, although readers and the library only use it from the main
// actor.
class ReadingPositionStore final : public ReadingPositionStoring {
public:
    enum class Writing { inTheCall, inTheBackground };
    explicit ReadingPositionStore(std::filesystem::path fileURL, Writing writing = Writing::inTheCall);
    // Writes what is still to be written first.
    ~ReadingPositionStore() override;
    ReadingPositionStore(const ReadingPositionStore&) = delete;
    ReadingPositionStore& operator=(const ReadingPositionStore&) = delete;
    // The one instance reader windows and the library share, on the default
    // file, writing in the background; created on first use.
    static ReadingPositionStore& shared();
    // $XDG_DATA_HOME/Tomelet/reading-positions.json (the user's data folder),
    // or Tomelet/reading-positions.json in the temporary folder when the user
    // has none.
    static std::filesystem::path defaultFileURL(const Environment& env = Environment::process());

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // Loads the file on first use.
    std::optional<StoredReadingPosition> position(const std::string& bookId) override;
    // Writes the whole table when the book's position changed (or has it
    // written, in the background). A failed write is dropped silently; the
    // table keeps the position and the next save writes it again.
    void save(const StoredReadingPosition& position, const std::string& bookId) override;
    // Returns once every position saved so far has been written (or its
    // write has failed).
    void flush();
    // The book is deleted: its position leaves the table and the file (the
    // table is written whole before the call returns) and is never taken in
    // again from what another process wrote. A failed write is dropped
    // silently like a save's; the next write leaves the book out.
    void remove(const std::string& bookId);

    // How many times the file was read (0 or 1), for tests.
    int fileReadsForTesting() const;
    // Runs in every store of the process between a whole write's rename and
    // the journal's removal (a test stops the process there).
    static void setWholeWriteHookForTesting(std::function<void()> hook);

private:
    void loadLocked();
    // Under the file's lock, merges, sets an unreadable file aside and writes
    // the table whole or appends the changed positions to the journal,
    // holding `lock` (on mutex_) except while encoding and writing.
    void writeTable(std::unique_lock<std::mutex>& lock, bool whole);
    void writeWholeLocked(std::unique_lock<std::mutex>& lock);
    void appendLocked(std::unique_lock<std::mutex>& lock);
    // The file with its journal on top; throws when the file can't be read
    // or decoded.
    struct Disk {
        std::map<std::string, StoredReadingPosition> table;
        std::string digest;
        std::size_t journalLines = 0;
    };
    Disk readDisk() const;
    void writeInTheBackground();
    // Takes in, under the file lock, what the file gained since this store
    // last read or wrote it.
    void mergeChangesOnDiskLocked();
    // Moves an unreadable file out of the way and logs it; false when it had
    // to stay (it is then never written over).
    bool setAsideUnreadableLocked();

    std::filesystem::path fileURL_;
    mutable std::mutex mutex_;
    std::optional<std::map<std::string, StoredReadingPosition>> positions_;
    // Why the file on disk couldn't be read or decoded, while it is still in
    // place.
    std::shared_ptr<const Error> unreadableError_;
    // The file and its journal as this store last read or wrote them; none
    // when missing.
    std::optional<files::FileIdentity> knownIdentity_;
    std::string knownDigest_;
    std::optional<files::FileIdentity> knownJournal_;
    std::size_t journalLines_ = 0;
    // Books saved since the last write, and whether a failed write left the
    // table to be written whole.
    std::set<std::string> unwritten_;
    bool wholeWriteNeeded_ = false;
    // Books deleted since the store was made, here or by another process
    // (named in "reading-positions.json.deleted"), and those this store is
    // still to name there.
    std::set<std::string> removed_;
    std::set<std::string> toMarkDeleted_;
    // Under the file's lock: names the books this store deleted, and takes
    // in those every process did.
    void takeInDeletionsLocked();
    int fileReads_ = 0;

    const Writing writing_;
    std::condition_variable changed_;
    std::uint64_t changes_ = 0, written_ = 0;
    bool stopping_ = false;
    std::jthread writer_;
};

} // namespace tomelet
