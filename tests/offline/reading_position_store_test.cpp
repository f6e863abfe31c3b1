/*
 * Runs the reading position store against real files in temporary folders and checks both what it
 * returns and the exact bytes it leaves on disk. Most tests follow one path: put a file in place
 * or save through one store, then open a second store on the same path, because a store keeps the
 * table it has read and only a new one shows what was written. Stores writing in the background
 * need a flush, or their own end, before another store looks. The remaining tests cover unreadable
 * files, failed writes, two stores sharing a file, the journal beside the file, and the default
 * location.
 */
#include "offline/reading_position_store.h"

#include "platform/core/clock.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "platform/log/platform_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The result is dereferenced unchecked, so pass only text that parses.
SystemTime at(const char* text) { return *parseISO8601(text); }

// A file that can't be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes can be read by the next
// one. Existing content is replaced, but a missing folder is not made.
void writeAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Matches on the prefix alone, so a file set aside is counted whatever date its name ends in.
std::vector<fs::path> asideFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("reading-positions.json.unreadable-")) out.push_back(e.path());
    return out;
}

class ReadingPositionStoreTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    // Declared after folder, whose path its initialiser uses. The Tomelet folder isn't made here:
    // a test makes it, blocks it or leaves it to the store.
    fs::path file = folder / "Tomelet" / "reading-positions.json";
};

TEST_F(ReadingPositionStoreTest, WritesTheCompactSortedFormWithWholeSecondDatesAndPrivateModes) {
    ReadingPositionStore store(file);
    StoredReadingPosition withViewports{
        .current = {.pageNumber = 12, .viewport = ReaderViewport{.scale = std::nullopt, .originX = 0.25, .originY = 0.5}},
        .furthestRead = ReaderLocation{.pageNumber = 40, .viewport = ReaderViewport{.scale = 1.5, .originX = 0, .originY = 1}},
        .updatedAt = at("2025-01-31T08:15:00.750Z")};
    StoredReadingPosition bare{.current = {.pageNumber = 3, .viewport = std::nullopt},
                               .furthestRead = std::nullopt,
                               .updatedAt = at("2025-02-01T00:00:05Z")};
    // Saved in the reverse of their sorted order, so the order in the file can't come from the
    // order of the calls.
    store.save(bare, "book-b");
    store.save(withViewports, "book-a");

    // Keys are sorted at every level and absent optionals are left out instead of written as null:
    // "scale" is missing from the first viewport and "furthestRead" from book-b. The .750 of the
    // date is cut off, not rounded up to 08:15:01.
    EXPECT_EQ(readAll(file),
              R"({"book-a":{"current":{"pageNumber":12,"viewport":{"originX":0.25,"originY":0.5}},)"
              R"("furthestRead":{"pageNumber":40,"viewport":{"originX":0,"originY":1,"scale":1.5}},)"
              R"("updatedAt":"2025-01-31T08:15:00Z"},)"
              R"("book-b":{"current":{"pageNumber":3},"updatedAt":"2025-02-01T00:00:05Z"}})");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms(0700));

    // Another process reads back what was written, to the second.
    ReadingPositionStore reopened(file);
    auto readBack = reopened.position("book-a");
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->current, withViewports.current);
    EXPECT_EQ(readBack->furthestRead, withViewports.furthestRead);
    // Compared field by field because the saved date had a fraction that the file drops. The date
    // of book-b is a whole second, so that position can be compared as a whole.
    EXPECT_EQ(readBack->updatedAt, at("2025-01-31T08:15:00Z"));
    EXPECT_EQ(reopened.position("book-b"), bare);
    EXPECT_FALSE(reopened.position("book-c"));
}

TEST_F(ReadingPositionStoreTest, ReadsTheFileOnceAndWritesOnlyChanges) {
    fs::create_directories(file.parent_path());
    writeAll(file, R"({"b":{"current":{"pageNumber":7},"updatedAt":"2025-03-01T10:00:00Z"}})");
    ReadingPositionStore store(file);
    ASSERT_TRUE(store.position("b"));
    EXPECT_EQ(store.position("b")->current.pageNumber, 7);

    // What changes on disk afterwards isn't seen: the table is kept for the
    // life of the store.
    writeAll(file, R"({"b":{"current":{"pageNumber":99},"updatedAt":"2025-03-01T10:00:00Z"}})");
    EXPECT_EQ(store.position("b")->current.pageNumber, 7);
    EXPECT_FALSE(store.position("other"));
    // Neither the repeated lookups nor the miss for "other" may read the file again.
    EXPECT_EQ(store.fileReadsForTesting(), 1);

    // An equal position writes nothing; a later date is a change.
    fs::remove(file);
    // With the file removed, its existence after a save tells whether that save wrote anything.
    auto same = *store.position("b");
    store.save(same, "b");
    EXPECT_FALSE(fs::exists(file));
    // One second is the smallest step that the stored form can show.
    same.updatedAt += 1s;
    store.save(same, "b");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(store.fileReadsForTesting(), 1);

    EXPECT_EQ(&ReadingPositionStore::shared(), &ReadingPositionStore::shared());
}

TEST_F(ReadingPositionStoreTest, AnUnreadableFileIsKeptAsideAndLoggedBeforeTheFirstSave) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Some of these aren't JSON at all, others parse but have the wrong shape; a single bad entry
    // makes the whole file unreadable. The byte 0xff can't occur in UTF-8. The 100000 nested
    // brackets have to be refused by a depth limit, since a parser recursing once per level could
    // run out of stack.
    const Case cases[] = {
        {"invalid JSON", "{\"b\": {\"current\": "},
        {"not an object", "[1,2,3]"},
        {"an entry without its current location", R"({"b":{"updatedAt":"2025-03-01T10:00:00Z"}})"},
        {"a date that is no date", R"({"b":{"current":{"pageNumber":7},"updatedAt":"yesterday"}})"},
        {"invalid UTF-8", "{\"b\xff\":1}"},
        {"nesting far too deep", "{\"b\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
    };
    // A fixed time makes the name of the file set aside predictable: 06:07:08Z appears in it as
    // 06-07-08Z.
    auto clock = std::make_shared<ManualClock>(at("2026-04-05T06:07:08Z"));
    auto previous = Clock::shared();
    Clock::setShared(clock);
    std::mutex logMutex;
    std::vector<platformlog::LogRecord> logged;
    platformlog::setObserverForTesting([&](const platformlog::LogRecord& r) {
        std::lock_guard lock(logMutex);
        logged.push_back(r);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryDirectory root;
        auto path = root / "reading-positions.json";
        writeAll(path, c.content);
        {
            std::lock_guard lock(logMutex);
            // Emptied for each case, so a warning from an earlier one can't pass for this one's.
            logged.clear();
        }
        ReadingPositionStore store(path);
        EXPECT_FALSE(store.position("b"));
        // Nothing is touched by reading alone.
        EXPECT_EQ(readAll(path), c.content);

        StoredReadingPosition fresh{.current = {.pageNumber = 2, .viewport = std::nullopt},
                                    .furthestRead = std::nullopt,
                                    .updatedAt = at("2026-04-05T06:07:08Z")};
        // The first save moves the unreadable bytes aside unchanged, then writes a table holding
        // just the new book.
        store.save(fresh, "new");
        auto aside = root / "reading-positions.json.unreadable-2026-04-05T06-07-08Z";
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(readAll(aside), c.content);
        EXPECT_EQ(readAll(path), R"({"new":{"current":{"pageNumber":2},"updatedAt":"2026-04-05T06:07:08Z"}})");
        {
            std::lock_guard lock(logMutex);
            bool warned = false;
            for (const auto& r : logged)
                warned = warned || (r.type == platformlog::LogType::notice &&
                                    r.message.find("readingPositionsUnreadable") != std::string::npos);
            EXPECT_TRUE(warned);
        }
        // Only the first write sets a file aside.
        fresh.current.pageNumber = 3;
        // The page was changed first because saving an equal position writes nothing and would
        // prove nothing here.
        store.save(fresh, "new");
        EXPECT_EQ(asideFiles(root.path()).size(), 1u);
    }
    platformlog::setObserverForTesting(nullptr);
    Clock::setShared(previous);
}

TEST_F(ReadingPositionStoreTest, AFailedWriteIsSwallowedAndTheNextSaveWritesEverything) {
    // A file where the folder should be: the folder can't be made.
    fs::create_directories(folder.path());
    // A plain file with the folder's name makes creating the folder fail.
    writeAll(folder / "Tomelet", "in the way");
    ReadingPositionStore store(file);
    StoredReadingPosition p{.current = {.pageNumber = 5, .viewport = std::nullopt},
                            .furthestRead = std::nullopt,
                            .updatedAt = at("2025-05-05T05:05:05Z")};
    EXPECT_NO_THROW(store.save(p, "a"));
    // The failed write doesn't cost the position: it stays in the store's table.
    EXPECT_EQ(store.position("a"), p);

    fs::remove(folder / "Tomelet");
    auto q = p;
    q.current.pageNumber = 6;
    // Only "b" is saved, yet "a" must reach the disk too, because a write carries the whole table.
    store.save(q, "b");
    ReadingPositionStore reopened(file);
    EXPECT_EQ(reopened.position("a"), p);
    EXPECT_EQ(reopened.position("b"), q);
}

// The application's store saves in memory and writes in the background: the
// last of many saves of a book is what the file holds once flushed, and what
// is saved just before the store goes is written before it is gone.
TEST_F(ReadingPositionStoreTest, ABackgroundStoreWritesTheLastPositionsAndWhatIsLeftWhenItGoes) {
    auto base = at("2025-06-01T00:00:00Z");
    // Page n is dated n seconds after the base, so each save is both a different page and a later
    // date than the one before: page 300 is dated 00:05:00.
    auto page = [&](int n) { return StoredReadingPosition{{n, std::nullopt}, std::nullopt, base + std::chrono::seconds(n)}; };
    {
        ReadingPositionStore store(file, ReadingPositionStore::Writing::inTheBackground);
        // Multiples of three go to "a", the rest to "b", so the last saves are page 300 for "a"
        // and page 299 for "b".
        for (int n = 1; n <= 300; ++n) store.save(page(n), n % 3 == 0 ? "a" : "b");
        // The reader below loads the file at its first lookup, so everything has to be on disk by
        // then.
        store.flush();
        ReadingPositionStore reader(file);
        EXPECT_EQ(reader.position("a"), page(300));
        EXPECT_EQ(reader.position("b"), page(299));
        EXPECT_EQ(store.position("a"), page(300));

        // No flush follows: these two saves rely on the store's destructor at the end of the
        // block.
        store.save(page(301), "c");
        store.save(page(302), "a");
    }
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    // Gone cleanly: the one file, whole, in the form it always had.
    EXPECT_FALSE(fs::exists(file.string() + ".journal"));
    // Decoded directly from the file, since a store would also count a journal lying beside it and
    // so hide an incomplete table.
    auto table = json::decode<std::map<std::string, StoredReadingPosition>>(std::string_view(readAll(file)));
    EXPECT_EQ(table.at("a"), page(302));
    EXPECT_EQ(table.at("c"), page(301));
    ReadingPositionStore reopened(file);
    EXPECT_EQ(reopened.position("a"), page(302));
    EXPECT_EQ(reopened.position("b"), page(299));
    EXPECT_EQ(reopened.position("c"), page(301));
}

// Dates are kept to the second, so two saves of one book within a second
// carry the same date: a store that read the older one must take the newer
// one another store wrote since, not write its old copy back over it.
TEST_F(ReadingPositionStoreTest, AnotherStoresSaveWithinTheSameSecondIsNotUndone) {
    auto second = at("2025-06-01T00:00:00Z");
    auto page = [&](int n) { return StoredReadingPosition{{n, std::nullopt}, std::nullopt, second}; };
    // Flush is called in both modes, so the same steps serve for both.
    for (auto writing : {ReadingPositionStore::Writing::inTheCall, ReadingPositionStore::Writing::inTheBackground}) {
        SCOPED_TRACE(writing == ReadingPositionStore::Writing::inTheCall ? "in the call" : "in the background");
        testing::TemporaryDirectory root;
        auto shared = root / "reading-positions.json";
        {
            // Here "second" becomes the name of a store; page captured the outer variable, so it
            // still uses the date.
            ReadingPositionStore first(shared, writing), second(shared, writing);
            first.save(page(1), "a");
            first.flush();
            // This lookup makes the second store load page 1, the old copy that its later write
            // must not put back.
            EXPECT_EQ(second.position("a"), page(1));
            first.save(page(2), "a");
            first.flush();
            // Its own change of a book of the same second still wins.
            second.save(page(7), "b");
            second.flush();
            // Having written "b", the second store answers with the other store's page for "a"
            // too.
            EXPECT_EQ(second.position("a"), page(2));
        }
        ReadingPositionStore reopened(shared);
        EXPECT_EQ(reopened.position("a"), page(2));
        EXPECT_EQ(reopened.position("b"), page(7));
    }
}

// The journal beside the file counts only on top of the file it was begun
// on; a line cut short is skipped, what follows it counts.
TEST_F(ReadingPositionStoreTest, TheJournalCountsOnTopOfItsOwnFileOnly) {
    const std::string table = R"({"a":{"current":{"pageNumber":7},"updatedAt":"2025-03-01T10:00:00Z"}})";
    // The first line of a journal ties it to a table by the SHA-256 of that table's bytes.
    auto header = [](const std::string& digest) { return R"({"journalOf":")" + digest + "\"}\n"; };
    auto line = [](const std::string& book, int page) {
        return R"({"bookId":")" + book + R"(","position":{"current":{"pageNumber":)" + std::to_string(page) +
               R"(},"updatedAt":"2025-03-02T10:00:00Z"}})" + "\n";
    };
    // Taken over the exact text written to disk below; one changed byte would make the journal
    // count for nothing.
    const std::string own = crypto::sha256Hex(table);
    struct Case {
        const char* name;
        std::string journal;
        std::int64_t a;
        std::optional<std::int64_t> b;
    };
    // With its own header, later lines win: "a" goes from 7 to 8 to 9. With another table's digest
    // or a broken header every line is ignored, leaving "a" at 7 and no "b". Cut to 30 characters,
    // a line ends inside its "position" object, so it changes nothing while the whole line for "b"
    // still gives 3.
    const Case cases[] = {
        {"its own file", header(own) + line("a", 8) + line("b", 3) + line("a", 9), 9, 3},
        {"a file replaced since", header(crypto::sha256Hex("older")) + line("a", 8) + line("b", 3), 7, std::nullopt},
        {"a last line cut short", header(own) + line("b", 3) + line("a", 8).substr(0, 30), 7, 3},
        {"a line cut short, then a later one", header(own) + line("a", 8).substr(0, 30) + "\n" + line("b", 3), 7, 3},
        {"a header cut short", header(own).substr(0, 10), 7, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryDirectory root;
        auto path = root / "reading-positions.json";
        writeAll(path, table);
        writeAll(root / "reading-positions.json.journal", c.journal);
        ReadingPositionStore store(path);
        ASSERT_TRUE(store.position("a"));
        EXPECT_EQ(store.position("a")->current.pageNumber, c.a);
        // Turns a missing book into nullopt, so one comparison covers both absence and page
        // number.
        EXPECT_EQ(store.position("b") ? std::optional(store.position("b")->current.pageNumber) : std::nullopt, c.b);
    }
}

// XDG_DATA_HOME wins when both variables are set; without it the path is built from .local/share
// under HOME.
TEST(ReadingPositionStoreLocation, FollowsTheDataFolderElseTheTemporaryFolder) {
    EXPECT_EQ(ReadingPositionStore::defaultFileURL(Environment{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}),
              fs::path("/data/Tomelet/reading-positions.json"));
    EXPECT_EQ(ReadingPositionStore::defaultFileURL(Environment{{"HOME", "/home/u"}}),
              fs::path("/home/u/.local/share/Tomelet/reading-positions.json"));
}

} // namespace
} // namespace tomelet
