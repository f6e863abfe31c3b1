// The state behind the query-embedding section of the settings window: the
// backend's current setting, the chosen service, the key being typed, a busy
// flag and the one-line outcome. It lives on the main actor; the backend
// calls run in the background and their results come back to the main actor.
// Shared ownership: a guarded run keeps the store alive while its action
// runs, and the completion of a store released meanwhile is dropped.
#pragma once

#include "embeddings/query_embedding_settings.h"
#include "platform/core/main_actor.h"
#include "platform/core/signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tomelet {

class QueryEmbeddingSettingsStore : public std::enable_shared_from_this<QueryEmbeddingSettingsStore> {
    struct Private {};

public:
    // Runs a guarded action away from the main actor.
    using BackgroundRunner = std::function<void(std::function<void()>)>;

    static std::shared_ptr<QueryEmbeddingSettingsStore> make(std::shared_ptr<QueryEmbeddingSettingsAPI> api,
                                                             MainActor& mainActor = MainActor::shared(),
                                                             BackgroundRunner background = {});
    QueryEmbeddingSettingsStore(Private, std::shared_ptr<QueryEmbeddingSettingsAPI> api, MainActor& mainActor,
                                BackgroundRunner background);

    // State, read and changed on the main actor; `changed` fires after each change.
    const std::optional<QueryEmbeddingSettings>& settings() const { return settings_; }
    QueryEmbeddingProvider provider() const { return provider_; }
    void setProvider(QueryEmbeddingProvider provider);
    const std::string& apiKey() const { return apiKey_; }
    void setAPIKey(std::string apiKey);
    bool isBusy() const { return isBusy_; }
    const std::string& message() const { return message_; }
    Signal<> changed;

    // The three operations; they block on the backend, throw its errors and
    // apply the reply on the main actor. The section runs them through perform.
    void load();
    // Registers the chosen service with the key text (already trimmed, never empty).
    void saveAPIKey(const std::string& apiKey);
    void deleteAPIKey();

    // On the main actor: marks the store busy, clears the message, runs the
    // action in the background, and ends with the failure's text (if any)
    // and the busy flag cleared. Never throws. The action may use the store:
    // it stays alive until the action returns.
    void perform(std::function<void()> action);

private:
    // Runs `f` on the main actor and waits for it.
    void onMain(const std::function<void()>& f);
    void apply(const QueryEmbeddingSettings& settings);
    void finish(std::optional<std::string> failure);

    std::optional<QueryEmbeddingSettings> settings_;
    QueryEmbeddingProvider provider_ = QueryEmbeddingProvider::deepinfra;
    std::string apiKey_;
    bool isBusy_ = false;
    std::string message_;
    std::shared_ptr<QueryEmbeddingSettingsAPI> api_;
    MainActor& mainActor_;
    BackgroundRunner background_;
};

// The text a failed run shows: its own for HTTP 400, 502 and 503, otherwise
// the shared user-facing text of the error.
std::string queryEmbeddingFailureMessage(const std::exception_ptr& failure);

} // namespace tomelet
