#include "ui/shell/openai_settings_view.h"

#include "model/platform_texts.h"
#include "platform/core/localization.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/combo_box_wheel.h"
#include "ui/qt/destructive_confirmation.h"
#include "ui/qt/reader_icon.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cctype>

namespace tomelet {

using llm::BookAnalysisProvider;
using Property = llm::OpenAISettingsStore::Property;

namespace {

QString uiText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

bool isBlank(const std::string& s) { return QString::fromStdString(s).trimmed().isEmpty(); }

// The fixed start of every Anthropic API key, shown as the field's prompt.
constexpr const char* kAnthropicKeyPrefix = "sk-ant-";

QToolButton* makeRefreshButton(QWidget* parent, const char* identifier) {
    auto* button = new QToolButton(parent);
    button->setIcon(readerIcon("arrow.clockwise"));
    button->setAutoRaise(true);
    setAccessibility(button, identifier, uiText("利用可能なモデル一覧を更新"), {}, uiText("利用可能なモデル一覧を更新"));
    return button;
}

// A row: a title, the control, optionally a trailing widget.
QHBoxLayout* titledRow(const QString& title, QWidget* control, QWidget* parent, QWidget* trailing = nullptr) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(title, parent);
    label->setBuddy(control);
    row->addWidget(label);
    row->addWidget(control, 1);
    if (trailing) row->addWidget(trailing);
    if (control->accessibleName().isEmpty()) control->setAccessibleName(title);
    return row;
}

QWidget* rowWidget(QWidget* parent, QHBoxLayout*& layout) {
    auto* widget = new QWidget(parent);
    layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

void setSymbol(QLabel* label, const QIcon& icon) { label->setPixmap(icon.pixmap(QSize(24, 24), label->devicePixelRatioF())); }

// Fills a picker without it calling anything: the box shows the store's
// value and only a choice of the user reaches the store.
void fill(QComboBox* box, const std::vector<std::pair<QString, QString>>& entries, const QString& selected) {
    QSignalBlocker block(box);
    bool same = box->count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < box->count(); ++i) {
        same = box->itemText(i) == entries[i].first && box->itemData(i).toString() == entries[i].second;
    }
    if (!same) {
        box->clear();
        for (const auto& [label, value] : entries) box->addItem(label, value);
    }
    box->setCurrentIndex(box->findData(selected));
}

} // namespace

const char* OpenAISettingsView::anthropicKeysURL() { return "https://console.anthropic.com/settings/keys"; }

std::string OpenAISettingsView::privacyNote(BookAnalysisProvider provider) {
    switch (provider) {
    case BookAnalysisProvider::claude: return localized(platformTexts::claudePrivacyNote);
    case BookAnalysisProvider::ollama: return localized(platformTexts::ollamaPrivacyNote);
    case BookAnalysisProvider::codex: break;
    }
    return localized("解析時に必要な文章と画像がOpenAIへ送信されます。OpenAIの認証情報はTomeletには保存しません。");
}

std::optional<std::string> OpenAISettingsView::planLine(const std::optional<llm::OpenAIAccount>& account) {
    if (!account || !account->planType || *account->planType == "unknown") return std::nullopt;
    std::string plan = *account->planType;
    bool startOfWord = true;
    for (auto& c : plan) {
        if (c == '_') c = ' ';
        auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            startOfWord = true;
        } else {
            c = static_cast<char>(startOfWord ? std::toupper(u) : std::tolower(u));
            startOfWord = false;
        }
    }
    return localizedFormat("ChatGPT %@", {plan});
}

std::string OpenAISettingsView::codexLine(const llm::CodexExecutable& codex) {
    std::string name = codex.version ? "Codex " + *codex.version : "Codex";
    return localizedFormat("使用中: %@", {localizedFormat("%@（%@）", {name, codex.url.string()})});
}

OpenAISettingsView::OpenAISettingsView(OpenAISettingsViewDependencies dependencies, QWidget* parent)
    : QWidget(parent), openURL_(std::move(dependencies.openURL)) {
    store_ = llm::OpenAISettingsStore::make(std::move(dependencies.store));
    setFixedSize(600, 760);
    setObjectName("openai-settings-view");
    // The form scrolls under the wheel; its drop-downs change only when focused.
    installFocusedComboBoxWheel();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(18);

    // 1. The interface language.
    language_ = new AppLanguageSection(std::move(dependencies.language), content);
    form->addWidget(language_);

    // 2. Which AI analyses the books.
    auto* analysis = new SettingsSection(uiText("書籍の解析に使うAI"), content);
    providerPicker_ = new QComboBox(analysis);
    for (auto provider : llm::allBookAnalysisProviders()) {
        providerPicker_->addItem(qs(llm::displayName(provider)), qs(llm::rawValue(provider)));
    }
    setAccessibility(providerPicker_, "analysis-provider-picker", uiText("解析に使うAI"));
    analysis->rows()->addLayout(titledRow(uiText("解析に使うAI"), providerPicker_, analysis));
    providerSummary_ = makeCaption({}, analysis);
    analysis->rows()->addWidget(providerSummary_);
    providerPinnedNote_ = makeCaption({}, analysis);
    providerPinnedNote_->setObjectName("analysis-provider-pinned-note");
    analysis->rows()->addWidget(providerPinnedNote_);
    analysis->rows()->addWidget(
        makeCaption(uiText("PDFを追加すると、本文や紙面を確認して目次・章・節・ページ番号を整理します。"), analysis));
    form->addWidget(analysis);

    // 3a. OpenAI models.
    auto* models = new SettingsSection(uiText("OpenAIのモデル"), content);
    openAIModels_ = models;
    modelPicker_ = new QComboBox(models);
    setAccessibility(modelPicker_, "openai-model-picker", uiText("解析方法"));
    modelRefresh_ = makeRefreshButton(models, "openai-model-refresh");
    models->rows()->addLayout(titledRow(uiText("解析方法"), modelPicker_, models, modelRefresh_));
    QHBoxLayout* effortLayout = nullptr;
    effortRow_ = rowWidget(models, effortLayout);
    effortPicker_ = new QComboBox(effortRow_);
    setAccessibility(effortPicker_, "openai-reasoning-effort-picker", uiText("解析の精度"));
    auto* effortTitle = new QLabel(uiText("解析の精度"), effortRow_);
    effortTitle->setBuddy(effortPicker_);
    effortLayout->addWidget(effortTitle);
    effortLayout->addWidget(effortPicker_, 1);
    models->rows()->addWidget(effortRow_);
    effortDescription_ = makeCaption({}, models);
    models->rows()->addWidget(effortDescription_);
    modelDescription_ = makeCaption({}, models);
    models->rows()->addWidget(modelDescription_);
    form->addWidget(models);

    // 3b. The OpenAI account.
    auto* account = new SettingsSection(uiText("OpenAIアカウント"), content);
    openAIAccount_ = account;
    auto* accountRow = new QHBoxLayout;
    accountRow->setSpacing(12);
    accountRow->setContentsMargins(0, 4, 0, 4);
    accountSymbol_ = new QLabel(account);
    accountSymbol_->setFixedSize(24, 24);
    accountRow->addWidget(accountSymbol_);
    auto* accountTitles = new QVBoxLayout;
    accountTitles->setSpacing(2);
    accountTitle_ = new QLabel(account);
    accountTitle_->setObjectName("openai-account-title");
    styleAsHeadline(accountTitle_);
    plan_ = makeCaption({}, account);
    plan_->setObjectName("openai-account-plan");
    accountTitles->addWidget(accountTitle_);
    accountTitles->addWidget(plan_);
    accountRow->addLayout(accountTitles);
    accountRow->addStretch();
    accountProgress_ = new QProgressBar(account);
    accountProgress_->setRange(0, 0);
    accountProgress_->setTextVisible(false);
    accountProgress_->setFixedSize(60, 8);
    accountProgress_->setObjectName("openai-account-progress");
    signOut_ = new QPushButton(uiText("ログアウト"), account);
    setAccessibility(signOut_, "openai-sign-out", signOut_->text());
    signIn_ = new QPushButton(uiText("OpenAIでサインイン"), account);
    setAccessibility(signIn_, "openai-sign-in", signIn_->text());
    accountRow->addWidget(accountProgress_);
    accountRow->addWidget(signOut_);
    accountRow->addWidget(signIn_);
    account->rows()->addLayout(accountRow);
    codex_ = makeCaption({}, account);
    codex_->setObjectName("openai-codex-line");
    codex_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    account->rows()->addWidget(codex_);
    form->addWidget(account);

    // 3c. Claude.
    auto* claude = new SettingsSection(uiText("Claude API"), content);
    claude_ = claude;
    QHBoxLayout* savedLayout = nullptr;
    claudeSavedRow_ = rowWidget(claude, savedLayout);
    savedLayout->setSpacing(12);
    savedLayout->setContentsMargins(0, 4, 0, 4);
    auto* savedSymbol = new QLabel(claudeSavedRow_);
    savedSymbol->setFixedSize(24, 24);
    setSymbol(savedSymbol, readerIcon("checkmark.circle.fill", settingsGreen()));
    auto* savedTitle = new QLabel(uiText("APIキーを保存済み"), claudeSavedRow_);
    styleAsHeadline(savedTitle);
    claudeDelete_ = new QPushButton(uiText("APIキーを削除"), claudeSavedRow_);
    setAccessibility(claudeDelete_, "claude-api-key-delete", claudeDelete_->text());
    claudeDelete_->setStyleSheet("QPushButton:enabled { color: rgb(215, 58, 73); }");
    savedLayout->addWidget(savedSymbol);
    savedLayout->addWidget(savedTitle);
    savedLayout->addStretch();
    savedLayout->addWidget(claudeDelete_);
    claude->rows()->addWidget(claudeSavedRow_);
    QHBoxLayout* keyLayout = nullptr;
    claudeKeyRow_ = rowWidget(claude, keyLayout);
    claudeKey_ = new QLineEdit(claudeKeyRow_);
    claudeKey_->setEchoMode(QLineEdit::Password);
    claudeKey_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    claudeKey_->setPlaceholderText(QString::fromLatin1(kAnthropicKeyPrefix) + QStringLiteral("…"));
    setAccessibility(claudeKey_, "claude-api-key-field", uiText("APIキー"));
    claudeSave_ = new QPushButton(uiText("保存"), claudeKeyRow_);
    setAccessibility(claudeSave_, "claude-api-key-save", claudeSave_->text());
    auto* keyTitle = new QLabel(uiText("APIキー"), claudeKeyRow_);
    keyTitle->setBuddy(claudeKey_);
    keyLayout->addWidget(keyTitle);
    keyLayout->addWidget(claudeKey_, 1);
    keyLayout->addWidget(claudeSave_);
    claude->rows()->addWidget(claudeKeyRow_);
    claudeLink_ = new QLabel(claude);
    claudeLink_->setObjectName("claude-api-key-link");
    claudeLink_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(QString::fromLatin1(anthropicKeysURL()),
                                  uiText("APIキーはAnthropic Consoleで発行できます").toHtmlEscaped()));
    claudeLink_->setTextFormat(Qt::RichText);
    claudeLink_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    claudeLink_->setOpenExternalLinks(false);
    QFont linkFont = claudeLink_->font();
    linkFont.setPointSizeF(linkFont.pointSizeF() * 0.85);
    claudeLink_->setFont(linkFont);
    claude->rows()->addWidget(claudeLink_);
    claudePicker_ = new QComboBox(claude);
    setAccessibility(claudePicker_, "claude-model-picker", uiText("解析方法"));
    claudeRefresh_ = makeRefreshButton(claude, "claude-model-refresh");
    claude->rows()->addLayout(titledRow(uiText("解析方法"), claudePicker_, claude, claudeRefresh_));
    form->addWidget(claude);

    // 3d. Ollama.
    auto* ollama = new SettingsSection(uiText("Ollama"), content);
    ollama_ = ollama;
    ollamaAddress_ = new QLineEdit(ollama);
    ollamaAddress_->setPlaceholderText(QString::fromLatin1(llm::kDefaultOllamaBaseURL));
    setAccessibility(ollamaAddress_, "ollama-address-field", uiText("接続先"));
    ollamaConnect_ = new QPushButton(uiText("接続"), ollama);
    setAccessibility(ollamaConnect_, "ollama-connect", ollamaConnect_->text());
    ollama->rows()->addLayout(titledRow(uiText("接続先"), ollamaAddress_, ollama, ollamaConnect_));
    ollamaPicker_ = new QComboBox(ollama);
    setAccessibility(ollamaPicker_, "ollama-model-picker", uiText("解析方法"));
    ollamaRefresh_ = makeRefreshButton(ollama, "ollama-model-refresh");
    ollama->rows()->addLayout(titledRow(uiText("解析方法"), ollamaPicker_, ollama, ollamaRefresh_));
    QHBoxLayout* warningLayout = nullptr;
    ollamaWarning_ = rowWidget(ollama, warningLayout);
    ollamaWarning_->setObjectName("ollama-vision-warning");
    auto* warningSymbol = new QLabel(ollamaWarning_);
    warningSymbol->setFixedSize(16, 16);
    warningSymbol->setPixmap(readerIcon("exclamationmark.triangle", settingsOrange()).pixmap(QSize(16, 16)));
    auto* warningText = new QLabel(
        uiText("このモデルは画像を読めません。紙面からの本文の組み立てと図表の説明は行わず、目次・章・節と書誌はOCRの文字だけで解析します。"),
        ollamaWarning_);
    styleAsCaption(warningText);
    QPalette orange = warningText->palette();
    orange.setColor(QPalette::WindowText, settingsOrange());
    warningText->setPalette(orange);
    warningLayout->addWidget(warningSymbol, 0, Qt::AlignTop);
    warningLayout->addWidget(warningText, 1);
    ollama->rows()->addWidget(ollamaWarning_);
    form->addWidget(ollama);

    // 4. The store's message.
    status_ = makeCaption({}, content);
    status_->setObjectName("ai-settings-status");
    status_->setContentsMargins(8, 0, 8, 0);
    form->addWidget(status_);

    // 5. Meaning search.
    queryEmbedding_ = new QueryEmbeddingSettingsSection(std::move(dependencies.queryEmbedding), content);
    form->addWidget(queryEmbedding_);

    // 6. Privacy.
    auto* privacy = new SettingsSection(uiText("プライバシー"), content);
    privacy_ = makeCaption({}, privacy);
    privacy_->setObjectName("ai-settings-privacy-note");
    privacy->rows()->addWidget(privacy_);
    form->addWidget(privacy);
    form->addStretch();

    // Choices go to the store's select operations; the box then shows
    // whatever the store holds, which may be the old value.
    QObject::connect(providerPicker_, &QComboBox::activated, this, [this](int index) {
        // The environment decides: a choice stored now would only surprise a
        // later launch without the variable.
        if (store_->providerPinnedByEnvironment()) return updateProvider();
        auto all = llm::allBookAnalysisProviders();
        if (index >= 0 && index < static_cast<int>(all.size())) store_->selectProvider(all[static_cast<std::size_t>(index)]);
        updateProvider();
    });
    QObject::connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
        auto value = modelPicker_->itemData(index).toString().toStdString();
        if (!value.empty()) store_->selectModel(value);
        updateOpenAIModels();
    });
    QObject::connect(effortPicker_, &QComboBox::activated, this, [this](int index) {
        store_->selectReasoningEffort(effortPicker_->itemData(index).toString().toStdString());
        updateOpenAIModels();
    });
    QObject::connect(claudePicker_, &QComboBox::activated, this, [this](int index) {
        store_->selectClaudeModel(claudePicker_->itemData(index).toString().toStdString());
        updateClaudeModels();
    });
    QObject::connect(ollamaPicker_, &QComboBox::activated, this, [this](int index) {
        auto value = ollamaPicker_->itemData(index).toString().toStdString();
        if (!value.empty()) store_->selectOllamaModel(value);
        updateOllama();
    });
    QObject::connect(modelRefresh_, &QToolButton::clicked, this, [this] { store_->refreshModels(); });
    QObject::connect(signIn_, &QPushButton::clicked, this, [this] { store_->signIn(); });
    QObject::connect(signOut_, &QPushButton::clicked, this, [this] { confirmSignOut(); });
    QObject::connect(claudeDelete_, &QPushButton::clicked, this, [this] { store_->deleteClaudeKey(); });
    QObject::connect(claudeSave_, &QPushButton::clicked, this, [this] { store_->saveClaudeKey(); });
    // Return saves whatever the button beside the field shows; the store
    // answers a blank key itself.
    QObject::connect(claudeKey_, &QLineEdit::returnPressed, this, [this] { store_->saveClaudeKey(); });
    QObject::connect(claudeKey_, &QLineEdit::textEdited, this,
                     [this](const QString& typed) { store_->setClaudeAPIKeyDraft(typed.toStdString()); });
    QObject::connect(claudeRefresh_, &QToolButton::clicked, this, [this] { store_->refreshClaude(); });
    QObject::connect(claudeLink_, &QLabel::linkActivated, this, [this](const QString& link) {
        if (openURL_) {
            openURL_(QUrl(link));
        } else {
            QDesktopServices::openUrl(QUrl(link));
        }
    });
    QObject::connect(ollamaAddress_, &QLineEdit::textEdited, this,
                     [this](const QString& typed) { store_->setOllamaBaseURL(typed.toStdString()); });
    QObject::connect(ollamaAddress_, &QLineEdit::returnPressed, this, [this] { store_->connectOllama(); });
    QObject::connect(ollamaConnect_, &QPushButton::clicked, this, [this] { store_->connectOllama(); });
    QObject::connect(ollamaRefresh_, &QToolButton::clicked, this, [this] { store_->refreshOllama(); });

    changed_ = store_->changed.connect([this](Property property) { update(property); });
    keepReturnInFields(this);
    updateAll();
}

void OpenAISettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    store_->refresh();
}

void OpenAISettingsView::confirmSignOut() {
    if (signOutConfirmation_) return;
    signOutConfirmation_ = new QMessageBox(QMessageBox::Question, uiText("OpenAIからログアウトしますか？"),
                                           uiText("OpenAIからログアウトしますか？"), QMessageBox::NoButton, this);
    signOutConfirmation_->setObjectName("openai-sign-out-confirmation");
    auto* signOut = addDestructiveConfirmationButtons(*signOutConfirmation_, uiText("ログアウト"), uiText("キャンセル"));
    QObject::connect(signOutConfirmation_, &QMessageBox::finished, this, [this, signOut] {
        bool confirmed = signOutConfirmation_->clickedButton() == signOut;
        signOutConfirmation_->deleteLater();
        signOutConfirmation_ = nullptr;
        if (confirmed) store_->signOut();
    });
    signOutConfirmation_->open();
}

// Only the controls that show the changed property are touched, so focus,
// selection and typed text elsewhere stay as they are.
void OpenAISettingsView::update(Property property) {
    switch (property) {
    case Property::provider: updateProvider(); break;
    case Property::isBusy: updateBusy(); break;
    case Property::message: updateStatus(); break;
    case Property::account:
        updateAccount();
        updateOpenAIModels();
        break;
    case Property::models:
    case Property::selectedModel:
    case Property::selectedReasoningEffort: updateOpenAIModels(); break;
    case Property::codexExecutable: updateAccount(); break;
    case Property::claudeModels:
    case Property::selectedClaudeModel: updateClaudeModels(); break;
    case Property::hasClaudeAPIKey:
    case Property::claudeAPIKeyDraft:
        updateClaude();
        updateClaudeModels();
        break;
    case Property::ollamaModels:
    case Property::selectedOllamaModel:
    case Property::ollamaBaseURL:
    case Property::ollamaSupportsVision: updateOllama(); break;
    }
}

void OpenAISettingsView::updateAll() {
    updateProvider();
    updateOpenAIModels();
    updateAccount();
    updateClaude();
    updateClaudeModels();
    updateOllama();
    updateStatus();
}

void OpenAISettingsView::updateProvider() {
    auto provider = store_->provider();
    {
        QSignalBlocker block(providerPicker_);
        providerPicker_->setCurrentIndex(providerPicker_->findData(qs(llm::rawValue(provider))));
    }
    const auto pinned = store_->providerPinnedByEnvironment();
    providerPicker_->setEnabled(!store_->isBusy() && !pinned);
    providerPinnedNote_->setVisible(pinned.has_value());
    if (pinned) {
        providerPinnedNote_->setText(qs(localizedFormat(
            "環境変数 TOMELET_LLM_PROVIDER（%@）で指定されているため、ここでは変更できません。", {*pinned})));
    }
    providerSummary_->setText(qs(llm::summary(provider)));
    openAIModels_->setVisible(provider == BookAnalysisProvider::codex);
    openAIAccount_->setVisible(provider == BookAnalysisProvider::codex);
    claude_->setVisible(provider == BookAnalysisProvider::claude);
    ollama_->setVisible(provider == BookAnalysisProvider::ollama);
    privacy_->setText(qs(privacyNote(provider)));
}

void OpenAISettingsView::updateBusy() {
    providerPicker_->setEnabled(!store_->isBusy() && !store_->providerPinnedByEnvironment());
    updateOpenAIModels();
    updateAccount();
    updateClaude();
    updateClaudeModels();
    updateOllama();
}

void OpenAISettingsView::updateOpenAIModels() {
    bool busy = store_->isBusy();
    const auto& models = store_->models();
    std::vector<std::pair<QString, QString>> entries;
    for (const auto& model : models) entries.emplace_back(qs(model.displayName), qs(model.model));
    if (entries.empty()) entries.emplace_back(store_->account() ? uiText("モデルを取得中…") : uiText("サインイン後に取得"), QString());
    fill(modelPicker_, entries, models.empty() ? QString() : qs(store_->selectedModel()));
    modelPicker_->setEnabled(store_->account() && !models.empty() && !busy);
    modelRefresh_->setEnabled(store_->account() && !busy);

    const auto* record = store_->selectedModelRecord();
    effortRow_->setVisible(record != nullptr);
    std::vector<std::pair<QString, QString>> efforts;
    if (record) {
        for (const auto& option : record->reasoningEffortOptions()) {
            efforts.emplace_back(qs(llm::reasoningEffortLabel(option.reasoningEffort)), qs(option.reasoningEffort));
        }
    }
    fill(effortPicker_, efforts, qs(store_->selectedReasoningEffort()));
    effortPicker_->setEnabled(!efforts.empty() && !busy);
    auto option = record ? store_->selectedReasoningEffortOption() : std::nullopt;
    bool showEffort = option && !option->description.empty();
    effortDescription_->setText(showEffort ? qs(option->description) : QString());
    effortDescription_->setVisible(showEffort);
    bool showModel = record && record->description && !record->description->empty();
    modelDescription_->setText(showModel ? qs(*record->description) : QString());
    modelDescription_->setVisible(showModel);
}

void OpenAISettingsView::updateAccount() {
    const auto& account = store_->account();
    accountSignedInSymbol_ = account.has_value();
    setSymbol(accountSymbol_, account ? readerIcon("checkmark.circle.fill", settingsGreen())
                                      : readerIcon("person.crop.circle.badge.questionmark", settingsSecondary(this)));
    accountTitle_->setText(account ? qs(account->displayLabel()) : uiText("未サインイン"));
    auto plan = planLine(account);
    plan_->setText(plan ? qs(*plan) : QString());
    plan_->setVisible(plan.has_value());
    bool busy = store_->isBusy();
    accountProgress_->setVisible(busy);
    signOut_->setVisible(!busy && account);
    signIn_->setVisible(!busy && !account);
    signIn_->setEnabled(store_->isCodexAvailable());
    const auto& codex = store_->codexExecutable();
    codex_->setText(codex ? qs(codexLine(*codex)) : QString());
    codex_->setVisible(codex.has_value());
}

void OpenAISettingsView::updateClaude() {
    bool saved = store_->hasClaudeAPIKey();
    claudeSavedRow_->setVisible(saved);
    claudeKeyRow_->setVisible(!saved);
    claudeLink_->setVisible(!saved);
    claudeDelete_->setEnabled(!store_->isBusy());
    auto draft = qs(store_->claudeAPIKeyDraft());
    if (claudeKey_->text() != draft) claudeKey_->setText(draft);
    claudeSave_->setEnabled(!isBlank(store_->claudeAPIKeyDraft()) && !store_->isBusy());
}

void OpenAISettingsView::updateClaudeModels() {
    std::vector<std::pair<QString, QString>> entries;
    for (const auto& model : store_->claudeModels()) entries.emplace_back(qs(model.displayName), qs(model.id));
    if (entries.empty()) entries.emplace_back(qs(store_->selectedClaudeModel()), qs(store_->selectedClaudeModel()));
    fill(claudePicker_, entries, qs(store_->selectedClaudeModel()));
    bool busy = store_->isBusy();
    claudePicker_->setEnabled(!store_->claudeModels().empty() && !busy);
    claudeRefresh_->setEnabled(store_->hasClaudeAPIKey() && !busy);
}

void OpenAISettingsView::updateOllama() {
    auto address = qs(store_->ollamaBaseURL());
    if (ollamaAddress_->text() != address) ollamaAddress_->setText(address);
    std::vector<std::pair<QString, QString>> entries;
    for (const auto& name : store_->ollamaModels()) entries.emplace_back(qs(name), qs(name));
    if (entries.empty()) entries.emplace_back(uiText("モデル未取得"), QString());
    fill(ollamaPicker_, entries, store_->ollamaModels().empty() ? QString() : qs(store_->selectedOllamaModel()));
    bool busy = store_->isBusy();
    ollamaPicker_->setEnabled(!store_->ollamaModels().empty() && !busy);
    ollamaRefresh_->setEnabled(!busy);
    ollamaConnect_->setEnabled(!busy);
    ollamaWarning_->setVisible(store_->ollamaSupportsVision() == false);
}

void OpenAISettingsView::updateStatus() {
    const auto& message = store_->message();
    status_->setText(qs(message));
    status_->setVisible(!message.empty());
}

} // namespace tomelet
