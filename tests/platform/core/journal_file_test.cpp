// The journal beside a whole-written file: which lines count, and what an
// append does to a journal left by a crash or by an earlier file.
#include "platform/core/journal_file.h"

#include "platform/core/error.h"
#include "platform/core/files.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// The line feed is part of the header: a journal belongs to its file only if it starts with this
// whole line.
const std::string kHeader = "{\"journalOf\":\"abc\"}\n";

TEST(JournalFileTest, LinesCountOnlyOnTopOfTheirFileAndOnlyWhenEnded) {
    struct Case {
        const char* name;
        std::string journal;
        // nullopt means the journal doesn't belong to the file. An empty list means it does but
        // holds no whole line yet.
        std::optional<std::vector<std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"just the header", kHeader, std::vector<std::string>{}},
        {"whole lines", kHeader + "a\nb\n", std::vector<std::string>{"a", "b"}},
        {"last line cut short", kHeader + "a\nb", std::vector<std::string>{"a"}},
        {"empty lines skipped", kHeader + "\na\n\n", std::vector<std::string>{"a"}},
        {"another file's journal", "{\"journalOf\":\"xyz\"}\na\n", std::nullopt},
        {"header cut short", kHeader.substr(0, 10), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = journal_file::lines(c.journal, kHeader);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        // Both sides are empty here, so there are no lines to compare.
        if (!got) continue;
        EXPECT_EQ(std::vector<std::string>(got->begin(), got->end()), *c.expected) << c.name;
    }
}

TEST(JournalFileTest, AppendStartsAnewOverAnotherFileAndCutsOffALineCutShort) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no journal yet
        std::string after;
        // True only if append had to make the file. Starting anew over an empty or foreign journal
        // reuses what is there and reports false.
        bool created;
    };
    // In the cut-short row, "b" has no line feed after it. The append drops it and writes "c"
    // straight after "a", where plain appending would have produced the false line "bc".
    const std::vector<Case> cases = {
        {"new journal", std::nullopt, kHeader + "c\n", true},
        {"empty journal", "", kHeader + "c\n", false},
        {"on top of its file", kHeader + "a\n", kHeader + "a\nc\n", false},
        // Never acknowledged, it goes: no whole line is left that wasn't written whole.
        {"last line cut short", kHeader + "a\nb", kHeader + "a\nc\n", false},
        {"left from another file", "{\"journalOf\":\"old\"}\na\n", kHeader + "c\n", false},
    };
    for (const auto& c : cases) {
        TemporaryDirectory dir;
        auto path = dir / "book.json.journal";
        if (c.before) files::writeFileAtomically(path, *c.before);
        auto appended = journal_file::append(path, kHeader, "c\n");
        // Appending and making the result durable are separate steps, and this one needs what
        // append returned.
        journal_file::makeDurable(appended, path);
        EXPECT_EQ(files::readFile(path), c.after) << c.name;
        EXPECT_EQ(appended.created, c.created) << c.name;
        // The reported identity must match the file now at the path, so that a caller can later
        // tell whether it was replaced.
        EXPECT_EQ(files::fileIdentity(path), appended.identity) << c.name;
        const auto written = files::readFile(path);  // the lines are views into it
        auto lines = journal_file::lines(written, kHeader);
        ASSERT_TRUE(lines) << c.name;
        EXPECT_EQ(lines->back(), "c") << c.name;
    }
}

TEST(JournalFileTest, AppendToAFolderThatIsMissingFailsWithAFileError) {
    TemporaryDirectory dir;
    // Unlike an atomic write, an append doesn't create missing parent folders.
    EXPECT_THROW(journal_file::append(dir / "missing" / "x.journal", kHeader, "c\n"), FileError);
}

} // namespace
} // namespace tomelet
