#include "llm/ollama_provider.h"

#include "diagnostics/user_facing_message.h"
#include "llm/transient_retry.h"
#include "model/llm_provider_error.h"
#include "platform/core/files.h"

#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tomelet::llm {
namespace {

using tomelet::testing::LoopbackServer;

class OllamaProviderTest : public ::testing::Test {
protected:
    tomelet::testing::TemporaryDirectory dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    std::string tags = R"({"models": [{"name": "qwen3-vl:latest"}, {"size": 1}, {"name": "llama3:8b"}]})";
    std::string show = R"({"capabilities": ["completion", "vision"]})";
    std::string chat = R"({"message": {"role": "assistant", "content": "{\"ok\": true}"}})";
    int chatStatus = 200;
    std::string chatType = "application/json";
    std::string receivedAuthorization;
    // Replies given before the ones above, first to last: status, type, body.
    std::vector<std::tuple<int, std::string, std::string>> scriptedChats;
    // Last, so it is stopped first: a handler still serving (a reply held
    // back past a client's time-out) reads the replies above.
    LoopbackServer server;

    void SetUp() override {
        server.on("GET", "/base/api/tags", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(tags, "application/json");
        });
        server.on("POST", "/base/api/show", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(show, "application/json");
        });
        server.on("POST", "/base/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            receivedAuthorization = req.get_header_value("Authorization");
            if (!scriptedChats.empty()) {
                const auto [status, type, body] = scriptedChats.front();
                scriptedChats.erase(scriptedChats.begin());
                res.status = status;
                res.set_content(body, type);
                return;
            }
            res.status = chatStatus;
            res.set_content(chat, chatType);
        });
    }

    OllamaStructuredCompletionProvider provider(std::optional<std::string> model) {
        if (model) settings->set(settingsKeys::ollamaModel, *model);
        else settings->remove(settingsKeys::ollamaModel);
        return OllamaStructuredCompletionProvider(server.baseURL() + "/base/", ProviderHTTPSession::makeEphemeral(),
                                                  AISettingsSources{Environment::empty(), settings});
    }

    StructuredCompletionRequest request() {
        StructuredCompletionRequest r;
        r.prompt = "P";
        r.developerInstructions = "D";
        r.outputSchema = json::decode<JSONValue>(json::parse(R"({"type": "object", "maxLength": 3})"));
        r.reasoningEffort = "high";
        return r;
    }
};

TEST_F(OllamaProviderTest, ChatBodyWithAndWithoutImages) {
    auto ollama = provider("qwen3-vl");
    EXPECT_EQ(ollama.identity(), (ProviderIdentity{"ollama:qwen3-vl", "qwen3-vl", std::nullopt}));
    EXPECT_EQ(ollama.complete(request()), R"({"ok": true})");
    auto sent = server.requests().back();
    EXPECT_EQ(sent.path, "/base/api/chat");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    auto body = json::parse(sent.body);
    EXPECT_EQ(body, json::parse(R"({"model": "qwen3-vl", "stream": false, "options": {"num_ctx": 32768},
        "format": {"type": "object", "maxLength": 3},
        "messages": [{"role": "system", "content": "D"}, {"role": "user", "content": "P"}]})"));
    EXPECT_FALSE(body["messages"][1].contains("images"));

    files::writeFileAtomically(dir / "p1.jpg", "ab");
    files::writeFileAtomically(dir / "p2.jpg", "c");
    auto r = request();
    r.imageURLs = {dir / "p1.jpg", dir / "p2.jpg"};
    ollama.complete(r);
    body = json::parse(server.requests().back().body);
    EXPECT_EQ(body["messages"][1]["images"], json::parse(R"(["YWI=", "Yw=="])"));
}

TEST_F(OllamaProviderTest, ReadinessMatchesInstalledNamesExactlyOrByTag) {
    EXPECT_NO_THROW(provider("qwen3-vl").ensureReady());
    EXPECT_NO_THROW(provider("qwen3-vl:latest").ensureReady());
    EXPECT_NO_THROW(provider("llama3").ensureReady());
    for (const char* missing : {"qwen3", "qwen3-vl:8b", "qwen3-v"}) {
        try {
            provider(missing).ensureReady();
            ADD_FAILURE() << missing;
        } catch (const LLMProviderError& e) {
            EXPECT_EQ(e.errorCase(), LLMProviderError::Case::ollamaModelNotFound) << missing;
            EXPECT_EQ(e.name(), missing);
        }
    }
    EXPECT_TRUE(ollamaModelMatches("qwen3-vl", "qwen3-vl:latest"));
    EXPECT_FALSE(ollamaModelMatches("qwen3", "qwen3-vl:latest"));
}

TEST_F(OllamaProviderTest, VisionCapabilityAndModelNames) {
    EXPECT_TRUE(provider("qwen3-vl").supportsImageInput());
    EXPECT_EQ(json::parse(server.requests().back().body), json::parse(R"({"model": "qwen3-vl"})"));
    show = R"({"details": {}})";
    EXPECT_FALSE(provider("qwen3-vl").supportsImageInput());
    show = R"({"capabilities": "vision"})";
    EXPECT_FALSE(provider("qwen3-vl").supportsImageInput());
    show = "[]";
    EXPECT_THROW(provider("qwen3-vl").supportsImageInput(), LLMProviderError);
    EXPECT_EQ(provider("x").installedModelNames(), (std::vector<std::string>{"qwen3-vl:latest", "llama3:8b"}));
    tags = R"({"names": []})";
    EXPECT_THROW(provider("x").installedModelNames(), LLMProviderError);
    EXPECT_EQ(ollamaEndpointURL("http://h:1/ollama", "api/chat"), "http://h:1/ollama/api/chat");
    EXPECT_EQ(ollamaEndpointURL("http://h:1", "api/tags"), "http://h:1/api/tags");
}

TEST_F(OllamaProviderTest, Failures) {
    // No model: nothing is read or sent.
    auto none = provider(std::nullopt);
    EXPECT_EQ(none.identity(), (ProviderIdentity{"ollama:unselected", "unselected", std::nullopt}));
    auto r = request();
    r.attachmentURLs = {dir / "missing.txt"};
    for (auto call : std::vector<std::function<void()>>{[&] { none.complete(r); }, [&] { none.ensureReady(); },
                                                        [&] { none.supportsImageInput(); }}) {
        try {
            call();
            ADD_FAILURE();
        } catch (const LLMProviderError& e) {
            EXPECT_EQ(e.errorCase(), LLMProviderError::Case::ollamaModelNotSelected);
        }
    }
    EXPECT_TRUE(server.requests().empty());

    chat = R"({"message": {"content": ""}})";
    EXPECT_THROW(provider("m").complete(request()), LLMProviderError);
    chatStatus = 404;
    chat = R"({"error": "model 'm' not found"})";
    try {
        provider("m").complete(request());
        FAIL();
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.errorCase(), LLMProviderError::Case::httpFailure);
        EXPECT_EQ(e.name(), "Ollama");
        EXPECT_EQ(e.status(), 404);
    }
    // Nothing listens: the transport error passes on unchanged.
    OllamaStructuredCompletionProvider unreachable("http://127.0.0.1:1", ProviderHTTPSession::makeEphemeral(),
                                                   AISettingsSources{Environment::empty(), settings});
    EXPECT_THROW(unreachable.installedModelNames(), URLError);
}

// What a server writes back never reaches a message with the credentials it
// echoes: the address's user and password, keys and tokens.
TEST_F(OllamaProviderTest, AnErrorBodyIsRedactedBeforeItBecomesAMessage) {
    settings->set(settingsKeys::ollamaModel, "m");
    const auto base = server.baseURL();
    const auto withUser = "http://alice:secret@" + base.substr(std::string("http://").size()) + "/base/";
    OllamaStructuredCompletionProvider ollama(withUser, ProviderHTTPSession::makeEphemeral(),
                                              AISettingsSources{Environment::empty(), settings});
    chatStatus = 401;
    chat = R"({"error": "invalid key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123 for Bearer ghp_ABCDEFGHIJKLMNOPQRSTuvwxyz01, got Authorization: Basic YWxpY2U6c2VjcmV0"})";
    try {
        ollama.complete(request());
        FAIL();
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(receivedAuthorization, "Basic YWxpY2U6c2VjcmV0");  // libcurl sent the address's user
        EXPECT_EQ(e.errorCase(), LLMProviderError::Case::httpFailure);
        for (const auto& text : {e.message(), e.errorDescription(), e.caseDescription(),
                                 userFacingMessage(e, "fallback")}) {
            for (const char* secret : {"sk-ant-", "ghp_", "YWxpY2U6c2VjcmV0", "secret"}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
            }
        }
        EXPECT_NE(e.message().find("Bearer [REDACTED]"), std::string::npos) << e.message();
    }
}

// A web page instead of JSON names the provider and what it answered; a
// gateway's page is worth a few more tries, any other page is not, and
// neither lets a run go on asking.
TEST_F(OllamaProviderTest, APageThatIsNotJSONIsNamedInTheFailure) {
    struct Case {
        int status;
        std::string type;
        std::string body;
        std::string answered;
        bool transient;
    };
    const std::vector<Case> cases{
        {200, "text/html", "<!DOCTYPE html>\n<html><head><title>Welcome to nginx!</title></head><body>x</body></html>",
         "text/html: Welcome to nginx!", false},
        {502, "text/html; charset=utf-8",
         "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1></center>"
         "<hr><center>nginx/1.22.1</center></body></html>",
         "text/html: 502 Bad Gateway", true},
        {200, "text/plain", "Service is starting\nplease wait", "text/plain: Service is starting", false},
        {403, "text/plain", "denied for alice@example.com", "text/plain: denied for [REDACTED_EMAIL]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        chatStatus = c.status;
        chatType = c.type;
        chat = c.body;
        try {
            provider("m").complete(request());
            FAIL();
        } catch (const LLMProviderError& e) {
            EXPECT_EQ(e.errorCase(), LLMProviderError::Case::nonJSONResponse);
            EXPECT_EQ(e.name(), "Ollama");
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.message(), c.answered);
            EXPECT_NE(userFacingMessage(e, "").find("Ollama"), std::string::npos);
            EXPECT_NE(userFacingMessage(e, "").find(c.answered), std::string::npos);
            EXPECT_EQ(isTransientCompletionError(e), c.transient);
            EXPECT_TRUE(providerCannotAnswer(e));
        }
    }
    // JSON sent as another type is still read.
    chatStatus = 200;
    chatType = "text/plain";
    chat = R"({"message": {"role": "assistant", "content": "{}"}})";
    EXPECT_EQ(provider("m").complete(request()), "{}");
}

// A model down behind its gateway: once one step of a run has asked through
// all its retries and got the gateway's pages, the run's later steps ask that
// provider once each instead of through the whole ladder; a single page
// before a real answer is still asked past, and the next run starts afresh.
TEST_F(OllamaProviderTest, OnceAStepGaveUpOnAGatewaysPagesTheRunsLaterStepsAskOnce) {
    using namespace std::chrono_literals;
    const std::string page = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway"
                             "</h1></center><hr><center>nginx/1.22.1</center></body></html>";
    const std::string answer = chat;
    TransientRetryOptions options;
    options.delays = {0s, 0s, 0s};
    auto chats = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == "/base/api/chat" ? 1 : 0;
        return n;
    };
    auto gatewayDown = [&] {
        chatStatus = 502;
        chatType = "text/html";
        chat = page;
    };
    auto gatewayUp = [&] {
        chatStatus = 200;
        chatType = "application/json";
        chat = answer;
    };
    // Calls of one step: the count of calls it made and whether it got an answer.
    auto step = [&]() -> std::pair<std::size_t, bool> {
        const auto before = chats();
        try {
            withTransientRetries(options, [&] { return provider("m").complete(request()); });
            return {chats() - before, true};
        } catch (const LLMProviderError& e) {
            EXPECT_EQ(e.errorCase(), LLMProviderError::Case::nonJSONResponse);
            EXPECT_NE(userFacingMessage(e, "").find("Ollama"), std::string::npos);
            EXPECT_NE(userFacingMessage(e, "").find("text/html: 502 Bad Gateway"), std::string::npos);
            return {chats() - before, false};
        }
    };
    using Step = std::pair<std::size_t, bool>;
    {
        auto run = GatewayOutages::current.bind(std::make_shared<GatewayOutages>());
        gatewayUp();
        scriptedChats = {{502, "text/html", page}};
        EXPECT_EQ(step(), (Step{2, true}));  // one page, then the answer
        gatewayDown();
        EXPECT_EQ(step(), (Step{4, false}));  // the whole ladder, then it gives up
        EXPECT_EQ(step(), (Step{1, false}));
        EXPECT_EQ(step(), (Step{1, false}));
        gatewayUp();
        EXPECT_EQ(step(), (Step{1, true}));  // an answer is still taken
    }
    gatewayDown();
    {
        auto run = GatewayOutages::current.bind(std::make_shared<GatewayOutages>());
        EXPECT_EQ(step(), (Step{4, false}));
        EXPECT_EQ(step(), (Step{1, false}));
    }
    // Outside a run every call has its own retries.
    EXPECT_EQ(step(), (Step{4, false}));
    EXPECT_EQ(step(), (Step{4, false}));
}

// A model that answers nothing within the call's time-out (one second
// here): the run gives up on it once, after that call's retries, and its
// later calls are not sent at all; the failure says it didn't answer.
TEST_F(OllamaProviderTest, AModelThatDoesNotAnswerInTimeIsNotAskedAgainWithinTheRun) {
    using namespace std::chrono_literals;
    server.on("POST", "/silent/api/show", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(show, "application/json");
    });
    server.on("POST", "/silent/api/chat", [this](const httplib::Request&, httplib::Response& res) {
        server.pause(30s);
        res.set_content(chat, "application/json");
    });
    ProviderHTTPSession::Configuration bounds;
    bounds.requestTimeoutSeconds = 1;
    bounds.resourceTimeoutSeconds = 1;
    settings->set(settingsKeys::ollamaModel, "qwen3-vl");
    OllamaStructuredCompletionProvider slow(server.baseURL() + "/silent/", std::make_shared<ProviderHTTPSession>(bounds),
                                            AISettingsSources{Environment::empty(), settings});
    auto sent = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == "/silent/api/chat" ? 1 : 0;
        return n;
    };
    TransientRetryOptions options;
    options.delays = {0s, 0s};
    auto run = GatewayOutages::current.bind(std::make_shared<GatewayOutages>());
    EXPECT_THROW(withTransientRetries(options, [&] { return slow.complete(request()); }), URLError);
    EXPECT_EQ(sent(), 3u);
    for (int step = 0; step < 3; ++step) {
        try {
            withTransientRetries(options, [&] { return slow.complete(request()); });
            ADD_FAILURE() << "the call returned";
        } catch (const URLError& e) {
            EXPECT_EQ(e.urlCode(), URLErrorCode::timedOut);
            EXPECT_EQ(userFacingMessage(e, ""),
                      "接続先が時間内に応答しなかったため、中断しました。接続先の状態を確認してください。");
        }
    }
    // Nothing more was sent: each later call failed without a request.
    EXPECT_EQ(sent(), 3u);
}

} // namespace
} // namespace tomelet::llm
