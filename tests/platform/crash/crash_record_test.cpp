// Reading crash records back and reading the reporting address.
#include "platform/crash/crash_dsn.h"
#include "platform/crash/crash_record.h"

#include <gtest/gtest.h>

namespace tomelet::crash {
namespace {

TEST(CrashRecordTest, ReadsWhatTheHandlerWritesAndToleratesDamage) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::string type;
        std::optional<std::int64_t> time;
        std::size_t frames;
        std::optional<std::string> what;
    };
    std::string head = "tomelet-crash-record 1\n";
    std::string manyFrames = head + "type SIGBUS\n";
    for (int i = 0; i < 70; ++i) manyFrames += "frame libx.so 0x" + std::to_string(i + 10) + "\n";
    const Case cases[] = {
        {"complete", head + "type SIGSEGV\nversion 1.2\ntime 1766040000\nframe tomelet 0x1f\nframe libc.so.6 0xa0\n",
         true, "SIGSEGV", 1766040000, 2, std::nullopt},
        {"what of an exception", head + "type std::terminate\nwhat boom here\n", true, "std::terminate", std::nullopt,
         0, "boom here"},
        {"unreadable time", head + "type SIGABRT\ntime yesterday\n", true, "SIGABRT", std::nullopt, 0, std::nullopt},
        {"bad frames left out", head + "type SIGILL\nframe nooffset\nframe a.so 0xZZ\nframe b.so 0x10\n", true,
         "SIGILL", std::nullopt, 1, std::nullopt},
        {"frames capped at 64", manyFrames, true, "SIGBUS", std::nullopt, 64, std::nullopt},
        {"no final newline", head + "type SIGFPE", true, "SIGFPE", std::nullopt, 0, std::nullopt},
        {"no type", head + "version 1\n", false, "", std::nullopt, 0, std::nullopt},
        {"not a record", "type SIGSEGV\n", false, "", std::nullopt, 0, std::nullopt},
        {"empty", "", false, "", std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = parseCrashRecord(c.text);
        ASSERT_EQ(record.has_value(), c.valid);
        if (!record) continue;
        EXPECT_EQ(record->type, c.type);
        EXPECT_EQ(record->time, c.time);
        EXPECT_EQ(record->frames.size(), c.frames);
        EXPECT_EQ(record->what, c.what);
    }
}

TEST(CrashRecordTest, InvalidUTF8IsRepairedAndTheRecordRoundTrips) {
    std::string text = "tomelet-crash-record 1\ntype SIGSEGV\nwhat caf\xC3(\xFF\nframe lib\xFE.so 0x20\n";
    auto record = parseCrashRecord(text);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->what);
    EXPECT_EQ(record->what->find('\xFF'), std::string::npos);
    EXPECT_NE(record->what->find("caf"), std::string::npos);
    ASSERT_EQ(record->frames.size(), 1u);
    EXPECT_EQ(record->frames[0].offset, 0x20u);

    CrashRecord written{"std::terminate", "two\nlines", "1.0", 12, {{"tomelet", 0xabc}}};
    auto back = parseCrashRecord(formatCrashRecord(written));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->what, "two lines");
    EXPECT_EQ(back->time, 12);
    EXPECT_EQ(back->frames, written.frames);
}

TEST(CrashDSNTest, EnvelopeAddressAndKey) {
    struct Case {
        const char* dsn;
        std::optional<std::string> url;
        std::string key;
    };
    const Case cases[] = {
        {"https://abc123@o1.ingest.example.io/4506", "https://o1.ingest.example.io/api/4506/envelope/", "abc123"},
        {"https://abc:secret@host.example:8443/base/path/7/", "https://host.example:8443/base/path/api/7/envelope/",
         "abc"},
        {"http://k@127.0.0.1:5000/42", "http://127.0.0.1:5000/api/42/envelope/", "k"},
        {"https://host.example/42", std::nullopt, ""},      // no key
        {"https://k@host.example/", std::nullopt, ""},      // no project
        {"https://k@host.example/abc", std::nullopt, ""},   // project not a number
        {"ftp://k@host.example/42", std::nullopt, ""},
        {"https://k@host.example/42?x=1", std::nullopt, ""},
        {"not a url", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        auto dsn = CrashDSN::parse(c.dsn);
        ASSERT_EQ(dsn.has_value(), c.url.has_value());
        if (!dsn) continue;
        EXPECT_EQ(dsn->envelopeURL, *c.url);
        EXPECT_EQ(dsn->publicKey, c.key);
        EXPECT_EQ(dsn->authHeader("tomelet/1"), "Sentry sentry_version=7, sentry_client=tomelet/1, sentry_key=" + c.key);
    }
}

} // namespace
} // namespace tomelet::crash
