/*
 * Lets the user pick a search-vector service and save, replace or delete its API key, and shows
 * what the server reports about it. The store holds the state: the control handlers write the
 * choice and the typed text into it, and refresh() redraws the widgets from it. Loading, saving
 * and deleting go through the store's perform(), and its changed signal leads back to refresh().
 * There is no store until the section is first shown, so the handlers and refresh() must cope with
 * a null one.
 */
#include "ui/shell/query_embedding_settings_section.h"

#include "embeddings/api_client_query_embedding_settings.h"
#include "model/json_codec.h"
#include "platform/core/iso8601.h"
#include "platform/core/localization.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tomelet {

namespace {

QString uiText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// The order is part of the logic. A picker row is turned into a provider by indexing this array,
// while refresh() turns a provider into a row by casting the enum to int. So huggingface, at index
// 1 here, must also have the enum value 1; a new provider has to keep both in step.
const QueryEmbeddingProvider kProviders[] = {QueryEmbeddingProvider::deepinfra, QueryEmbeddingProvider::huggingface};

// Settings that have not arrived yet count as not registered.
bool isRegistered(const std::optional<QueryEmbeddingSettings>& settings) { return settings && settings->configured; }

// Strips whitespace at both ends only: " ab c " becomes "ab c". Going through QString makes the
// test for whitespace Unicode-aware.
std::string trimmed(const std::string& s) {
    auto t = QString::fromStdString(s).trimmed();
    return t.toStdString();
}

} // namespace

// The order of the tests decides the title. Missing settings come first, and an unavailable server
// wins even if a key is configured. A configured key without a provider falls through to the last
// line, as there is no name to put in the text.
std::string QueryEmbeddingSettingsSection::statusTitle(const std::optional<QueryEmbeddingSettings>& settings) {
    if (!settings) return localized("確認中…");
    if (!settings->available) return localized("このサーバーでは使えません");
    if (settings->configured && settings->provider)
        return localizedFormat("%@を使用中", {displayName(*settings->provider)});
    return localized("未登録");
}

// Text that does not parse as ISO 8601 is returned unchanged, so the user still sees the server's
// value instead of a blank.
std::string QueryEmbeddingSettingsSection::validatedAtText(const std::string& validatedAt) {
    auto instant = parseISO8601(validatedAt);
    if (!instant) return validatedAt;
    icu::Locale locale = currentInterfaceLanguage() == InterfaceLanguage::japanese ? icu::Locale("ja_JP") : icu::Locale("en_US");
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    // ICU returns null when it cannot build the format; the raw text is the fallback here too.
    if (!format) return validatedAt;
    // UDate counts milliseconds since 1970 as a double, so an instant 1.5 seconds after the epoch
    // becomes 1500. Anything finer than a millisecond is dropped.
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count();
    icu::UnicodeString out;
    format->format(static_cast<UDate>(milliseconds), out);
    std::string utf8;
    // toUTF8String() appends to its argument, so the string must start out empty.
    out.toUTF8String(utf8);
    return utf8;
}

QueryEmbeddingSettingsSection::QueryEmbeddingSettingsSection(QueryEmbeddingSettingsSectionDependencies dependencies,
                                                             QWidget* parent)
    : SettingsSection(uiText("意味検索"), parent), dependencies_(std::move(dependencies)) {
    auto* status = new QHBoxLayout;
    status->setSpacing(12);
    symbol_ = new QLabel(this);
    symbol_->setFixedSize(22, 22);
    status->addWidget(symbol_);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = new QLabel(this);
    styleAsHeadline(title_);
    titles->addWidget(title_);
    validatedAt_ = makeCaption({}, this);
    titles->addWidget(validatedAt_);
    status->addLayout(titles);
    status->addStretch();
    progress_ = new QProgressBar(this);
    // Equal minimum and maximum turn the bar into a busy indicator with no percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(60, 8);
    status->addWidget(progress_);
    rows()->addLayout(status);

    auto* service = new QHBoxLayout;
    auto* serviceLabel = new QLabel(uiText("サービス"), this);
    picker_ = new QComboBox(this);
    for (auto provider : kProviders) {
        picker_->addItem(QString::fromStdString(displayName(provider)),
                         QString::fromStdString(std::string(json::rawValue(provider))));
    }
    setAccessibility(picker_, "query-embedding-provider-picker", serviceLabel->text());
    serviceLabel->setBuddy(picker_);
    service->addWidget(serviceLabel);
    service->addStretch();
    service->addWidget(picker_);
    rows()->addLayout(service);

    key_ = new QLineEdit(this);
    key_->setEchoMode(QLineEdit::Password);
    // Password echo only hides the drawn characters. These hints also ask the input method not to
    // predict from the key or store it.
    key_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    key_->setPlaceholderText(uiText("API key"));
    setAccessibility(key_, "query-embedding-api-key", uiText("API key"));
    rows()->addWidget(key_);

    auto* buttons = new QHBoxLayout;
    // Created without a label because refresh() sets both the text and the accessible name, which
    // depend on whether a key is registered.
    save_ = new QPushButton(this);
    setAccessibility(save_, "query-embedding-save");
    delete_ = new QPushButton(uiText("keyを削除"), this);
    setAccessibility(delete_, "query-embedding-delete", delete_->text());
    // The :enabled selector limits the red to the usable state, so the button keeps its normal
    // disabled look while the store is busy.
    delete_->setStyleSheet("QPushButton:enabled { color: rgb(215, 58, 73); }");
    buttons->addWidget(save_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    rows()->addLayout(buttons);

    message_ = makeCaption({}, this);
    message_->setObjectName("query-embedding-message");
    rows()->addWidget(message_);
    explanation_ = makeCaption({}, this);
    rows()->addWidget(explanation_);

    // The activated signal comes from a user's choice, not from setCurrentIndex(), so the update
    // in refresh() does not come back through here.
    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (store_ && index >= 0 && index < static_cast<int>(std::size(kProviders))) store_->setProvider(kProviders[index]);
        refresh();
    });
    // textEdited is not sent for setText(), which keeps refresh() from looping into this handler.
    // The text is stored untrimmed, so a space being typed is not taken away under the cursor.
    QObject::connect(key_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (store_) store_->setAPIKey(typed.toStdString());
        refresh();
    });
    // Return in the key field does nothing: saving is the button's alone.
    QObject::connect(save_, &QPushButton::clicked, this, [this] {
        if (!store_) return;
        auto key = trimmed(store_->apiKey());
        if (key.empty()) return;
        // The key is captured by value, so edits to the field after the click do not alter what
        // this task saves.
        store_->perform([store = store_.get(), key] { store->saveAPIKey(key); });
    });
    QObject::connect(delete_, &QPushButton::clicked, this, [this] {
        if (store_) store_->perform([store = store_.get()] { store->deleteAPIKey(); });
    });
    keepReturnInFields(this);
    // With no store yet, this first pass shows 確認中…, hides the delete button and disables saving.
    refresh();
}

// The store is made once, on the first show, and kept; load() is asked for on each show, so
// reopening the window picks up changes made elsewhere.
void QueryEmbeddingSettingsSection::showEvent(QShowEvent* event) {
    SettingsSection::showEvent(event);
    if (!store_) {
        if (dependencies_.makeStore) {
            store_ = dependencies_.makeStore();
        } else {
            store_ = QueryEmbeddingSettingsStore::make(std::make_shared<APIClientQueryEmbeddingSettings>());
        }
        // Connected before load() is started, so that a change signalled during the first load
        // already reaches refresh().
        changed_ = store_->changed.connect([this] { refresh(); });
    }
    store_->perform([store = store_.get()] { store->load(); });
    refresh();
}

void QueryEmbeddingSettingsSection::refresh() {
    // Stands in for the settings while there is no store, so the code below needs to test just one
    // optional.
    static const std::optional<QueryEmbeddingSettings> none;
    const auto& settings = store_ ? store_->settings() : none;
    bool busy = store_ && store_->isBusy();
    bool registered = isRegistered(settings);
    bool unavailable = settings && !settings->available;

    registeredSymbol_ = registered;
    QIcon icon = registered ? readerIcon("checkmark.circle.fill", settingsGreen())
                            : readerIcon("magnifyingglass.circle", settingsSecondary(this));
    // The size is in logical pixels. Passing the device ratio keeps the icon sharp: at a ratio of
    // 2 it is drawn for 44 by 44 device pixels.
    symbol_->setPixmap(icon.pixmap(QSize(22, 22), devicePixelRatioF()));
    title_->setText(QString::fromStdString(statusTitle(settings)));
    bool hasTime = settings && settings->validatedAt;
    validatedAt_->setText(hasTime ? QString::fromStdString(localizedFormat("確認: %@", {validatedAtText(*settings->validatedAt)}))
                                  : QString());
    validatedAt_->setVisible(hasTime);
    progress_->setVisible(busy);

    if (store_) {
        // Silences the picker until the end of this block, so that setting the row from the store
        // is not announced as a change.
        QSignalBlocker block(picker_);
        picker_->setCurrentIndex(static_cast<int>(store_->provider()));
        auto typed = QString::fromStdString(store_->apiKey());
        // setText() moves the cursor to the end and clears the undo history. Skipping it when the
        // text already matches lets the user type in the middle of the key.
        if (key_->text() != typed) key_->setText(typed);
    }
    picker_->setEnabled(!busy && !unavailable);
    key_->setEnabled(!busy && !unavailable);

    save_->setText(registered ? uiText("keyを更新") : uiText("keyを保存"));
    save_->setAccessibleName(save_->text());
    // Uses the same trimmed test as the click handler, so a field holding only spaces leaves the
    // button disabled.
    save_->setEnabled(!busy && store_ && !trimmed(store_->apiKey()).empty());
    delete_->setVisible(registered);
    delete_->setEnabled(!busy);

    std::string message = store_ ? store_->message() : std::string();
    message_->setText(QString::fromStdString(message));
    message_->setVisible(!message.empty());
    // Until settings arrive the explanation names this default model; afterwards it names the one
    // the server reported.
    std::string model = settings ? settings->model : "BAAI/bge-m3";
    explanation_->setText(QString::fromStdString(localizedFormat(
        "MCPやSlackから本棚を意味検索するときに、検索語を%@でベクトルにします。keyは暗号化して保存し、検索語だけを選んだサービスへ送ります。",
        {model})));
}

} // namespace tomelet
