// The note that a large stored file was found whole: believed only for the
// very version of the file it names, only whole, and only when it was
// written after that version's last change.
#include "platform/core/checked_file_note.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

timespec at(time_t seconds, long nanoseconds) { return timespec{seconds, nanoseconds}; }

// Waits until the file system's clock, as a new file's modification time
// tells it, has moved past the file's last change: a note written then is
// of a later tick whatever the clock's grain.
void waitForTheFileClockToPass(const fs::path& file) {
    struct stat changed {};
    ASSERT_EQ(::stat(file.c_str(), &changed), 0);
    const fs::path probe = file.parent_path() / "clock-probe";
    for (;;) {
        files::writeFileAtomically(probe, "");
        struct stat now {};
        ASSERT_EQ(::stat(probe.c_str(), &now), 0);
        if (files::stampPredatesNote(changed.st_mtim, changed.st_ctim, now.st_mtim)) break;
    }
    fs::remove(probe);
}

TEST(CheckedFileNote, AStampPredatesANoteOnlyWhenBothItsTimesComeStrictlyBefore) {
    struct Case {
        const char* what;
        timespec modified, changed, noted;
        bool predates;
    };
    const Case cases[] = {
        {"both a second before", at(100, 0), at(100, 0), at(101, 0), true},
        {"both a nanosecond before", at(100, 5), at(100, 5), at(100, 6), true},
        {"changed in the note's very tick", at(100, 0), at(101, 0), at(101, 0), false},
        {"modified in the note's very tick", at(101, 0), at(100, 0), at(101, 0), false},
        {"changed after the note", at(100, 0), at(102, 0), at(101, 0), false},
        {"modified later than the note (a clock set back)", at(103, 0), at(100, 0), at(101, 0), false},
        {"a later second, fewer nanoseconds", at(100, 999'999'999), at(100, 999'999'999), at(101, 0), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::stampPredatesNote(c.modified, c.changed, c.noted), c.predates) << c.what;
}

TEST(CheckedFileNote, OnlyAWholeNoteOfThisVersionWrittenAfterItIsBelieved) {
    testing::TemporaryDirectory folder;
    const fs::path file = folder.path() / "document.json";
    files::writeFileAtomically(file, "{\"schema_name\":\"DoclingDocument\"}");
    const std::string digest(64, 'a');
    waitForTheFileClockToPass(file);
    const auto stamp = files::fileStamp(file);
    ASSERT_TRUE(stamp);
    files::noteChecked(file, digest, *stamp);
    const fs::path note = files::checkedNoteFile(file);
    ASSERT_TRUE(fs::exists(note));
    EXPECT_EQ(fs::status(note).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_TRUE(files::noteSaysChecked(file, digest, *stamp));
    EXPECT_FALSE(files::noteSaysChecked(file, std::string(64, 'b'), *stamp));
    EXPECT_FALSE(files::noteSaysChecked(file, digest, *stamp + "1"));

    // Notes cut short or run on, as a writer that isn't this one could leave
    // them: none vouches for the file.
    const std::string whole = files::readFile(note);
    for (const std::string& torn : {std::string(), whole.substr(0, digest.size()), whole.substr(0, digest.size() + 1),
                                    whole.substr(0, whole.size() - 1), whole + "0", whole + "\n"}) {
        files::writeFileAtomically(note, torn, fs::perms(0600));
        EXPECT_FALSE(files::noteSaysChecked(file, digest, *stamp)) << '"' << torn << '"';
    }

    // A whole note of this very version, but from the tick of the file's
    // last change: a write in place later in that tick would have left the
    // stamp as it is, so the note can't tell it.
    files::writeFileAtomically(note, whole, fs::perms(0600));
    ASSERT_TRUE(files::noteSaysChecked(file, digest, *stamp));
    struct stat changed {};
    ASSERT_EQ(::stat(file.c_str(), &changed), 0);
    const timespec sameTick[2] = {changed.st_ctim, changed.st_ctim};
    ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), sameTick, 0), 0);
    EXPECT_EQ(files::fileStamp(file), stamp);
    EXPECT_FALSE(files::noteSaysChecked(file, digest, *stamp));

    // Noted afresh a tick later, it holds again.
    files::noteChecked(file, digest, *stamp);
    EXPECT_TRUE(files::noteSaysChecked(file, digest, *stamp));
}

} // namespace
} // namespace tomelet
