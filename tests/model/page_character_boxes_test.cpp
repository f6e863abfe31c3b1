// The character boxes an import sets aside on disk a page at a time: what is
// read back is bit for bit what was written, a page never set aside or a
// damaged file changes nothing, and no page's file outlives its import, even
// one that was killed.
#include "model/page_character_boxes.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

OCRLine boxedLine(std::string text, std::vector<OCRCharacter> boxes) {
    OCRLine out;
    out.text = std::move(text);
    out.confidence = 0.93;
    out.x = 0.1;
    out.y = 0.7;
    out.width = 0.8;
    out.height = 0.04;
    out.characters = std::move(boxes);
    out.writingMode = OCRWritingMode::vertical;
    return out;
}

// Equal as bits: a box's numbers may be anything a recogniser wrote, NaN too.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameBoxes(const std::vector<OCRLine>& got, const std::vector<OCRLine>& expected, const std::string& label) {
    ASSERT_EQ(got.size(), expected.size()) << label;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << label << " line " << i;
        ASSERT_EQ(got[i].characters.size(), expected[i].characters.size()) << label << " line " << i;
        for (std::size_t k = 0; k < got[i].characters.size(); ++k) {
            const auto& a = got[i].characters[k];
            const auto& b = expected[i].characters[k];
            EXPECT_EQ(a.text, b.text) << label << " line " << i << " box " << k;
            EXPECT_TRUE(sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.width, b.width) &&
                        sameBits(a.height, b.height))
                << label << " line " << i << " box " << k;
        }
    }
}

unsigned boxFileMode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

std::vector<fs::path> boxFolders(const fs::path& temporary) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temporary))
        if (entry.path().filename().string().starts_with("Tomelet-CharacterBoxes-")) out.push_back(entry.path());
    return out;
}

TEST(PageCharacterBoxesTest, ThePagesReadBackAreTheOnesWrittenBitForBit) {
    TemporaryDirectory temporary;
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct {
        const char* label;
        std::int64_t page;
        std::vector<OCRLine> lines;
    } cases[] = {
        {"a vertical column", 1,
         {boxedLine("吾輩は猫", {{"吾", 0.1, 0.9, 0.02, 0.03}, {"輩", 0.1, 0.87, 0.02, 0.03},
                            {"は", 0.1, 0.84, 0.02, 0.03}, {"猫", 0.1, 0.81, 0.02, 0.03}})}},
        {"a line without boxes beside one with", 2,
         {boxedLine("図1", {}), boxedLine("本文", {{"本", 1.0 / 3.0, 0.5, 0.1, 0.1}, {"文", 2.0 / 3.0, 0.5, 0.1, 0.1}})}},
        {"texts and numbers a recogniser may write", 3,
         {boxedLine("odd", {{"", nan, -0.0, std::numeric_limits<double>::infinity(), tiny},
                       {"\xff\xfe", -1e300, 1e-300, 0.0, -0.0},
                       {"e\xcc\x81", 0.1 + 0.2, 0.7, 0.000001, 0.5}})}},
        {"a page without lines", 4, {}},
    };

    PageCharacterBoxes boxes;
    EXPECT_EQ(boxFileMode(boxes.folder()), 0700u);
    std::vector<std::vector<OCRLine>> held;
    for (const auto& c : cases) {
        auto lines = c.lines;
        ASSERT_TRUE(boxes.setAside(c.page, lines)) << c.label;
        // Set aside, the boxes hold no memory; the lines keep all else.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].characters.empty()) << c.label;
            EXPECT_EQ(lines[i].text, c.lines[i].text) << c.label;
            EXPECT_EQ(lines[i].writingMode, c.lines[i].writingMode) << c.label;
        }
        held.push_back(std::move(lines));
    }
    EXPECT_EQ(boxes.pages(), (std::set<std::int64_t>{1, 2, 3, 4}));
    for (const auto& entry : fs::directory_iterator(boxes.folder()))
        EXPECT_EQ(boxFileMode(entry.path()), 0600u) << entry.path();

    // Read back in another order than written, and twice.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = std::size(cases); i-- > 0;) {
            auto lines = held[i];
            boxes.restore(cases[i].page, lines);
            expectSameBoxes(lines, cases[i].lines, cases[i].label);
        }
    }
    AppleOCRPage page;
    page.pageNumber = 1;
    page.lines = held[0];
    expectSameBoxes(boxes.restored(page).lines, cases[0].lines, "restored copy");
    EXPECT_TRUE(page.lines[0].characters.empty()) << "the page asked about is left as it is";
}

TEST(PageCharacterBoxesTest, APageNeverSetAsideOrADamagedFileChangesNothing) {
    TemporaryDirectory temporary;
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    PageCharacterBoxes boxes;
    const std::vector<OCRLine> original{boxedLine("猫", {{"猫", 0.1, 0.2, 0.3, 0.4}}), boxedLine("犬", {{"犬", 0.5, 0.6, 0.7, 0.8}})};

    // A page kept in memory (its folder was full, or it came from elsewhere).
    auto kept = original;
    boxes.restore(9, kept);
    expectSameBoxes(kept, original, "never set aside");

    auto aside = original;
    ASSERT_TRUE(boxes.setAside(5, aside));
    const fs::path file = boxes.folder() / "000005.boxes";
    ASSERT_TRUE(fs::exists(file));
    const std::string whole = files::readFile(file);
    const struct {
        const char* label;
        std::string bytes;       // the page's file as found
        std::size_t lineCount;   // the lines it is restored into
    } damaged[] = {
        {"lines of another count", whole, 1},
        {"cut short", whole.substr(0, whole.size() - 3), 2},
        {"cut in its count", whole.substr(0, 4), 2},
        {"with bytes after its end", whole + "x", 2},
        {"empty", "", 2},
    };
    for (const auto& c : damaged) {
        files::writeFileAtomically(file, c.bytes);
        std::vector<OCRLine> lines(aside.begin(), aside.begin() + static_cast<std::ptrdiff_t>(c.lineCount));
        const auto before = lines;
        EXPECT_THROW(boxes.restore(5, lines), FileError) << c.label;
        EXPECT_EQ(lines, before) << c.label;
    }
    // A page whose file went is an error, not a page without boxes.
    fs::remove(file);
    auto lines = aside;
    EXPECT_THROW(boxes.restore(5, lines), FileError);
}

// The work of the child the kill test starts: it sets a page aside and is
// killed before anything of it can be cleared away.
constexpr const char* kChildVariable = "TOMELET_TEST_KILLED_WITH_CHARACTER_BOXES";

TEST(PageCharacterBoxesKilledChild, Inner) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by the kill test in a child process";
    PageCharacterBoxes boxes;
    auto lines = std::vector<OCRLine>{boxedLine("猫", {{"猫", 0.1, 0.2, 0.3, 0.4}})};
    if (!boxes.setAside(1, lines)) std::_Exit(3);
    ::raise(SIGKILL);
    std::_Exit(4);
}

TEST(PageCharacterBoxesTest, NoPageOutlivesItsImportNorAKilledOneOnceSwept) {
    TemporaryDirectory temporary;
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    {
        PageCharacterBoxes boxes;
        auto lines = std::vector<OCRLine>{boxedLine("猫", {{"猫", 0.1, 0.2, 0.3, 0.4}})};
        ASSERT_TRUE(boxes.setAside(1, lines));
        ASSERT_EQ(boxFolders(temporary.path()).size(), 1u);
    }
    EXPECT_TRUE(boxFolders(temporary.path()).empty());

    {
        ScopedEnvironment child(kChildVariable, "1");
        std::string filter = "--gtest_filter=PageCharacterBoxesKilledChild.Inner";
        std::string program = fs::read_symlink("/proc/self/exe").string();
        char* argv[] = {program.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    const auto left = boxFolders(temporary.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::exists(left[0] / "000001.boxes"));
    // The next start's sweep of abandoned work folders takes the killed import's pages.
    EXPECT_EQ(files::sweepAbandonedWorkFolders(), 1u);
    EXPECT_TRUE(boxFolders(temporary.path()).empty());
}

} // namespace
} // namespace tomelet
