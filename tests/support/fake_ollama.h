// A stand-in Ollama server on a loopback port, for the model-facing tests:
// "/api/tags" lists the models, "/api/show" reports each model's
// capabilities, "/api/chat" is answered by the test's handler from the parsed
// request. Every request is recorded.
#pragma once

#include "loopback_server.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::testing {

struct FakeOllamaModel {
    std::string name;  // as "/api/tags" lists it ("qwen3-vl:latest")
    std::vector<std::string> capabilities{"completion", "vision"};
};

// What "/api/chat" answers.
struct FakeOllamaReply {
    int status = 200;
    // The assistant message's content (status 200) or the error text.
    std::string content;
    // Sent as it stands instead (malformed replies).
    std::optional<std::string> rawBody;
    // The type of a raw body.
    std::string contentType = "application/json";

    static FakeOllamaReply answer(std::string content) { return {200, std::move(content), std::nullopt}; }
    static FakeOllamaReply failure(int status, std::string error) { return {status, std::move(error), std::nullopt}; }
    // A web page, as a proxy or a server that isn't Ollama answers.
    static FakeOllamaReply page(int status, std::string html) { return {status, {}, std::move(html), "text/html"}; }
};

class FakeOllama {
public:
    // Called with the parsed body of each chat request; may run on several
    // server threads at once.
    using ChatHandler = std::function<FakeOllamaReply(const nlohmann::json& request)>;

    // One model "qwen3-vl:latest" that can see images; every chat answers "{}".
    FakeOllama();

    void setModels(std::vector<FakeOllamaModel> models);
    void setChatHandler(ChatHandler handler);

    // "http://127.0.0.1:<port>", the value of the Ollama address setting.
    std::string baseURL() { return server_.baseURL(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The parsed bodies of the chat requests, in order of arrival.
    std::vector<nlohmann::json> chatRequests() const;

private:
    mutable std::mutex mutex_;
    std::vector<FakeOllamaModel> models_;
    ChatHandler chatHandler_;
    // Last, so it is destroyed first: its threads may still be answering a
    // request whose client has gone, and they read the members above.
    LoopbackServer server_;
};

} // namespace tomelet::testing
