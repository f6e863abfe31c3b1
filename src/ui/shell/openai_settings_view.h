// The whole content of the Settings window: the interface language, the AI
// that analyses added books (provider, OpenAI account and models, the Claude
// key, the Ollama address), the status line, the meaning-search section and
// where the book's text goes. Every value shown is the AI settings store's;
// every control calls one store operation.
#pragma once

#include "llm/ai_settings_store.h"
#include "platform/core/signal.h"
#include "ui/shell/app_language_section.h"
#include "ui/shell/query_embedding_settings_section.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

// These widget types appear below only as pointers, so their names are enough here. Code that
// calls anything on the pointers must include the matching Qt header itself.
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tomelet {

// The members are filled in this order by brace initialisation, so moving one breaks callers that
// list values by position. The constructor's default argument is an empty brace list, so a new
// member must also be able to start from nothing.
struct OpenAISettingsViewDependencies {
    llm::OpenAISettingsStore::Dependencies store;
    AppLanguageSectionDependencies language;
    QueryEmbeddingSettingsSectionDependencies queryEmbedding;
    // Opens a link in the browser; QDesktopServices when empty.
    std::function<void(const QUrl&)> openURL;
};

class OpenAISettingsView final : public QWidget {
public:
    // The explicit keyword keeps a bare dependencies value from turning into a widget by accident.
    // As with other Qt widgets, a non-null parent owns this view and deletes it.
    explicit OpenAISettingsView(OpenAISettingsViewDependencies dependencies = {}, QWidget* parent = nullptr);

    // Where the link under the Claude key field leads.
    static const char* anthropicKeysURL();
    // The note under "プライバシー" for a provider.
    static std::string privacyNote(llm::BookAnalysisProvider provider);
    // "ChatGPT Plus Team" for "plus_team"; none for no plan or "unknown".
    static std::optional<std::string> planLine(const std::optional<llm::OpenAIAccount>& account);
    // "使用中: Codex 0.46.0（/usr/local/bin/codex）".
    static std::string codexLine(const llm::CodexExecutable& codex);

    // Returns a reference to the view's own pointer, not a new share. A caller that needs the
    // store after the view is gone must copy the shared_ptr.
    const std::shared_ptr<llm::OpenAISettingsStore>& store() const { return store_; }
    AppLanguageSection* languageSection() const { return language_; }
    QueryEmbeddingSettingsSection* queryEmbeddingSection() const { return queryEmbedding_; }

    // This accessor and those below lend out raw pointers. The caller does not own the widgets and
    // must not delete them or keep the pointers longer than the view.
    QComboBox* providerPicker() const { return providerPicker_; }
    QLabel* providerSummary() const { return providerSummary_; }
    QWidget* openAIModelSection() const { return openAIModels_; }
    QWidget* openAIAccountSection() const { return openAIAccount_; }
    QWidget* claudeSection() const { return claude_; }
    QWidget* ollamaSection() const { return ollama_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QToolButton* modelRefreshButton() const { return modelRefresh_; }
    QWidget* effortRow() const { return effortRow_; }
    QComboBox* effortPicker() const { return effortPicker_; }
    QLabel* effortDescription() const { return effortDescription_; }
    QLabel* modelDescription() const { return modelDescription_; }
    QLabel* accountSymbol() const { return accountSymbol_; }
    // Answers from a stored flag, because a label that holds a drawn icon cannot say which icon it
    // was given.
    bool accountSymbolShowsSignedIn() const { return accountSignedInSymbol_; }
    QLabel* accountTitle() const { return accountTitle_; }
    QLabel* planLabel() const { return plan_; }
    QProgressBar* accountProgress() const { return accountProgress_; }
    QPushButton* signOutButton() const { return signOut_; }
    QPushButton* signInButton() const { return signIn_; }
    QLabel* codexLabel() const { return codex_; }
    // Null until a message box has been assigned, unlike the widgets that are expected to exist
    // for the life of the view, so check the result before using it.
    QMessageBox* signOutConfirmation() const { return signOutConfirmation_; }
    QWidget* claudeSavedKeyRow() const { return claudeSavedRow_; }
    QPushButton* claudeDeleteKeyButton() const { return claudeDelete_; }
    QWidget* claudeKeyRow() const { return claudeKeyRow_; }
    QLineEdit* claudeKeyField() const { return claudeKey_; }
    QPushButton* claudeSaveButton() const { return claudeSave_; }
    QLabel* claudeKeyLink() const { return claudeLink_; }
    QComboBox* claudeModelPicker() const { return claudePicker_; }
    QToolButton* claudeRefreshButton() const { return claudeRefresh_; }
    QLineEdit* ollamaAddressField() const { return ollamaAddress_; }
    QPushButton* ollamaConnectButton() const { return ollamaConnect_; }
    QComboBox* ollamaModelPicker() const { return ollamaPicker_; }
    QToolButton* ollamaRefreshButton() const { return ollamaRefresh_; }
    QWidget* ollamaWarning() const { return ollamaWarning_; }
    QLabel* statusLine() const { return status_; }
    QLabel* privacyLabel() const { return privacy_; }

protected:
    // Qt sends a show event each time the widget becomes visible, not just the first time, so
    // whatever runs here has to bear repeating.
    void showEvent(QShowEvent* event) override;

private:
    // This name hides the repaint overloads of QWidget::update() for the whole class. Calling
    // update() with no argument on an OpenAISettingsView does not compile; a repaint has to be
    // asked for as QWidget::update().
    void update(llm::OpenAISettingsStore::Property property);
    void updateAll();
    void updateProvider();
    void updateBusy();
    void updateOpenAIModels();
    void updateAccount();
    void updateClaude();
    void updateClaudeModels();
    void updateOllama();
    void updateStatus();
    void confirmSignOut();

    // Calling an empty std::function throws std::bad_function_call, so the fallback to
    // QDesktopServices has to be settled before the call is made.
    std::function<void(const QUrl&)> openURL_;
    // Ownership is shared: a holder that copied the pointer from store() can keep the store alive
    // after this view is destroyed.
    std::shared_ptr<llm::OpenAISettingsStore> store_;
    // Declared after store_ on purpose of order: members are destroyed in reverse, so the
    // connection goes first, while the view still holds its share of the store. Keep it below
    // store_.
    Connection changed_;

    // The pointers from here to privacy_ have no initial value, except signOutConfirmation_. The
    // constructor must assign each of them before an accessor or update method reads it.
    AppLanguageSection* language_;
    QueryEmbeddingSettingsSection* queryEmbedding_;
    QComboBox* providerPicker_;
    QLabel* providerSummary_;
    QLabel* providerPinnedNote_;
    QWidget* openAIModels_;
    QWidget* openAIAccount_;
    QWidget* claude_;
    QWidget* ollama_;
    QComboBox* modelPicker_;
    QToolButton* modelRefresh_;
    QWidget* effortRow_;
    QComboBox* effortPicker_;
    QLabel* effortDescription_;
    QLabel* modelDescription_;
    QLabel* accountSymbol_;
    // Has to change together with the icon in accountSymbol_, since accountSymbolShowsSignedIn()
    // reports this value and not the picture.
    bool accountSignedInSymbol_ = false;
    QLabel* accountTitle_;
    QLabel* plan_;
    QProgressBar* accountProgress_;
    QPushButton* signOut_;
    QPushButton* signIn_;
    QLabel* codex_;
    QMessageBox* signOutConfirmation_ = nullptr;
    QWidget* claudeSavedRow_;
    QPushButton* claudeDelete_;
    QWidget* claudeKeyRow_;
    QLineEdit* claudeKey_;
    QPushButton* claudeSave_;
    QLabel* claudeLink_;
    QComboBox* claudePicker_;
    QToolButton* claudeRefresh_;
    QLineEdit* ollamaAddress_;
    QPushButton* ollamaConnect_;
    QComboBox* ollamaPicker_;
    QToolButton* ollamaRefresh_;
    QWidget* ollamaWarning_;
    QLabel* status_;
    QLabel* privacy_;
};

} // namespace tomelet
