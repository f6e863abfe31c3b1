// Looking words up in a real local dictionary server: a loopback fake speaking
// the protocol, one that never answers, none at all, and dictd itself when it
// is installed.
#include "fake_dict_server.h"
#include "platform/dictionary/dictionary_lookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tomelet {
namespace {

using testing::FakeDictServer;
using Status = DictionaryLookupResult::Status;

// A port nothing listens on: bound, then closed again.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(DictionaryLookup, DefinitionsComeBackWithTheirDictionaries) {
    FakeDictServer server;
    server.define("本", {{"fd-jpn-eng", "Japanese-English FreeDict Dictionary", "本 [ほん]\nbook\n.dotted line"},
                         {"jmdict", "JMdict", "origin; source"}});
    const auto result = DictionaryLookup(server.port()).define("本");
    ASSERT_EQ(result.status, Status::found);
    ASSERT_EQ(result.definitions.size(), 2u);
    EXPECT_EQ(result.definitions[0],
              (DictionaryDefinition{"fd-jpn-eng", "Japanese-English FreeDict Dictionary", "本 [ほん]\nbook\n.dotted line"}));
    EXPECT_EQ(result.definitions[1].text, "origin; source");
    // Every database is asked, and the session ends politely.
    // (The server reads the closing command after the client has returned.)
    auto commands = server.commands();
    for (int i = 0; i < 200 && commands.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        commands = server.commands();
    }
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "DEFINE * \"本\"");
    EXPECT_EQ(commands.back(), "QUIT");
}

TEST(DictionaryLookup, WordsAreOneQuotedArgumentWhateverTheyHold) {
    struct Case {
        std::string word;
        std::string argument;
    };
    for (const auto& c : std::vector<Case>{
             {"book", "\"book\""},
             {"say \"hi\"", "\"say \\\"hi\\\"\""},
             {"a\\b", "\"a\\\\b\""},
             // A line break can't start a second command.
             {"one\r\nQUIT\r\ntwo", "\"one  QUIT  two\""},
             {"  padded\t", "\"padded\""},
             // Broken UTF-8 goes as it is, never read past its end.
             {"\xff\xfe\xC3", "\"\xff\xfe\xC3\""},
         }) {
        EXPECT_EQ(DictionaryLookup::quotedArgument(c.word), c.argument) << c.word;
    }
    // A passage far longer than a protocol line is cut to whole characters.
    std::string passage;
    for (int i = 0; i < 2000; ++i) passage += i % 50 == 0 ? "\"" : "本";
    const auto cut = DictionaryLookup::quotedArgument(passage);
    EXPECT_LE(cut.size(), DictionaryLookup::kMaximumArgumentBytes);
    EXPECT_GT(cut.size(), DictionaryLookup::kMaximumArgumentBytes - 8);
    EXPECT_EQ(cut.back(), '"');
    EXPECT_TRUE(cut.ends_with("本\"") || cut.ends_with("\\\"\""));
    FakeDictServer server;
    server.define("one  QUIT  two", {{"db", "DB", "found"}});
    const auto result = DictionaryLookup(server.port()).define("one\r\nQUIT\r\ntwo");
    EXPECT_EQ(result.status, Status::found);
    EXPECT_EQ(server.commands().front(), "DEFINE * \"one  QUIT  two\"");
    EXPECT_EQ(DictionaryLookup(server.port()).define(passage).status, Status::noMatch);
}

TEST(DictionaryLookup, NoMatchNoServerAndASilentOneAreToldApart) {
    FakeDictServer answering;
    EXPECT_EQ(DictionaryLookup(answering.port()).define("unknown").status, Status::noMatch);
    // A blank word asks nothing.
    EXPECT_EQ(DictionaryLookup(answering.port()).define(" \n ").status, Status::noMatch);

    // Told at once, not at the limit: given an hour, an answer at all says so
    // whatever the machine's speed.
    constexpr auto never = std::chrono::hours(1);
    EXPECT_EQ(DictionaryLookup(closedPort(), never).define("本").status, Status::unavailable);
    FakeDictServer closing(FakeDictServer::Behaviour::closeAtOnce);
    EXPECT_EQ(DictionaryLookup(closing.port(), never).define("本").status, Status::unavailable);

    // One that talks without end is cut off.
    FakeDictServer flooding(FakeDictServer::Behaviour::flood);
    EXPECT_EQ(DictionaryLookup(flooding.port()).define("本").status, Status::unavailable);

    // A server that never answers is given up on at the limit.
    FakeDictServer silent(FakeDictServer::Behaviour::silent);
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_EQ(DictionaryLookup(silent.port(), std::chrono::milliseconds(300)).define("本").status,
              Status::unavailable);
    const auto took = std::chrono::steady_clock::now() - waited;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(2));
}

// dictd from Debian, when this machine has it running on its own port.
TEST(DictionaryLookup, RealDictdWhenInstalled) {
    const auto result = DictionaryLookup().define("ほん");
    if (result.status == Status::unavailable) GTEST_SKIP() << "no dictionary server on 127.0.0.1:2628";
    // dict-freedict-jpn-eng has kana headwords.
    ASSERT_EQ(result.status, Status::found);
    bool book = false;
    for (const auto& d : result.definitions) book = book || d.text.find("book") != std::string::npos;
    EXPECT_TRUE(book);
    EXPECT_EQ(DictionaryLookup().define("zzzzqqqq").status, Status::noMatch);
}

} // namespace
} // namespace tomelet
