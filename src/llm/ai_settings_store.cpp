/*
 * Moves every slow call through one round trip: a method on the main actor hands blocking work to
 * offMain, and the continuation posted back writes the fields. publish is the way those fields
 * change, and each write emits changed. refresh chooses one of three loads by the saved provider;
 * the OpenAI load shares loadModels and applyModels with signIn and refreshModels. Where a load
 * raises the busy flag, it settles the message first, then lowers the flag, then calls done, so
 * done sees the finished state.
 */
#include "llm/ai_settings_store.h"

#include "diagnostics/user_facing_message.h"
#include "llm/claude_api_key.h"
#include "llm/codex_app_server.h"
#include "llm/ollama_provider.h"
#include "model/llm_provider_error.h"
#include "model/platform_texts.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/secrets/secret_store.h"

#include <algorithm>

namespace tomelet::llm {

namespace {

// Used both as the error's own text and by report, which shows it in place of the caller's
// fallback.
constexpr const char* kNoImageModel = "画像入力に対応するOpenAIモデルが見つかりません。";
constexpr const char* kOpenAICheckFailed = "書籍の解析機能を確認できませんでした。もう一度お試しください。";

// The account offers no model that reads images.
class NoImageModelError final : public Error {
public:
    NoImageModelError() : Error("NoImageModelError", "Tomelet.OpenAISettingsStore", 1, localized(kNoImageModel)) {}
    // Both overrides name the concrete class, so a copy or a rethrow stays a NoImageModelError;
    // report recognises it by dynamic_cast.
    std::shared_ptr<const Error> clone() const override { return std::make_shared<NoImageModelError>(*this); }
    [[noreturn]] void rethrow() const override { throw *this; }
};

std::string modelChosenMessage(const std::string& name) {
    return localizedFormat("書籍の解析に%@を使用します。", {name});
}

} // namespace

// The store must be owned by a shared_ptr: offMain, startTask and selectOllamaModel call
// shared_from_this, which throws std::bad_weak_ptr on an object without such an owner.
std::shared_ptr<OpenAISettingsStore> OpenAISettingsStore::make(Dependencies dependencies) {
    return std::make_shared<OpenAISettingsStore>(std::move(dependencies));
}

// dependencies_ is declared before the other fields and so initialised first; the later
// initialisers read the member because the parameter has been moved from. The llm:: prefix reaches
// the free functions that the accessors of the same name would hide. A choice that was never saved
// becomes an empty string.
OpenAISettingsStore::OpenAISettingsStore(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      selectedModel_(selectedOpenAIModel(dependencies_.settings).value_or("")),
      selectedReasoningEffort_(selectedOpenAIReasoningEffort(dependencies_.settings).value_or("")),
      provider_(currentBookAnalysisProvider(dependencies_.settings)),
      selectedOllamaModel_(llm::selectedOllamaModel(dependencies_.settings).value_or("")),
      ollamaBaseURL_(llm::ollamaBaseURL(dependencies_.settings)),
      selectedClaudeModel_(llm::selectedClaudeModel(dependencies_.settings)) {}

// The writes in this class use this object, while the reads pass the whole dependencies_.settings,
// which also carries the environment.
Settings& OpenAISettingsStore::settings() const {
    return dependencies_.settings.settings ? *dependencies_.settings.settings : *Settings::shared();
}
CodexAppServer& OpenAISettingsStore::codex() const {
    return dependencies_.codex ? *dependencies_.codex : CodexAppServer::shared();
}
KeyRing& OpenAISettingsStore::keyRing() const {
    return dependencies_.keyRing ? *dependencies_.keyRing : *KeyRing::system();
}
MainActor& OpenAISettingsStore::mainActor() const {
    return dependencies_.mainActor ? *dependencies_.mainActor : MainActor::shared();
}

// Stores first and emits second, so a handler that reads the field gets the new value. It emits
// even when the value is equal to the old one. T is deduced from both parameters, so a caller
// passes the field's exact type, such as std::optional<bool>{} and not std::nullopt.
template <class T>
void OpenAISettingsStore::publish(T& field, T value, Property property) {
    field = std::move(value);
    changed.emit(property);
}

// The strong self travels with the job and then with the posted closure. That keeps the store
// alive until `then` has returned, which is why callers may capture a plain `this` in both
// functions.
template <class T>
void OpenAISettingsStore::offMain(std::function<T()> work, std::function<void(Outcome<T>)> then) {
    auto self = shared_from_this();
    // The job moves `then` away when it posts the result, so it can be run only once.
    auto job = [self, work = std::move(work), then = std::move(then)]() mutable {
        Outcome<T> outcome;
        // Nobody above the job could handle an exception, so a failure becomes the outcome's
        // error. A normal return fills value and leaves error null; continuations therefore test
        // error before they dereference value.
        try {
            outcome.value = work();
        } catch (...) {
            outcome.error = currentError();
        }
        self->mainActor().post(
            [self, then = std::move(then), outcome = std::move(outcome)]() mutable { then(std::move(outcome)); });
    };
    if (dependencies_.background) {
        dependencies_.background(std::move(job));
    } else {
        spawnDetached(std::move(job));
    }
}

// Queues the operation with an empty Done, for callers that start a refresh and return without
// waiting. Holding self keeps the `this` inside the operation valid until it has been called.
void OpenAISettingsStore::startTask(std::function<void(Done)> operation) {
    auto self = shared_from_this();
    mainActor().post([self, operation = std::move(operation)] { operation({}); });
}

// Chooses the message by the error's type, special cases first. The fallback is the untranslated
// text and is localized here, so callers pass a plain literal.
void OpenAISettingsStore::report(const Error& error, const char* fallback) {
    if (dynamic_cast<const NoImageModelError*>(&error)) {
        setMessage(localized(kNoImageModel));
        return;
    }
    // Without a working key ring the reason matters more than the fallback.
    if (auto* keyRingError = dynamic_cast<const SecretStoreError*>(&error)) {
        setMessage(localized(fallback) + keyRingError->description());
        return;
    }
    setMessage(userFacingMessage(error, localized(fallback)));
}

// Holds the typed text only; the key ring is written by saveClaudeKey, which empties the draft
// afterwards.
void OpenAISettingsStore::setClaudeAPIKeyDraft(std::string draft) {
    publish(claudeAPIKeyDraft_, std::move(draft), Property::claudeAPIKeyDraft);
}

// Changes the field but not the settings. Until connectOllama saves it, a refreshOllama puts the
// saved address back over the typed one.
void OpenAISettingsStore::setOllamaBaseURL(std::string address) {
    publish(ollamaBaseURL_, std::move(address), Property::ollamaBaseURL);
}

// The pointer leads into models_ and is valid only until that list is next replaced. It is null
// when the selection isn't listed, for example before the first load, when the saved name is known
// but models_ is still empty.
const OpenAIModel* OpenAISettingsStore::selectedModelRecord() const {
    auto it = std::find_if(models_.begin(), models_.end(), [&](const auto& m) { return m.model == selectedModel_; });
    return it == models_.end() ? nullptr : &*it;
}

// Returns a copy, so the result does not depend on models_ staying as it is. An effort the
// selected model doesn't offer gives none.
std::optional<OpenAIReasoningEffortOption> OpenAISettingsStore::selectedReasoningEffortOption() const {
    auto* record = selectedModelRecord();
    if (!record) return std::nullopt;
    for (const auto& option : record->reasoningEffortOptions()) {
        if (option.reasoningEffort == selectedReasoningEffort_) return option;
    }
    return std::nullopt;
}

void OpenAISettingsStore::refresh(Done done) {
    // Read again from the sources instead of trusting the field: if the environment overrules what
    // selectProvider has just shown, this puts the deciding provider back.
    publish(provider_, currentBookAnalysisProvider(dependencies_.settings), Property::provider);
    switch (provider_) {
    case BookAnalysisProvider::codex: refreshOpenAI(std::move(done)); return;
    case BookAnalysisProvider::claude: refreshClaude(std::move(done)); return;
    case BookAnalysisProvider::ollama: refreshOllama(std::move(done)); return;
    }
}

// MARK: OpenAI through Codex

void OpenAISettingsStore::refreshOpenAI(Done done) {
    auto find = dependencies_.findCodex ? dependencies_.findCodex : [] { return CodexExecutable::current(); };
    // The busy flag is raised only after an executable has been found, so the early return below
    // has no flag to lower.
    offMain<std::optional<CodexExecutable>>(find, [this, done](Outcome<std::optional<CodexExecutable>> found) {
        // One optional sits inside another: the outer is empty when the lookup threw, the inner
        // when it found nothing. Both end as no executable, with the same message.
        publish(codexExecutable_, found.value ? *found.value : std::nullopt, Property::codexExecutable);
        if (!codexExecutable_) {
            publish(account_, std::optional<OpenAIAccount>{}, Property::account);
            publish(models_, std::vector<OpenAIModel>{}, Property::models);
            setMessage(localized(platformTexts::codexExecutableNotFound));
            if (done) done();
            return;
        }
        setBusy(true);
        offMain<std::optional<OpenAIAccount>>(
            [this] { return codex().readAccount(); },
            [this, done](Outcome<std::optional<OpenAIAccount>> read) {
                // A failed read says nothing about being signed in, so the account and models keep
                // their last values.
                if (read.error) {
                    report(*read.error, kOpenAICheckFailed);
                    setBusy(false);
                    if (done) done();
                    return;
                }
                publish(account_, *read.value, Property::account);
                // A successful read without an account means signed out; models from an earlier
                // sign-in are dropped.
                if (!account_) {
                    publish(models_, std::vector<OpenAIModel>{}, Property::models);
                    setMessage(localized("OpenAIへのサインインが必要です。"));
                    setBusy(false);
                    if (done) done();
                    return;
                }
                loadModels([this, done](std::shared_ptr<const Error> error) {
                    if (error) {
                        report(*error, kOpenAICheckFailed);
                    } else {
                        setMessage("");
                    }
                    setBusy(false);
                    if (done) done();
                });
            });
    });
}

// Leaves the busy flag and the success message to its callers, which word them differently. `then`
// receives null on success.
void OpenAISettingsStore::loadModels(std::function<void(std::shared_ptr<const Error>)> then) {
    offMain<std::vector<OpenAIModel>>([this] { return codex().listModels(false); },
                                      [this, then](Outcome<std::vector<OpenAIModel>> listed) {
                                          if (listed.error) return then(listed.error);
                                          // This runs in the continuation, outside the catch in
                                          // offMain. Without a catch here, the error applyModels
                                          // throws would skip `then`, and the caller's busy flag
                                          // would stay up.
                                          try {
                                              applyModels(std::move(*listed.value));
                                          } catch (...) {
                                              return then(currentError());
                                          }
                                          // Stands after the try, so an exception from `then`
                                          // itself is not mistaken for a failed applyModels and
                                          // `then` is not called twice.
                                          then(nullptr);
                                      });
}

void OpenAISettingsStore::applyModels(std::vector<OpenAIModel> listed) {
    std::vector<OpenAIModel> usable;
    for (auto& model : listed) {
        const auto& modalities = model.inputModalities;
        // A model that doesn't state its modalities is kept. With no list it stays, with "text"
        // alone it goes, with "text" and "image" it stays.
        if (!modalities || std::find(modalities->begin(), modalities->end(), "image") != modalities->end()) {
            usable.push_back(std::move(model));
        }
    }
    publish(models_, std::move(usable), Property::models);
    if (models_.empty()) {
        // Only the field is emptied. The saved choice remains in the settings, so a later load
        // that lists the model again can restore it.
        publish(selectedModel_, std::string(), Property::selectedModel);
        throw NoImageModelError();
    }
    // The saved model wins if still listed, then the one marked default, then the first. For A, B
    // (default) and C: a saved C gives C, a saved D gives B, and without any default a saved D
    // gives A.
    auto stored = selectedOpenAIModel(dependencies_.settings);
    auto chosen = std::find_if(models_.begin(), models_.end(), [&](const auto& m) { return stored && m.model == *stored; });
    if (chosen == models_.end()) {
        chosen = std::find_if(models_.begin(), models_.end(), [](const auto& m) { return m.isDefault.value_or(false); });
    }
    // The list is known to be non-empty here, so begin() points at a real model.
    if (chosen == models_.end()) chosen = models_.begin();
    publish(selectedModel_, chosen->model, Property::selectedModel);
    chosen->saveSelection(dependencies_.settings);
    // Read after saveSelection, so the field shows what the settings hold now; the model's
    // preferred effort stands in when they hold none.
    publish(selectedReasoningEffort_,
            selectedOpenAIReasoningEffort(dependencies_.settings).value_or(chosen->preferredReasoningEffort()),
            Property::selectedReasoningEffort);
}

void OpenAISettingsStore::signIn(Done done) {
    setBusy(true);
    setMessage(localized("ブラウザでOpenAIへのサインインを完了してください。"));
    // Static storage lets both nested lambdas use the text without capturing it.
    static constexpr const char* fallback = "OpenAIにサインインできませんでした。もう一度お試しください。";
    offMain<OpenAIAccount>([this] { return codex().signIn(); }, [this, done](Outcome<OpenAIAccount> signedIn) {
        if (signedIn.error) {
            report(*signedIn.error, fallback);
            setBusy(false);
            if (done) done();
            return;
        }
        // Published before the models load, so the account stays set even if that second step
        // fails.
        publish(account_, std::optional<OpenAIAccount>(*signedIn.value), Property::account);
        loadModels([this, done](std::shared_ptr<const Error> error) {
            if (error) {
                report(*error, fallback);
            } else {
                setMessage(localized("OpenAIにサインインしました。"));
            }
            setBusy(false);
            if (done) done();
        });
    });
}

void OpenAISettingsStore::refreshModels(Done done) {
    if (!account_) {
        // Posted and not called directly, so done arrives through the main actor's queue here as
        // well.
        if (done) mainActor().post(done);
        return;
    }
    setBusy(true);
    loadModels([this, done](std::shared_ptr<const Error> error) {
        if (error) {
            report(*error, "解析方法を更新できませんでした。もう一度お試しください。");
        } else {
            setMessage(localized("利用可能なモデル一覧を更新しました。"));
        }
        setBusy(false);
        if (done) done();
    });
}

void OpenAISettingsStore::signOut(Done done) {
    setBusy(true);
    offMain<bool>(
        [this] {
            // The client has to be initialised before the logout request is sent.
            codex().ensureInitialized();
            codex().request("account/logout", JSONValue(JSONValue::Object{}));
            // Only gives the outcome a value to hold, since std::optional<void> is not allowed.
            return true;
        },
        [this, done](Outcome<bool> outcome) {
            if (outcome.error) {
                report(*outcome.error, "ログアウトできませんでした。もう一度お試しください。");
            } else {
                // The saved model choice is left alone, so the next sign-in can select it again.
                publish(account_, std::optional<OpenAIAccount>{}, Property::account);
                publish(models_, std::vector<OpenAIModel>{}, Property::models);
                setMessage(localized("OpenAIからログアウトしました。"));
            }
            setBusy(false);
            if (done) done();
        });
}

void OpenAISettingsStore::selectModel(const std::string& model) {
    auto it = std::find_if(models_.begin(), models_.end(), [&](const auto& m) { return m.model == model; });
    // A name that isn't in the loaded list is ignored: nothing is saved and the message stays.
    if (it == models_.end()) return;
    // A copy, so entry remains valid even if a handler of changed replaces models_.
    auto entry = *it;
    entry.saveSelection(dependencies_.settings);
    publish(selectedModel_, entry.model, Property::selectedModel);
    publish(selectedReasoningEffort_,
            selectedOpenAIReasoningEffort(dependencies_.settings).value_or(entry.preferredReasoningEffort()),
            Property::selectedReasoningEffort);
    setMessage(localizedFormat("書籍の構造解析に%@を使用します。", {entry.displayName}));
}

// Accepts only an effort offered by the selected model. Without a model record, or with any other
// effort, it returns with the settings and fields untouched.
void OpenAISettingsStore::selectReasoningEffort(const std::string& effort) {
    auto* record = selectedModelRecord();
    if (!record) return;
    auto options = record->reasoningEffortOptions();
    if (std::none_of(options.begin(), options.end(), [&](const auto& o) { return o.reasoningEffort == effort; })) {
        return;
    }
    record->saveReasoningEffort(effort, settings());
    publish(selectedReasoningEffort_, effort, Property::selectedReasoningEffort);
    setMessage(localizedFormat("解析の精度を「%@」に設定しました。", {reasoningEffortLabel(effort)}));
}

std::optional<std::string> OpenAISettingsStore::providerPinnedByEnvironment() const {
    return dependencies_.settings.environment.get("TOMELET_LLM_PROVIDER");
}

void OpenAISettingsStore::selectProvider(BookAnalysisProvider choice) {
    if (choice == provider_) return;
    // Must come before the queued refresh, which reads the provider from the settings and would
    // otherwise return to the old one.
    saveBookAnalysisProvider(choice, settings());
    publish(provider_, choice, Property::provider);
    // Clears text that belonged to the previous provider.
    setMessage("");
    startTask([this](Done done) { refresh(std::move(done)); });
}

// MARK: Claude

void OpenAISettingsStore::refreshClaude(Done done) {
    setBusy(true);
    bool hasKey = false;
    try {
        // A first look on the main actor, so that no request is prepared when there is no key.
        hasKey = readClaudeAPIKey(keyRing()).has_value();
    } catch (...) {
        // An unreadable key ring counts as no key here; using it reports why.
    }
    publish(hasClaudeAPIKey_, hasKey, Property::hasClaudeAPIKey);
    publish(selectedClaudeModel_, llm::selectedClaudeModel(dependencies_.settings), Property::selectedClaudeModel);
    if (!hasClaudeAPIKey_) {
        publish(claudeModels_, std::vector<ClaudeModel>{}, Property::claudeModels);
        setMessage(localized("Claude APIキーを保存すると利用できます。"));
        setBusy(false);
        if (done) done();
        return;
    }
    // The worker uses these copies and not the store's fields; the shared_ptr keeps the key ring
    // alive while it runs.
    auto ring = dependencies_.keyRing ? dependencies_.keyRing : KeyRing::system();
    auto endpoints = dependencies_.claudeEndpoints;
    auto client = dependencies_.httpClient;
    offMain<std::vector<ClaudeModel>>(
        [ring, endpoints, client] {
            // Read again instead of carried over from the check above, because the key may have
            // been deleted in between; that case is reported as a missing key.
            auto key = readClaudeAPIKey(*ring);
            if (!key) throw LLMProviderError::claudeAPIKeyMissing();
            auto session = ProviderHTTPSession::makeEphemeral(client);
            return parseClaudeModelList(sendClaudeRequest(makeClaudeModelListRequest(*key, endpoints), *session));
        },
        [this, done](Outcome<std::vector<ClaudeModel>> listed) {
            if (listed.error) {
                publish(claudeModels_, std::vector<ClaudeModel>{}, Property::claudeModels);
                report(*listed.error, "Claudeのモデル一覧を取得できませんでした。APIキーと通信環境を確認してください。");
                setBusy(false);
                if (done) done();
                return;
            }
            publish(claudeModels_, std::move(*listed.value), Property::claudeModels);
            auto listedSelection = [&](const std::string& id) {
                return std::find_if(claudeModels_.begin(), claudeModels_.end(),
                                    [&](const auto& m) { return m.id == id; });
            };
            // Replaces the selection only when a non-empty list lacks it. The default model is
            // taken if listed, otherwise the first entry; an empty list leaves the saved choice as
            // it was.
            if (!claudeModels_.empty() && listedSelection(selectedClaudeModel_) == claudeModels_.end()) {
                auto preferred = listedSelection(kDefaultClaudeModel);
                auto id = preferred != claudeModels_.end() ? preferred->id : claudeModels_.front().id;
                settings().set(settingsKeys::claudeModel, id);
                publish(selectedClaudeModel_, id, Property::selectedClaudeModel);
            }
            setMessage("");
            setBusy(false);
            if (done) done();
        });
}

// Unlike the OpenAI and Ollama selections, the id is not compared with the loaded list. The next
// successful refreshClaude replaces it if a non-empty list doesn't contain it.
void OpenAISettingsStore::selectClaudeModel(const std::string& id) {
    if (id.empty()) return;
    settings().set(settingsKeys::claudeModel, id);
    publish(selectedClaudeModel_, id, Property::selectedClaudeModel);
    setMessage(modelChosenMessage(id));
}

void OpenAISettingsStore::saveClaudeKey() {
    // An empty field is not a request to delete the stored key (that is the
    // delete button's job), and must never be reported as saved.
    if (text::trimmed(claudeAPIKeyDraft_).empty()) {
        setMessage(localized("Claude APIキーを入力してください。"));
        return;
    }
    try {
        saveClaudeAPIKey(claudeAPIKeyDraft_, keyRing());
    } catch (...) {
        // The draft is kept on failure, so the user can try again without retyping the key.
        report(*currentError(), "Claude APIキーを保存できませんでした。");
        return;
    }
    setClaudeAPIKeyDraft("");
    setMessage(localized("Claude APIキーを保存しました。"));
    // The refresh sets hasClaudeAPIKey_ by reading the key ring, and its closing message replaces
    // the one above.
    startTask([this](Done done) { refreshClaude(std::move(done)); });
}

void OpenAISettingsStore::deleteClaudeKey() {
    try {
        deleteClaudeAPIKey(keyRing());
    } catch (...) {
        report(*currentError(), "Claude APIキーを削除できませんでした。");
        return;
    }
    // Reached only after the removal succeeded. The fields are set directly because there is
    // nothing to fetch without a key; the selected model stays for a later key.
    publish(hasClaudeAPIKey_, false, Property::hasClaudeAPIKey);
    publish(claudeModels_, std::vector<ClaudeModel>{}, Property::claudeModels);
    setMessage(localized("Claude APIキーを削除しました。"));
}

// MARK: Ollama

void OpenAISettingsStore::refreshOllama(Done done) {
    setBusy(true);
    publish(ollamaBaseURL_, llm::ollamaBaseURL(dependencies_.settings), Property::ollamaBaseURL);
    // Shared because two background jobs use it in turn: the model list and then the image check.
    auto provider = std::make_shared<OllamaStructuredCompletionProvider>(
        llm::ollamaBaseURL(dependencies_.settings), ProviderHTTPSession::makeEphemeral(dependencies_.httpClient),
        dependencies_.settings);
    offMain<std::vector<std::string>>(
        [provider] { return provider->installedModelNames(); },
        [this, done, provider](Outcome<std::vector<std::string>> listed) {
            // Any failure here gets the same connection advice, without going through report.
            if (listed.error) {
                publish(ollamaModels_, std::vector<std::string>{}, Property::ollamaModels);
                publish(ollamaSupportsVision_, std::optional<bool>{}, Property::ollamaSupportsVision);
                setMessage(localized(
                    "Ollamaに接続できませんでした。Ollamaを起動しているか、接続先が正しいかを確認してください。"));
                setBusy(false);
                if (done) done();
                return;
            }
            publish(ollamaModels_, std::move(*listed.value), Property::ollamaModels);
            if (ollamaModels_.empty()) {
                // Empties the field but not the saved name, which is matched again once models are
                // installed.
                publish(selectedOllamaModel_, std::string(), Property::selectedOllamaModel);
                publish(ollamaSupportsVision_, std::optional<bool>{}, Property::ollamaSupportsVision);
                setMessage(localized("Ollamaにモデルがありません。ターミナルで「ollama pull "
                                     "qwen3-vl」などを実行してモデルを取得してください。"));
                setBusy(false);
                if (done) done();
                return;
            }
            // Keeps the saved model if it is installed, otherwise takes the first: a saved C with
            // A and B installed gives A.
            auto stored = llm::selectedOllamaModel(dependencies_.settings);
            auto choice = stored && std::find(ollamaModels_.begin(), ollamaModels_.end(), *stored) != ollamaModels_.end()
                              ? *stored
                              : ollamaModels_.front();
            settings().set(settingsKeys::ollamaModel, choice);
            publish(selectedOllamaModel_, choice, Property::selectedOllamaModel);
            // A second trip off the main actor; the busy flag stays up until its answer is back.
            offMain<bool>([provider, choice] { return provider->supportsVision(choice); },
                          [this, done](Outcome<bool> vision) {
                              // A failed check only leaves the answer unknown.
                              publish(ollamaSupportsVision_, vision.value, Property::ollamaSupportsVision);
                              setMessage("");
                              setBusy(false);
                              if (done) done();
                          });
        });
}

void OpenAISettingsStore::connectOllama() {
    // Saved first because refreshOllama takes the address from the settings, and would overwrite
    // the typed text with the old one.
    saveOllamaBaseURL(ollamaBaseURL_, settings());
    startTask([this](Done done) { refreshOllama(std::move(done)); });
}

void OpenAISettingsStore::selectOllamaModel(const std::string& name) {
    if (std::find(ollamaModels_.begin(), ollamaModels_.end(), name) == ollamaModels_.end()) return;
    settings().set(settingsKeys::ollamaModel, name);
    publish(selectedOllamaModel_, name, Property::selectedOllamaModel);
    // The earlier answer belonged to the previous model, so it becomes unknown until the new check
    // returns.
    publish(ollamaSupportsVision_, std::optional<bool>{}, Property::ollamaSupportsVision);
    auto self = shared_from_this();
    mainActor().post([self, name] { self->refreshOllamaVision(name); });
    setMessage(modelChosenMessage(name));
}

// Uses the saved address, not the one being typed, and touches neither the busy flag nor the
// message, so the confirmation from selectOllamaModel stays visible.
void OpenAISettingsStore::refreshOllamaVision(const std::string& name) {
    auto provider = std::make_shared<OllamaStructuredCompletionProvider>(
        llm::ollamaBaseURL(dependencies_.settings), ProviderHTTPSession::makeEphemeral(dependencies_.httpClient),
        dependencies_.settings);
    offMain<bool>([provider, name] { return provider->supportsVision(name); },
                  [this](Outcome<bool> vision) {
                      // After an error the value is empty, which shows as unknown and not as
                      // unsupported.
                      publish(ollamaSupportsVision_, vision.value, Property::ollamaSupportsVision);
                  });
}

} // namespace tomelet::llm
