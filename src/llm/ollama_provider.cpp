/*
 * Talks to an Ollama server over its JSON API: model list, model capabilities and chat. Requests
 * go through send, and the reply bodies that come back are read by the parse functions, which
 * share one check that the body is a JSON object. The selected model is looked up from the
 * settings on each use, so one provider follows a changed selection while its base address and
 * session stay the same.
 */
#include "llm/ollama_provider.h"

#include "model/json_writer.h"
#include "model/llm_provider_error.h"
#include "platform/core/bounded_json.h"

#include <algorithm>

namespace tomelet::llm {

namespace {

constexpr const char* kProvider = "Ollama";

// A body that fails to parse and one that is valid JSON but not an object, such as a bare array,
// end in the same malformed-response error, so callers can use find on the result directly.
json::Json parseObjectBody(const std::string& body) {
    auto value = parseBoundedJSON(body);
    if (value.is_discarded() || !value.is_object()) throw LLMProviderError::malformedResponse(kProvider);
    return value;
}

} // namespace

OllamaStructuredCompletionProvider::OllamaStructuredCompletionProvider(std::string baseURL,
                                                                       std::shared_ptr<ProviderHTTPSession> session,
                                                                       AISettingsSources settings)
    : baseURL_(std::move(baseURL)), session_(std::move(session)), settings_(std::move(settings)) {}

// Unlike requireModel this doesn't throw without a selection: the result is then
// "ollama:unselected" with model "unselected".
ProviderIdentity OllamaStructuredCompletionProvider::identity() const {
    auto model = selectedOllamaModel(settings_).value_or("unselected");
    return {"ollama:" + model, model, std::nullopt};
}

std::string OllamaStructuredCompletionProvider::requireModel() const {
    auto model = selectedOllamaModel(settings_);
    if (!model) throw LLMProviderError::ollamaModelNotSelected();
    return *model;
}

// The selection is checked before the server is asked, so a missing choice is reported without a
// network call. An empty model list counts as model not found.
void OllamaStructuredCompletionProvider::ensureReady(std::stop_token stop) {
    auto model = requireModel();
    auto names = installedModelNames(stop);
    if (std::none_of(names.begin(), names.end(), [&](const auto& name) { return ollamaModelMatches(model, name); })) {
        throw LLMProviderError::ollamaModelNotFound(model);
    }
}

// Asks the server on each call, and throws when no model is selected instead of answering false.
bool OllamaStructuredCompletionProvider::supportsImageInput(std::stop_token stop) {
    return supportsVision(requireModel(), stop);
}

std::string OllamaStructuredCompletionProvider::complete(const StructuredCompletionRequest& request,
                                                         std::stop_token stop) {
    // Taken first so that a missing selection fails before attachments and images are read from
    // disk.
    auto model = requireModel();
    auto prompt = inlineAttachments(request.prompt, request.attachmentURLs);
    auto images = base64OfFiles(request.imageURLs);
    auto body = makeChatBody(model, request.developerInstructions, prompt, images, request.outputSchema);
    // No bytes come back until the model has finished: only the session's
    // limits bound the wait.
    return parseOllamaChatContent(postJSON("api/chat", body, stop, 0));
}

json::Json OllamaStructuredCompletionProvider::makeChatBody(const std::string& model,
                                                            const std::string& developerInstructions,
                                                            const std::string& prompt,
                                                            const std::vector<std::string>& base64Images,
                                                            const JSONValue& outputSchema) {
    json::Json user = {{"role", "user"}, {"content", prompt}};
    if (!base64Images.empty()) user["images"] = base64Images;
    // Streaming is off because parseOllamaChatContent expects the whole reply as one JSON object.
    // The schema goes in "format", which makes Ollama constrain its output to it.
    return {
        {"model", model},
        {"stream", false},
        {"format", outputSchema.toJSON()},
        {"options", {{"num_ctx", kOllamaContextTokens}}},
        {"messages", json::Json::array({{{"role", "system"}, {"content", developerInstructions}}, std::move(user)})},
    };
}

std::vector<std::string> OllamaStructuredCompletionProvider::installedModelNames(std::stop_token stop) const {
    http::Request request;
    request.method = "GET";
    request.url = endpoint("api/tags");
    request.timeoutSeconds = kProviderQuickCallTimeoutSeconds;
    return parseOllamaModelNames(send(request, stop));
}

bool OllamaStructuredCompletionProvider::supportsVision(const std::string& model, std::stop_token stop) const {
    return parseOllamaVisionCapability(postJSON("api/show", {{"model", model}}, stop));
}

// A timeoutSeconds of 0 or less makes the session put in its own idle limit, which is how complete
// waits longer than the default for quick calls.
std::string OllamaStructuredCompletionProvider::postJSON(const std::string& path, const json::Json& object,
                                                         std::stop_token stop, double timeoutSeconds) const {
    http::Request request;
    request.method = "POST";
    request.url = endpoint(path);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::write(object, {.pretty = false, .escapeSlashes = false});
    request.timeoutSeconds = timeoutSeconds;
    return send(request, stop);
}

std::string OllamaStructuredCompletionProvider::send(const http::Request& request, std::stop_token stop) const {
    return sendProviderRequest(*session_, request, kProvider, stop);
}

std::string OllamaStructuredCompletionProvider::endpoint(const std::string& path) const {
    return ollamaEndpointURL(baseURL_, path);
}

// The size test comes first so that the index of the ":" stays inside the name. "qwen3" does not
// match "qwen3-vl:latest", since the character after the prefix is "-", and a selection with a
// tag, "qwen3-vl:latest", does not match "qwen3-vl:8b".
bool ollamaModelMatches(const std::string& selected, const std::string& installed) {
    if (installed == selected) return true;
    return installed.size() > selected.size() && installed.compare(0, selected.size(), selected) == 0 &&
           installed[selected.size()] == ':';
}

// The query is cut before the slashes are stripped, so slashes in front of it go too: base
// "host/ollama//?a=b" with path "api/tags" gives "host/ollama/api/tags". The path must come
// without a leading slash, or the result has two.
std::string ollamaEndpointURL(const std::string& baseURL, const std::string& path) {
    auto base = baseURL;
    // A query or fragment of the base can't carry path components after it.
    if (auto cut = base.find_first_of("?#"); cut != std::string::npos) base.erase(cut);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + path;
}

// A missing or non-array "models" is an error, while an empty array gives an empty list.
std::vector<std::string> parseOllamaModelNames(const std::string& body) {
    auto value = parseObjectBody(body);
    auto models = value.find("models");
    if (models == value.end() || !models->is_array()) throw LLMProviderError::malformedResponse(kProvider);
    std::vector<std::string> names;
    for (const auto& element : *models) {
        // One odd entry is skipped so that it doesn't hide the other models.
        if (!element.is_object()) continue;
        auto name = element.find("name");
        if (name != element.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

// A reply without a capabilities array means no image support and is not an error; only a body
// that isn't a JSON object throws.
bool parseOllamaVisionCapability(const std::string& body) {
    auto value = parseObjectBody(body);
    auto capabilities = value.find("capabilities");
    if (capabilities == value.end() || !capabilities->is_array()) return false;
    return std::any_of(capabilities->begin(), capabilities->end(),
                       [](const json::Json& c) { return c.is_string() && c.get<std::string>() == "vision"; });
}

// Empty content is treated like a missing message and throws, so callers get a non-empty string or
// an exception.
std::string parseOllamaChatContent(const std::string& body) {
    auto value = parseObjectBody(body);
    auto message = value.find("message");
    if (message != value.end() && message->is_object()) {
        auto content = message->find("content");
        if (content != message->end() && content->is_string() && !content->get<std::string>().empty()) {
            return content->get<std::string>();
        }
    }
    throw LLMProviderError::malformedResponse(kProvider);
}

} // namespace tomelet::llm
