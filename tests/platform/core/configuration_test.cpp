/*
 * Checks how a configuration value is looked up and read as a number or flag, how the settings
 * file copes with damage, failed writes and other writers, where storage folders lie, and how
 * interface text is translated. The settings tests work in a temporary folder, and several open a
 * second Settings object over the same file to see what reached the disk rather than memory.
 * Environments are passed in as objects, so the lookups don't depend on the machine's own
 * variables. The localization tests change the string table directory and interface language
 * through free functions, so each sets both before its first lookup.
 */
#include "platform/core/configuration.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/storage_paths.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <optional>
#include <utility>
#include <vector>

namespace tomelet {
namespace {

TEST(ConfigurationTest, PrecedenceEnvironmentInfoSettingsDefault) {
    testing::TemporaryDirectory dir;
    auto settings = std::make_shared<Settings>(dir / "settings.json");
    auto info = std::make_shared<InfoDictionary>(nlohmann::json{{"TomeletAPIURL", "http://info"}});
    // One setting under its three names, in the order they are consulted: environment variable,
    // info dictionary entry, settings key.
    const ConfigKey key{"TOMELET_API_URL", "TomeletAPIURL", "api.url"};

    Configuration none(Environment::empty(), std::make_shared<InfoDictionary>(nlohmann::json::object()), settings);
    EXPECT_FALSE(none.string(key));
    // The configuration shares this settings object, so a value stored after it was built must
    // show up in its next lookup.
    settings->set("api.url", "http://settings");
    EXPECT_EQ(*none.string(key), "http://settings");
    // The settings still hold their own value here, which is what makes this a test of precedence.
    Configuration withInfo(Environment::empty(), info, settings);
    EXPECT_EQ(*withInfo.string(key), "http://info");
    // A present variable wins even when empty.
    Configuration withEnv(Environment({{"TOMELET_API_URL", ""}}), info, settings);
    EXPECT_EQ(*withEnv.string(key), "");
}

TEST(ConfigurationTest, NumbersAndFlags) {
    // Only the environment can supply a value here: the info dictionary and the settings are both
    // null, and lookups have to cope with that.
    auto cfg = [](std::string v) {
        return Configuration(Environment({{"N", v}}), nullptr, nullptr);
    };
    const ConfigKey n{"N"};
    // The arguments after the key are the fallback, the lowest and the highest value. Surrounding
    // white space is dropped before the number is read.
    EXPECT_EQ(cfg(" 12 \n").integer(n, 4, 1, 64), 12);
    EXPECT_EQ(cfg("4.0").integer(n, 4, 1, 64), 4);
    EXPECT_EQ(cfg("abc").integer(n, 5, 1, 64), 5);
    // Twenty digits don't fit in 64 bits. Such text counts as unreadable and gives the fallback 5,
    // not the upper bound 64.
    EXPECT_EQ(cfg("99999999999999999999").integer(n, 5, 1, 64), 5);
    // A number that can be read but lies out of range is moved to the nearer bound, so 1000
    // becomes 64 and -3 becomes 1; the fallback 5 plays no part.
    EXPECT_EQ(cfg("1000").integer(n, 5, 1, 64), 64);
    EXPECT_EQ(cfg("-3").integer(n, 5, 1, 64), 1);
    EXPECT_TRUE(cfg("1").flag(n));
    // Flags are compared without trimming, unlike integers: the same leading space that integer()
    // accepts turns the flag off.
    EXPECT_FALSE(cfg(" 1").flag(n));
    EXPECT_FALSE(cfg("true").flag(n));
    // The parser itself takes neither a second sign nor a leading space, so the trimming seen
    // above has to happen in integer() before the text gets here.
    EXPECT_FALSE(parseDecimalInteger("+-1"));
    EXPECT_FALSE(parseDecimalInteger(" 1"));
}

TEST(ConfigurationTest, SettingsFileIsSharedBetweenInstancesAndSurvivesDamage) {
    testing::TemporaryDirectory dir;
    Settings a(dir / "cfg" / "settings.json");
    // Nothing has made the "cfg" folder yet, so the first write has to create it along with the
    // file.
    a.set("k", 3);
    Settings b(dir / "cfg" / "settings.json");
    EXPECT_EQ(b.integer("k"), 3);
    files::writeFileAtomically(dir / "cfg" / "settings.json", "{broken");
    // Opening a file that isn't valid JSON must not throw; the key simply has no value.
    Settings c(dir / "cfg" / "settings.json");
    EXPECT_FALSE(c.value("k"));
}

// A file nested past the JSON bound is damaged like any other: it reads as
// empty settings, the first write keeps it aside, and nothing on the way
// (copy, clean-up, dump) recurses through its levels.
TEST(ConfigurationTest, SettingsFilesTooDeepOrDamagedAreSetAsideAtTheFirstWrite) {
    // The outer object counts as one level and the arrays make up the rest: nested(3) gives
    // {"a":"keep","x":[[]]}. The brackets balance, so depth is the only thing that can make the
    // text unacceptable.
    auto nested = [](int levels) {
        return R"({"a":"keep","x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    struct Case {
        const char* what;
        std::string text;
        // True if the text loads as settings, so that "a" survives the write and no copy is set
        // aside.
        bool kept;
    };
    // 512 levels is the deepest that loads and 513 the first that doesn't, which pins the bound
    // from both sides. The last row is valid JSON, but an array at the top can't hold keys.
    const std::vector<Case> cases{
        {"100,000 levels", nested(100000), false},
        {"513 levels", nested(513), false},
        {"512 levels", nested(512), true},
        {"invalid JSON", R"({"a":"keep",)", false},
        {"not an object", R"(["a"])", false},
    };
    for (const auto& c : cases) {
        testing::TemporaryDirectory dir;
        const auto file = dir / "settings.json";
        files::writeFileAtomically(file, c.text);
        Settings settings(file);
        EXPECT_EQ(settings.string("a").has_value(), c.kept) << c.what;
        // For a damaged file this is the moment the old text is moved aside; for a good one it
        // must merge "b" with what was there.
        settings.set("b", 1);
        // A new object reads the result from disk, so the checks below don't rest on what the
        // writer remembers.
        Settings again(file);
        EXPECT_EQ(again.integer("b"), 1) << c.what;
        EXPECT_EQ(again.string("a").has_value(), c.kept) << c.what;
        EXPECT_EQ(again.value("x").has_value(), c.kept) << c.what;
        // += extends the file name to settings.json.damaged, where / would have named an entry
        // inside a folder.
        auto aside = file;
        aside += ".damaged";
        if (c.kept) {
            EXPECT_FALSE(std::filesystem::exists(aside)) << c.what;
        } else {
            EXPECT_EQ(files::readFile(aside), c.text) << c.what;
        }
    }
}

TEST(ConfigurationTest, SettingsAnnounceTheirOwnWritesAndStillReadOtherWriters) {
    testing::TemporaryDirectory dir;
    const auto file = dir / "settings.json";
    Settings settings(file);
    // The optional lets a removal be recorded too: its notice finds no value under the key and
    // stores nullopt.
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> seen;
    // The handler calls back into the same object, so a notice has to go out after the new state
    // is in place and without holding a lock that integer() would need.
    auto observer = settings.changed.connect([&](const std::string& key) {
        // The new state is readable from inside the notice.
        seen.emplace_back(key, settings.integer(key));
    });
    settings.set("TomeletReaderBookDisplay.b1", 1);
    settings.set("TomeletReaderBookDisplay.b1", 2);
    settings.remove("TomeletReaderBookDisplay.b1");
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> expected{
        {"TomeletReaderBookDisplay.b1", 1}, {"TomeletReaderBookDisplay.b1", 2}, {"TomeletReaderBookDisplay.b1", std::nullopt}};
    EXPECT_EQ(seen, expected);

    // A second object over the same file writes without announcing to the
    // first one's observers; the first still reads the new value.
    Settings other(file);
    other.set("k", 7);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(settings.integer("k"), 7);

    observer.disconnect();
    // The write itself still happens after the observer is gone; only the notice is missing, so
    // the count stays at three.
    settings.set("k", 8);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ConfigurationTest, SettingsStoreIllFormedTextAsReplacementCharactersAndStayUsable) {
    testing::TemporaryDirectory dir;
    Settings settings(dir / "settings.json");
    settings.set("before", "ok");
    // A lone E9 byte followed by a full stop is not valid UTF-8, and the JSON library by default
    // throws when asked to write such text. The bytes have to be replaced before or during the
    // dump, in keys as well as in values.
    EXPECT_NO_THROW(settings.set("lastImport", "caf\xE9.pdf"));
    EXPECT_NO_THROW(settings.set("caf\xE9", true));
    settings.set("after", 2);
    Settings fresh(dir / "settings.json");
    // The object that wrote and one that reads the file afresh must agree, so the replaced text is
    // what both return.
    for (const Settings* s : {&settings, &fresh}) {
        EXPECT_EQ(s->string("before"), "ok");
        // EF BF BD is U+FFFD in UTF-8: one replacement character for the one bad byte, with the
        // rest of the name untouched.
        EXPECT_EQ(s->string("lastImport"), "caf\xEF\xBF\xBD.pdf");
        EXPECT_EQ(s->boolean("caf\xEF\xBF\xBD"), true);
        EXPECT_EQ(s->integer("after"), 2);
    }
}

TEST(ConfigurationTest, AFailedSettingsWriteChangesNeitherMemoryNorFile) {
    testing::TemporaryDirectory dir;
    const auto file = dir / "cfg" / "settings.json";
    Settings settings(file);
    // This write creates the folder and the file while there is still room, so the failures below
    // concern only the new content.
    settings.set("kept", 1);
    const auto before = files::readFile(file);
    {
        // No file may grow past a few bytes (a full disk, as far as the
        // writer can tell; folder modes don't stop a test run as root).
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error code that can become a FileError.
        auto* previous = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops. The hard limit stays as it was, because an unprivileged
        // process could not raise it again afterwards.
        rlimit tiny{2, old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        // EXPECT rather than ASSERT matters here: an early return would skip the lines that
        // restore the limit and the signal handler, and later tests would run under them.
        EXPECT_THROW(settings.set("lost", 2), FileError);
        EXPECT_THROW(settings.remove("kept"), FileError);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, previous);
    }
    // Neither failed change may show in memory: the new key is absent and the key whose removal
    // failed still has its value.
    EXPECT_FALSE(settings.value("lost"));
    EXPECT_EQ(settings.integer("kept"), 1);
    EXPECT_EQ(files::readFile(file), before);
}

// Japanese only for a locale that names it: "C.UTF-8" and "POSIX" name no
// language at all, and a reader on a German desktop reads English sooner.
TEST(ConfigurationTest, OnlyAJapaneseLocaleSelectsJapanese) {
    const auto ja = InterfaceLanguage::japanese;
    const auto en = InterfaceLanguage::english;
    // LC_ALL outranks LC_MESSAGES, which outranks LANG, as the last two rows show. "jam_JM" shows
    // that the whole language part is compared, since its first two letters alone would pass for
    // Japanese.
    const std::pair<Environment, InterfaceLanguage> rows[] = {
        {Environment{{"LANG", "ja_JP.UTF-8"}}, ja},
        {Environment{{"LANG", "ja"}}, ja},
        {Environment{{"LANG", "ja_JP.eucJP@x"}}, ja},
        {Environment{{"LANG", "C.UTF-8"}}, en},
        {Environment{{"LANG", "C"}}, en},
        {Environment{{"LANG", "POSIX"}}, en},
        {Environment{{"LANG", "en_US.UTF-8"}}, en},
        {Environment{{"LANG", "de_DE.UTF-8"}}, en},
        {Environment{{"LANG", "jam_JM"}}, en},
        {Environment::empty(), en},
        {Environment{{"LANG", ""}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, ja},
        {Environment{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, en},
        {Environment{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, ja},
    };
    for (const auto& [env, expected] : rows) {
        // Shows the row's LANG value with a failure, since every row fails on the same source
        // line.
        SCOPED_TRACE(env.get("LANG").value_or("(unset)"));
        EXPECT_EQ(interfaceLanguageOfLocale(env), expected);
    }
}

TEST(StorageTest, RootsFollowXDGWithHomeFallback) {
    Environment env({{"HOME", "/home/u"}});
    EXPECT_EQ(storage::applicationSupportDirectory(env), "/home/u/.local/share/Tomelet");
    EXPECT_EQ(storage::cachesDirectory(env), "/home/u/.cache/Tomelet");
    // The XDG convention accepts absolute paths only. So /d is used for data, while the relative
    // cache path is ignored in favour of the folder under HOME.
    Environment xdg({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "relative"}});
    EXPECT_EQ(storage::applicationSupportDirectory(xdg), "/d/Tomelet");
    EXPECT_EQ(storage::cachesDirectory(xdg), "/home/u/.cache/Tomelet");
}

TEST(StorageTest, WorkFolderIsPrivateAndRemoved) {
    // Declared outside the block so that the path can still be checked once the folder object is
    // gone.
    std::filesystem::path kept;
    {
        files::WorkFolder folder("docling");
        kept = folder.path();
        EXPECT_NE(kept.filename().string().find("tomelet-docling-"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        // The mask removes the file type bits that stat puts into the same field.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The write creates the missing parent "a", so the clean-up at the end of the block has to
        // remove a tree and not just an empty folder.
        files::writeFileAtomically(kept / "a" / "b.txt", "x");
        EXPECT_EQ(files::readFile(kept / "a" / "b.txt"), "x");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_THROW(files::readFile(kept / "missing"), FileError);
}

TEST(StorageTest, AdoptedWorkFoldersAndExecutableFiles) {
    testing::TemporaryDirectory dir;
    const auto made = dir / "made";
    files::createDirectories(made / "inner", std::filesystem::perms(0700));
    { auto folder = files::WorkFolder::adopt(made); }
    EXPECT_FALSE(std::filesystem::exists(made));
    files::createDirectories(made, std::filesystem::perms(0700));
    {
        // Adopting makes the object responsible for deleting the folder. release() hands back the
        // path and ends that duty, so the folder outlives the block, unlike the one adopted above.
        auto folder = files::WorkFolder::adopt(made);
        EXPECT_EQ(folder.release(), made);
    }
    EXPECT_TRUE(std::filesystem::exists(made));
    { auto nothing = files::WorkFolder::adopt({}); }

    files::writeFileAtomically(dir / "program", "#!/bin/sh\n", std::filesystem::perms(0755));
    files::writeFileAtomically(dir / "data", "x", std::filesystem::perms(0644));
    std::filesystem::create_symlink(dir / "program", dir / "link");
    EXPECT_TRUE(files::isExecutableFile(dir / "program"));
    // A link is judged by the file it points to.
    EXPECT_TRUE(files::isExecutableFile(dir / "link"));
    EXPECT_FALSE(files::isExecutableFile(dir / "data"));
    EXPECT_FALSE(files::isExecutableFile(made)); // a folder is searchable, not a program
    EXPECT_FALSE(files::isExecutableFile(dir / "missing"));
    EXPECT_FALSE(files::isExecutableFile({}));
}

TEST(LocalizationTest, LookupAndPlaceholders) {
    testing::TemporaryDirectory dir;
    // The table lies in a folder named after the language, and its keys are the Japanese source
    // texts themselves.
    files::writeFileAtomically(dir / "en" / "test.json", R"({"%lldページ目を画像化できませんでした。": "Could not render page %lld.",
        "順番 %@ と %lld": "order %2$lld then %1$@"})");
    setStringTableDirectory(dir.path());
    setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(localizedFormat("%lldページ目を画像化できませんでした。", {std::int64_t{3}}), "Could not render page 3.");
    // Arguments come in the order of the Japanese text. The translation picks them by number, so
    // %2$lld takes 2 and %1$@ takes "a", although they appear the other way round.
    EXPECT_EQ(localizedFormat("順番 %@ と %lld", {std::string("a"), std::int64_t{2}}), "order 2 then a");
    // A text without an entry in the table comes back as it is.
    EXPECT_EQ(localized("未翻訳"), "未翻訳");
    // The test writes no table for Japanese: the key already is the Japanese text, and only its
    // placeholders need filling.
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(localizedFormat("%lldページ目を画像化できませんでした。", {std::int64_t{3}}), "3ページ目を画像化できませんでした。");
    // A doubled percent sign prints one and uses up no argument, so "x" goes to %@.
    EXPECT_EQ(formatPlaceholders("100%% %@", {std::string("x")}), "100% x");
}

// One Japanese text, two English meanings: a count looks up its own key,
// singular and plural apart; the same text elsewhere keeps its translation.
TEST(LocalizationTest, CountsHaveKeysOfTheirOwnWithSingularAndPlural) {
    testing::TemporaryDirectory dir;
    // A count's key is its context, "::" and the text. Its value may hold two forms split by a
    // bar, singular first.
    files::writeFileAtomically(dir / "en" / "test.json", R"({"%lldページ": "page %lld",
        "page count::%lldページ": "%lld page|%lld pages", "bare::%lld件": "%lld items"})");
    setStringTableDirectory(dir.path());
    setInterfaceLanguage(InterfaceLanguage::english);
    // The key "page count::%lldページ" gives "%lld page|%lld pages"; 8 takes the second form, and so
    // does 0 below, while 1 takes the first.
    EXPECT_EQ(localizedCount("%lldページ", "page count", 8), "8 pages");
    EXPECT_EQ(localizedCount("%lldページ", "page count", 1), "1 page");
    EXPECT_EQ(localizedCount("%lldページ", "page count", 0), "0 pages");
    EXPECT_EQ(localizedFormat("%lldページ", {std::int64_t{8}}), "page 8");  // the ordinal, unchanged
    EXPECT_EQ(localizedCount("%lld件", "bare", 1), "1 items");              // one form for both
    EXPECT_EQ(localizedCount("%lld冊", "missing", 3), "3冊");               // untranslated: the Japanese
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(localizedCount("%lldページ", "page count", 8), "8ページ");
    EXPECT_EQ(localizedCount("%lldページ", "page count", 1), "1ページ");
}

} // namespace
} // namespace tomelet
