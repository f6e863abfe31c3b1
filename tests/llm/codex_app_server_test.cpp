/*
 * Runs the app-server client against a fake child process and checks both sides of the
 * conversation. Each test hands start() a JSON script of how the fake shall behave, then calls the
 * client that the fixture holds. What the client returns or throws is compared with the requests
 * the fake logged, the number of launches and the usage events written. The handshake comes first:
 * ensureInitialized() makes it, and so do the higher calls such as completeStructured() and
 * readAccount(), while a bare request() needs it done already. The thread-counting helpers read
 * /proc, so they need Linux.
 */
#include "codex_test_fixture.h"

#include "model/codex_app_server_error.h"
#include "platform/core/error.h"
#include "platform/core/worker_pool.h"
#include "platform/log/platform_log.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#include <future>

namespace tomelet::llm::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(CodexFixture, ConcurrentInitialisationSharesOneHandshake) {
    // The delayed answer keeps the first handshake open long enough for the second thread to call
    // in the middle of it. With an instant answer the calls could simply follow one another, and
    // nothing would be shared.
    start({{"methods", {{"initialize", {{"delay", 0.3}}}}}});
    auto a = std::async(std::launch::async, [&] { client->ensureInitialized(); });
    auto b = std::async(std::launch::async, [&] { client->ensureInitialized(); });
    a.get();
    b.get();
    // The next request carries the next id; its answer also means the fake
    // has read (and logged) everything sent before it.
    client->request("model/list", JSONValue(JSONValue::Object{}));
    // The handshake's request took id 1, and its "initialized" message used up none. A second
    // handshake would have pushed this id higher.
    EXPECT_EQ(receivedWithMethod("model/list")[0]["id"], 2);
    auto init = receivedWithMethod("initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["id"], 1);
    EXPECT_EQ(init[0]["params"]["clientInfo"]["name"], "tomelet");
    EXPECT_EQ(receivedWithMethod("initialized").size(), 1u);
    EXPECT_EQ(launches(), 1);
}

TEST_F(CodexFixture, ResponsesSplitOverWritesAndErrorsWinOverResults) {
    // Three odd answers, one per method: a reply that arrives in pieces and must be joined before
    // it is parsed, a reply with both an error and a result, and a reply whose result is null.
    start({{"methods",
            {{"model/list", {{"split", true}, {"result", {{"data", json::Json::array()}}}}},
             {"thread/read", {{"error", "x"}, {"result", {{"ignored", true}}}}},
             {"thread/unsubscribe", {{"result", nullptr}}}}}});
    client->ensureInitialized();
    auto result = client->request("model/list", JSONValue(JSONValue::Object{}));
    EXPECT_TRUE(result.member("data"));
    try {
        client->request("thread/read", JSONValue(JSONValue::Object{}));
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::rpc);
        // The server's own error text is passed on unchanged, with nothing put in front of it.
        EXPECT_EQ(e.description(), "x");
    }
    // A null result is no result.
    try {
        client->request("thread/unsubscribe", JSONValue(JSONValue::Object{}));
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::malformedResponse);
    }
}

TEST_F(CodexFixture, RequestTimeOutNamesTheMethodAndTheLateReplyIsDropped) {
    CodexAppServer::Options options;
    // Shorter than the scripted delay of 1.5 s, so the client gives up first. The handshake has no
    // scripted delay here.
    options.requestTimeout = 1s;
    start({{"methods", {{"model/list", {{"delay", 1.5}, {"noReply", true}}}}}}, options);
    client->ensureInitialized();
    try {
        client->request("model/list", JSONValue(JSONValue::Object{}));
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::requestTimedOut);
        EXPECT_EQ(e.description(), "Codex app-serverが model/list に時間内に応答しませんでした。");
    }
    // One second spent in the timed-out request plus these 0.7 s comes to 1.7 s, past the scripted
    // delay of 1.5 s.
    std::this_thread::sleep_for(700ms);  // the late reply arrives meanwhile
    // One request timing out does not end the connection: the next one still gets an answer, and
    // the member checked shows that it is the answer to its own method.
    auto account = client->request("account/read", JSONValue(JSONValue::Object{}));
    EXPECT_TRUE(account.member("requiresOpenaiAuth"));
}

TEST_F(CodexFixture, ExitMidTurnFailsEveryWaiterAndTheNextCallRelaunches) {
    // The fake exits with status 1 while the turn is under way, so the caller is waiting for a
    // turn that can no longer complete. It must be woken with the exit status, not left until the
    // turn's time limit.
    start({{"account", signedIn()}, {"turn", {{"delay", 0.2}, {"exit", 1}}}});
    try {
        client->completeStructured(dir / "tomelet-structure", "p", {}, JSONValue(JSONValue::Object{}), "dev", std::nullopt);
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::processExited);
        EXPECT_EQ(e.description(), "Codex app-serverが終了しました（status 1）。");
    }
    // A request before the next handshake fails at once.
    EXPECT_THROW(client->request("model/list", JSONValue(JSONValue::Object{})), CodexAppServerError);
    // readAccount() makes the handshake itself, so it is what starts the second child. The count
    // of 2 below also shows that the bare request before it launched none.
    EXPECT_FALSE(client->readAccount() == std::nullopt);
    EXPECT_EQ(launches(), 2);
}

TEST_F(CodexFixture, AChildThatStopsReadingMidLineFailsTheRequestNotTheHost) {
    // After the handshake the child takes 4096 bytes and exits. The 4 MiB prompt is far more than
    // a pipe holds by default, so the client is still writing when the reading end closes.
    start({{"afterHandshake", {{"read", 4096}, {"exit", 5}}}});
    client->ensureInitialized();
    const std::string prompt(4 * 1024 * 1024, 'x');
    try {
        // Two outcomes are accepted because two things race: the write may fail with EPIPE, or the
        // child's exit may be noticed first. SIGPIPE must not reach its default action, which
        // would end the whole test process instead of failing one request.
        client->request("turn/start", JSONValue(JSONValue::Object{{"prompt", prompt}}));
        ADD_FAILURE() << "the request succeeded";
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::processExited);
    } catch (const PosixError& e) {
        EXPECT_EQ(e.symbol(), "EPIPE");
    }
    EXPECT_EQ(launches(), 1);
}

TEST_F(CodexFixture, ADeeplyNestedLineIsDroppedWithALogLineAndTheNextRequestIsAnswered) {
    // Atomic, so the observer may count on a different thread from the one that reads the total
    // below.
    std::atomic<int> dropped{0};
    platformlog::setObserverForTesting([&](const platformlog::LogRecord& record) {
        if (record.category == "codex" && record.message.find("nested") != std::string::npos) ++dropped;
    });
    // Each answer is preceded by a deeply nested line, at two very different sizes. A parser that
    // recursed once per level could run out of stack on such a line, which would take down the
    // process rather than raise an error.
    start({{"methods",
            {{"model/list", {{"deepLineBefore", 1000000}, {"result", {{"data", json::Json::array()}}}}},
             {"thread/read", {{"deepLineBefore", 20000}, {"result", {{"thread", {{"id", "t"}}}}}}}}}});
    client->ensureInitialized();
    EXPECT_TRUE(client->request("model/list", JSONValue(JSONValue::Object{})).member("data"));
    EXPECT_TRUE(client->request("thread/read", JSONValue(JSONValue::Object{})).member("thread"));
    // One line dropped per request. Dropping it must not fail the request that is waiting, since
    // the real answer comes right after it.
    EXPECT_EQ(dropped, 2);
    // The observer refers to the local counter, so it has to be removed before the test returns.
    platformlog::setObserverForTesting(nullptr);
}

// The kernel keeps one directory per live thread here, the main thread included, so the number of
// entries is the number of threads.
int threadCount() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Thread stacks (8 MiB anonymous mappings): a finished thread keeps its stack
// until it is joined, so these count the threads nobody joined.
int threadStacks() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long begin = 0, end = 0, offset = 0, inode = 0;
        char perms[5] = {}, device[16] = {};
        // All six fields must parse; the widths 4 and 15 leave room for the terminator in the two
        // buffers. A range 7f0000000000-7f0000800000 spans 0x800000 bytes, which is 8 MiB, and
        // counts if it is private, writable and has inode 0, meaning no file behind it. Guard
        // pages fail the permission test, and stacks of any other size are not counted.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %15s %lu", &begin, &end, perms, &offset, device, &inode) == 6 &&
            end - begin == 8ul << 20 && std::string(perms) == "rw-p" && inode == 0) {
            ++n;
        }
    }
    return n;
}

TEST_F(CodexFixture, FiftyCrashesAndRelaunchesLeaveNoThreadsBehind) {
    start({{"methods", {{"model/list", {{"exit", 1}}}}}});
    client->ensureInitialized();
    // Both baselines are taken with the first child already running, so its threads are part of
    // them.
    const int threads = threadCount();
    const int stacks = threadStacks();
    for (int crash = 0; crash < 50; ++crash) {
        client->ensureInitialized();
        EXPECT_THROW(client->request("model/list", JSONValue(JSONValue::Object{})), CodexAppServerError);
    }
    client->ensureInitialized();
    // The first pass of the loop uses the child already running, passes 2 to 50 launch 49 more,
    // and the call after the loop launches the last: 1 + 49 + 1 = 51.
    EXPECT_EQ(launches(), 51);
    // The running child has its reader (and the process's watcher); those of
    // the crashed ones were joined (a few freed stacks stay cached).
    EXPECT_LE(threadCount(), threads + 2);
    // Threads left unjoined by 50 crashes would add about 50 stacks, so an allowance of 8 still
    // shows the leak.
    EXPECT_LE(threadStacks(), stacks + 8);
}

TEST_F(CodexFixture, TurnSendsThePromptImagesAndSchemaAndTakesTheLastAgentText) {
    start({{"account", signedIn()},
           {"turn",
            {{"notifications",
              json::Json::array({{{"method", "thread/tokenUsage/updated"},
                                  {"params",
                                   {{"threadId", "$THREAD"},
                                    {"tokenUsage", {{"total", {{"inputTokens", 640}, {"outputTokens", 35.9}}}}}}}}})},
             {"items", json::Json::array({{{"type", "agentMessage"}, {"text", "A"}},
                                          {{"type", "agentMessage"}, {"text", ""}},
                                          {{"type", "reasoning"}, {"text", "other"}}})}}}});
    files::writeFileAtomically(dir / "p1.jpg", std::string(10, 'x'));
    files::writeFileAtomically(dir / "p2.jpg", std::string(5, 'x'));
    auto schema = json::decode<JSONValue>(json::Json{{"type", "object"}});
    // The stage logged below, "page-layout", comes from this directory's name with the leading
    // UUID removed. The third image does not exist on disk, on purpose.
    auto result = client->completeStructured(dir / "4C1E1BB4-5E4B-4C1D-9E5A-8E1C2C3D4E5F-page-layout", "prompt",
                                             {dir / "p1.jpg", dir / "p2.jpg", dir / "missing.jpg"}, schema, "dev",
                                             std::nullopt);
    // The last item is not an agent message and the one before it is empty, so the search goes
    // back to "A".
    EXPECT_EQ(result.text, "A");
    ASSERT_TRUE(result.usage);
    EXPECT_EQ(result.usage->inputTokens, 640);
    // The fraction is cut off, not rounded: 35.9 becomes 35.
    EXPECT_EQ(result.usage->outputTokens, 35);

    auto start = receivedWithMethod("thread/start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_FALSE(start[0]["params"].contains("model"));
    EXPECT_EQ(start[0]["params"]["sandbox"], "read-only");
    EXPECT_EQ(start[0]["params"]["ephemeral"], true);
    auto turn = receivedWithMethod("turn/start");
    ASSERT_EQ(turn.size(), 1u);
    auto input = turn[0]["params"]["input"];
    // One text part and three images: the missing file is still sent as an image and does not fail
    // the turn.
    ASSERT_EQ(input.size(), 4u);
    EXPECT_EQ(input[0], (json::Json{{"type", "text"}, {"text", "prompt"}}));
    EXPECT_EQ(input[1]["type"], "localImage");
    EXPECT_EQ(input[1]["detail"], "original");
    EXPECT_EQ(turn[0]["params"]["effort"], "high");
    EXPECT_EQ(turn[0]["params"]["outputSchema"], (json::Json{{"type", "object"}}));
    EXPECT_EQ(receivedWithMethod("thread/unsubscribe").size(), 1u);

    auto usage = usageEvents();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].level, TomeletLogLevel::info);
    EXPECT_EQ(usage[0].metadata.at("stage"), "page-layout");
    EXPECT_EQ(usage[0].metadata.at("model"), "default");
    EXPECT_EQ(usage[0].metadata.at("succeeded"), "true");
    EXPECT_EQ(usage[0].metadata.at("images"), "3");
    // 10 + 5 bytes for the two files that exist; the missing one adds nothing here, though it
    // counts among the 3 images.
    EXPECT_EQ(usage[0].metadata.at("imageBytes"), "15");
    EXPECT_EQ(usage[0].metadata.at("promptBytes"), "6");
    EXPECT_EQ(usage[0].metadata.at("responseBytes"), "1");
    EXPECT_EQ(usage[0].metadata.at("inputTokens"), "640");
    // The exact size means that any field added to the usage event must be added to this count
    // too.
    EXPECT_EQ(usage[0].metadata.size(), 13u);
}

TEST_F(CodexFixture, SelectedModelAndEffortAreSentButAnEmptyModelIsNot) {
    start({{"account", signedIn()}, {"turn", {{"items", json::Json::array({{{"type", "agentMessage"}, {"text", "{}"}}})}}}});
    settings->set("tomelet.openai.structure-reasoning-effort", "low");
    // An empty string counts as no choice: the key is left out of the request instead of being
    // sent empty.
    settings->set("tomelet.openai.structure-model", "");
    client->completeStructured(dir.path(), "p", {}, JSONValue(JSONValue::Object{}), "d", std::nullopt);
    settings->set("tomelet.openai.structure-model", "gpt-x");
    // The effort passed in wins over the stored "low", which is still set. The new model applies
    // without another start(), so settings are read again for each call.
    client->completeStructured(dir.path(), "p", {}, JSONValue(JSONValue::Object{}), "d", std::string("max"));
    auto starts = receivedWithMethod("thread/start");
    auto turns = receivedWithMethod("turn/start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_FALSE(starts[0]["params"].contains("model"));
    EXPECT_EQ(starts[1]["params"]["model"], "gpt-x");
    EXPECT_EQ(turns[0]["params"]["effort"], "low");
    EXPECT_EQ(turns[1]["params"]["effort"], "max");
}

TEST_F(CodexFixture, NoAgentTextAnywhereReadsTheThreadThenStopsWithMalformedResponse) {
    start({{"account", signedIn()}, {"turn", {{"items", json::Json::array()}}}});
    EXPECT_THROW(client->completeStructured(dir / "tomelet-figures", "p", {}, JSONValue(JSONValue::Object{}), "d",
                                            std::nullopt),
                 CodexAppServerError);
    // With no agent text among the turn's items, the client asks for the whole thread once before
    // it gives up.
    EXPECT_EQ(receivedWithMethod("thread/read").size(), 1u);
    EXPECT_FALSE(client->childProcessID());  // stopped
    auto usage = usageEvents();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].level, TomeletLogLevel::warning);
    EXPECT_EQ(usage[0].metadata.at("succeeded"), "false");
    // A failed turn has no response to measure, so the field is absent rather than zero.
    EXPECT_EQ(usage[0].metadata.count("responseBytes"), 0u);
    EXPECT_EQ(usage[0].metadata.size(), 7u);
}

TEST_F(CodexFixture, RecoveredTextComesFromTheMatchingTurnOfTheThreadRead) {
    // The completion is scripted to come before the reply to turn/start, so the client must not
    // lose a completion that arrives early. The thread read lists an empty turn first, so the text
    // is found only by matching the turn's id, not by taking the first entry.
    start({{"account", signedIn()},
           {"turn", {{"completeBeforeResponse", true}, {"items", json::Json::array()}}},
           {"threadRead",
            {{"thread",
              {{"turns", json::Json::array({{{"id", "other"}, {"items", json::Json::array()}},
                                            {{"id", "$TURN"},
                                             {"items", json::Json::array({{{"type", "agentMessage"},
                                                                            {"text", "recovered"}}})}}})}}}}}});
    auto result = client->completeStructured(dir.path(), "p", {}, JSONValue(JSONValue::Object{}), "d", std::nullopt);
    EXPECT_EQ(result.text, "recovered");
}

TEST_F(CodexFixture, FailedTurnStatusCarriesTheTurnsMessage) {
    start({{"account", signedIn()}, {"turn", {{"status", "failed"}, {"error", {{"message", "M"}}}}}});
    try {
        client->completeStructured(dir.path(), "p", {}, JSONValue(JSONValue::Object{}), "d", std::nullopt);
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::rpc);
        EXPECT_EQ(e.description(), "M");
    }
}

TEST_F(CodexFixture, NotSignedInFailsBeforeAnyThreadAndLogsNothing) {
    start({{"account", nullptr}});
    try {
        client->completeStructured(dir.path(), "p", {}, JSONValue(JSONValue::Object{}), "d", std::nullopt);
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::signInRequired);
    }
    EXPECT_TRUE(receivedWithMethod("thread/start").empty());
    // A failure at the sign-in check leaves no usage event, unlike a turn that ran and failed,
    // which is logged as a warning.
    EXPECT_TRUE(usageEvents().empty());
}

TEST_F(CodexFixture, TurnTimeOutInterruptsTheTurn) {
    CodexAppServer::Options options;
    // Well under the scripted 5 s, so the limit runs out while the turn is still going.
    options.turnTimeout = 300ms;
    start({{"account", signedIn()}, {"turn", {{"delay", 5}}}}, options);
    try {
        client->completeStructured(dir.path(), "p", {}, JSONValue(JSONValue::Object{}), "d", std::nullopt);
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::turnTimedOut);
    }
    // The fake server logs the interrupt when it reads it, on a busy machine
    // seconds later: the limit only catches one never sent.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (receivedWithMethod("turn/interrupt").empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(receivedWithMethod("turn/interrupt").size(), 1u);
}

TEST_F(CodexFixture, SignInOpensOnlyASecurePageAndPollsForTheAccount) {
    // The account is withheld from the first reads, so a sign-in that looked only once would not
    // find it.
    start({{"account", signedIn()}, {"accountAfterReads", 3}});
    auto account = client->signIn();
    EXPECT_EQ(account.displayLabel(), "reader@example.com");
    ASSERT_EQ(openedURLs.size(), 1u);
    EXPECT_EQ(openedURLs[0], "https://auth.invalid/login");

    // The same sign-in with a page address that is plain http: it must be refused before the
    // browser is asked to open anything.
    start({{"account", nullptr},
           {"login", {{"type", "chatgpt"}, {"authUrl", "http://auth.invalid/login"}, {"loginId", "l"}}}});
    openedURLs.clear();
    try {
        client->signIn();
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::malformedResponse);
    }
    EXPECT_TRUE(openedURLs.empty());
}

TEST_F(CodexFixture, ModelListFollowsCursorsAndDropsRepeatedIDs) {
    auto model = [](const char* id) { return json::Json{{"id", id}, {"model", id}, {"displayName", id}}; };
    // The pages hold a, b and then b, c. The repeated b is dropped, leaving a, b, c with c at
    // index 2, and the second page has no cursor, which ends the paging after two requests.
    start({{"modelPages", json::Json::array({{{"data", {model("a"), model("b")}}, {"nextCursor", "1"}},
                                             {{"data", {model("b"), model("c")}}}})}});
    auto models = client->listModels(false);
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[2].id, "c");
    auto requests = receivedWithMethod("model/list");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["params"], (json::Json{{"cursor", "1"}, {"includeHidden", false}, {"limit", 100}}));
}

TEST_F(CodexFixture, TheChildGetsTheApplicationsCodexHomeLinkedToTheUsersSignIn) {
    files::writeFileAtomically(dir / "home" / ".codex" / "auth.json", "{}");
    start(json::Json::object());
    client->ensureInitialized();
    auto home = dir / "support" / "Codex";
    EXPECT_TRUE(std::filesystem::is_symlink(home / "auth.json"));
    // A link rather than a copy, so the child reads the user's current sign-in file even after it
    // changes.
    EXPECT_EQ(std::filesystem::read_symlink(home / "auth.json"), dir / "home" / ".codex" / "auth.json");
    // Mode 0700: the owner has full access, group and others none.
    EXPECT_EQ(std::filesystem::status(home).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

} // namespace
} // namespace tomelet::llm::testing
