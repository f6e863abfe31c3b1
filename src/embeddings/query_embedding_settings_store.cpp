/*
 * Runs the settings operations off the main actor and brings their results back to it. perform
 * sets the busy flag and hands an action to the background runner; the action calls load,
 * saveAPIKey or deleteAPIKey, which block on the backend and then change the state through onMain.
 * Whatever the action throws becomes a message, and finish clears the busy flag last.
 */
#include "embeddings/query_embedding_settings_store.h"

#include "diagnostics/user_facing_message.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"
#include "platform/core/worker_pool.h"

#include <future>

namespace tomelet {

namespace {

constexpr const char* kFallback = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";

} // namespace

// Rethrows the stored exception so that the handlers can sort it by type. `failure` must hold an
// exception, since rethrowing a null pointer is undefined.
std::string queryEmbeddingFailureMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TomeletError& error) {
        if (error.errorCase() == TomeletError::Case::http) {
            switch (error.number()) {
            case 400: return localized("keyを確認できませんでした。サービスとkeyを確かめてください。");
            case 502:
                return localized("サービスから正しい結果が返りませんでした。しばらくしてから、もう一度お試しください。");
            case 503: return localized("このサーバーでは、まだ意味検索の設定を使えません。");
            // Other HTTP statuses, such as 500, leave the switch and get the shared text below.
            default: break;
            }
        }
        return userFacingMessage(error, localized(kFallback));
    } catch (const Error& error) {
        return userFacingMessage(error, localized(kFallback));
    } catch (...) {
        return localized(kFallback);
    }
}

// The store has to be owned by a shared_ptr, because perform calls shared_from_this.
std::shared_ptr<QueryEmbeddingSettingsStore> QueryEmbeddingSettingsStore::make(
    std::shared_ptr<QueryEmbeddingSettingsAPI> api, MainActor& mainActor, BackgroundRunner background) {
    return std::make_shared<QueryEmbeddingSettingsStore>(Private{}, std::move(api), mainActor, std::move(background));
}

QueryEmbeddingSettingsStore::QueryEmbeddingSettingsStore(Private, std::shared_ptr<QueryEmbeddingSettingsAPI> api,
                                                         MainActor& mainActor, BackgroundRunner background)
    : api_(std::move(api)), mainActor_(mainActor), background_(std::move(background)) {
    if (!background_) background_ = [](std::function<void()> work) { spawnDetached(std::move(work)); };
}

void QueryEmbeddingSettingsStore::setProvider(QueryEmbeddingProvider provider) {
    provider_ = provider;
    changed.emit();
}

void QueryEmbeddingSettingsStore::setAPIKey(std::string apiKey) {
    apiKey_ = std::move(apiKey);
    changed.emit();
}

// On the main actor's own thread `f` runs directly: posting it and then waiting would block the
// very thread that has to run it. Elsewhere the wait also keeps the caller's locals alive while
// `f` uses them by reference.
void QueryEmbeddingSettingsStore::onMain(const std::function<void()>& f) {
    if (mainActor_.isCurrentThread()) {
        f();
        return;
    }
    std::promise<void> done;
    mainActor_.post([&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

// A reply without a provider keeps the user's own choice.
void QueryEmbeddingSettingsStore::apply(const QueryEmbeddingSettings& settings) {
    settings_ = settings;
    if (settings.provider) provider_ = *settings.provider;
}

void QueryEmbeddingSettingsStore::load() {
    const auto reply = api_->fetchQueryEmbeddingSettings();
    onMain([&] {
        apply(reply);
        changed.emit();
    });
}

void QueryEmbeddingSettingsStore::saveAPIKey(const std::string& apiKey) {
    QueryEmbeddingProvider provider{};
    // The provider is main-actor state, so it is copied out there before the blocking call, which
    // then runs without holding up the main actor.
    onMain([&] { provider = provider_; });
    const auto reply = api_->saveQueryEmbeddingSettings(provider, apiKey);
    onMain([&] {
        apply(reply);
        // Reached only after the backend accepted the save. If the call throws, the typed key
        // stays in place for another try.
        apiKey_.clear();
        message_ = localized("keyを確認して保存しました。");
        changed.emit();
    });
}

void QueryEmbeddingSettingsStore::deleteAPIKey() {
    const auto reply = api_->deleteQueryEmbeddingSettings();
    onMain([&] {
        apply(reply);
        message_ = localized("keyを削除しました。");
        changed.emit();
    });
}

void QueryEmbeddingSettingsStore::perform(std::function<void()> action) {
    isBusy_ = true;
    message_.clear();
    changed.emit();
    // The captured `self` keeps the store alive while the action runs, even if its owner lets go
    // meanwhile.
    background_([self = shared_from_this(), action = std::move(action)]() mutable {
        std::optional<std::string> failure;
        try {
            action();
        } catch (...) {
            failure = queryEmbeddingFailureMessage(std::current_exception());
        }
        // A runner may execute the work on the main actor's thread; the outcome is then applied at
        // once, without posting.
        if (self->mainActor_.isCurrentThread()) {
            self->finish(std::move(failure));
            return;
        }
        // Only the owner keeps the store for its completion: once the section
        // has released it, the outcome has nobody to show it to.
        MainActor& mainActor = self->mainActor_;
        std::weak_ptr<QueryEmbeddingSettingsStore> weak = self;
        // This may destroy the store if it was the last reference. `mainActor` was bound
        // beforehand and refers to the actor itself, so the post below doesn't touch the store.
        self.reset();
        mainActor.post([weak, failure = std::move(failure)]() mutable {
            if (auto store = weak.lock()) store->finish(std::move(failure));
        });
    });
}

// Without a failure the message is left alone, so the text set by a successful save or delete
// stays visible.
void QueryEmbeddingSettingsStore::finish(std::optional<std::string> failure) {
    if (failure) message_ = std::move(*failure);
    isBusy_ = false;
    changed.emit();
}

} // namespace tomelet
