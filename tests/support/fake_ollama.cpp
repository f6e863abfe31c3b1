/*
 * Serves three Ollama endpoints from state that a test can swap while the server is running. The
 * constructor adds the routes, which has to happen before the address is first asked for, because
 * that starts the server. The route handlers run on the server's threads and share the model list
 * and the chat handler with the setters under one mutex. Recorded requests are kept by the
 * loopback server under a lock of its own.
 */
#include "fake_ollama.h"

namespace tomelet::testing {

using Json = nlohmann::json;

FakeOllama::FakeOllama()
    : models_{FakeOllamaModel{"qwen3-vl:latest"}},
      chatHandler_([](const Json&) { return FakeOllamaReply::answer("{}"); }) {
    server_.on("GET", "/api/tags", [this](const httplib::Request&, httplib::Response& response) {
        Json models = Json::array();
        std::lock_guard lock(mutex_);
        for (const auto& model : models_) models.push_back({{"name", model.name}, {"model", model.name}});
        response.set_content(Json{{"models", models}}.dump(), "application/json");
    });
    server_.on("POST", "/api/show", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = Json::parse(request.body, nullptr, false);
        // "model" wins over "name". A body that isn't JSON gives a discarded value instead of an
        // exception, so it is looked up as an empty name.
        const std::string name = body.is_object() ? body.value("model", body.value("name", "")) : "";
        std::lock_guard lock(mutex_);
        for (const auto& model : models_) {
            // Ollama resolves a name without a tag to ":latest".
            if (model.name == name || model.name == name + ":latest") {
                response.set_content(Json{{"capabilities", model.capabilities}}.dump(), "application/json");
                return;
            }
        }
        response.status = 404;
        response.set_content(Json{{"error", "model '" + name + "' not found"}}.dump(), "application/json");
    });
    server_.on("POST", "/api/chat", [this](const httplib::Request& request, httplib::Response& response) {
        ChatHandler handler;
        {
            // Copied under the lock but called outside it: a slow handler holds up neither the
            // setters nor other chats, and a handler may itself call a setter without deadlocking.
            std::lock_guard lock(mutex_);
            handler = chatHandler_;
        }
        auto reply = handler(Json::parse(request.body, nullptr, false));
        response.status = reply.status;
        // A raw body goes first whatever the status, so page(200, html) is still sent as HTML.
        if (reply.rawBody) {
            response.set_content(*reply.rawBody, reply.contentType);
        } else if (reply.status == 200) {
            Json body{{"model", "fake"},
                      {"done", true},
                      {"message", {{"role", "assistant"}, {"content", reply.content}}}};
            response.set_content(body.dump(), "application/json");
        } else {
            response.set_content(Json{{"error", reply.content}}.dump(), "application/json");
        }
    });
}

void FakeOllama::setModels(std::vector<FakeOllamaModel> models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

void FakeOllama::setChatHandler(ChatHandler handler) {
    std::lock_guard lock(mutex_);
    chatHandler_ = std::move(handler);
}

std::vector<Json> FakeOllama::chatRequests() const {
    std::vector<Json> out;
    for (const auto& request : server_.requests()) {
        // A body that isn't JSON is kept as a discarded value, so there is one entry for each
        // recorded chat request.
        if (request.path == "/api/chat") out.push_back(Json::parse(request.body, nullptr, false));
    }
    return out;
}

} // namespace tomelet::testing
