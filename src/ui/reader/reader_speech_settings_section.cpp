/*
 * Builds the card with the play/pause button and the pickers for rate and voices, and keeps them
 * in step with the speech controller and the settings. A choice in a picker is written to the
 * settings first, and a refresh method then reads the stored value back, so the rows show what is
 * stored. Changes made elsewhere reach the same refresh methods through the observers connected in
 * the constructor. Voice names take a separate path: showing the section posts a task that fills
 * the voice lists and rebuilds both voice pickers.
 */
#include "ui/reader/reader_speech_settings_section.h"

#include "platform/core/localization.h"
#include "platform/core/main_actor.h"
#include "reader/native_reader_store.h"
#include "reader/reader_speech_rate_title.h"
#include "ui/qt/accessibility.h"
#include "ui/reader/reader_floating_capsule.h"
#include "ui/reader/reader_setting_write.h"

#include <QComboBox>
#include <QFormLayout>
#include <QToolButton>

namespace tomelet {

namespace {

QString text(const char* japanese) { return QString::fromStdString(localized(japanese)); }

} // namespace

ReaderSpeechSettingsSection::ReaderSpeechSettingsSection(NativeReaderStore& store, std::shared_ptr<Settings> settings,
                                                         MainActor& actor, QWidget* parent)
    : ReaderFormSection(text("読み上げ"), parent), store_(store), settings_(std::move(settings)), actor_(actor) {
    toggle_ = new ReaderSymbolButton(card());
    toggle_->setObjectName(QStringLiteral("reader-settings-speech-toggle"));
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setAutoRaise(true);
    toggle_->setMinimumHeight(28);
    rows()->addWidget(toggle_, 0, Qt::AlignLeft);
    connect(toggle_, &QToolButton::clicked, this, [this] { store_.toggleSpeech(); });

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rate_ = new QComboBox(card());
    setAccessibility(rate_, QStringLiteral("reader-speech-rate-picker"), text("速さ"));
    for (auto rate : kAllReaderSpeechRates) {
        // The raw value travels as the item's data: the handler below writes it to the settings
        // and refreshRate searches for it.
        rate_->addItem(QString::fromStdString(title(rate)), rawValue(rate));
        // The row just added is the last one; it gets its own wording for screen readers beside
        // the visible title.
        rate_->setItemData(rate_->count() - 1, QString::fromStdString(spokenTitle(rate)), Qt::AccessibleTextRole);
    }
    form->addRow(text("速さ"), rate_);
    // Qt emits activated for the user's choices but not for setCurrentIndex, so refreshRate can
    // move the row without causing another write.
    connect(rate_, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        writeReaderSetting(*settings_, kRateKey, rate_->itemData(index).toDouble());
        refreshRate();
    });

    // The outer lambda may capture by reference because it runs only inside this constructor. The
    // handler it connects lives on, so it copies the picker pointer and the key, which points to a
    // static constant.
    auto makeVoicePicker = [&](ReaderSpeechLanguage language, const char* key) {
        auto* picker = new QComboBox(card());
        // Sizes the picker for about ten characters instead of its longest entry, so a long voice
        // name does not widen the form.
        picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        picker->setMinimumContentsLength(10);
        const auto title = QString::fromStdString(voiceTitle(language));
        setAccessibility(picker, QStringLiteral("reader-speech-voice-") + QString::fromLatin1(rawValue(language).data()),
                         title);
        form->addRow(title, picker);
        connect(picker, &QComboBox::activated, this, [this, picker, key](int index) {
            // A negative index carries no voice, and nothing may be written while refreshVoices is
            // rebuilding the rows.
            if (index < 0 || refreshing_) return;
            // "自動" stores the empty identifier; the key stays.
            writeReaderSetting(*settings_, key, picker->itemData(index).toString().toStdString());
            refreshVoices();
        });
        return picker;
    };
    japanese_ = makeVoicePicker(ReaderSpeechLanguage::japanese, kJapaneseVoiceKey);
    english_ = makeVoicePicker(ReaderSpeechLanguage::english, kEnglishVoiceKey);
    rows()->addLayout(form);

    setFooter(text("DoclingDocumentの本文の順に読み、ページの終わりで次のページへ進みます。柱（ヘッダー・フッター）、"
                   "図表の中の文字とキャプションは読まず、脚注はそのページの本文の後に読みます。DoclingDocumentがない本は"
                   "PDFの文字を読みます。速さと声は次の文から変わります。"));

    stateConnection_ = store_.speech().state.changed.connect([this] { refreshToggle(); });
    rateConnection_ = observeReaderSetting(*settings_, kRateKey, this, [this] { refreshRate(); });
    japaneseConnection_ = observeReaderSetting(*settings_, kJapaneseVoiceKey, this, [this] { refreshVoices(); });
    englishConnection_ = observeReaderSetting(*settings_, kEnglishVoiceKey, this, [this] { refreshVoices(); });
    refreshToggle();
    refreshRate();
    refreshVoices();
}

// Turns off a voice listing that may still be queued and cuts the observers, so that none of them
// calls a refresh while the members are going away.
ReaderSpeechSettingsSection::~ReaderSpeechSettingsSection() {
    *alive_ = false;
    stateConnection_.disconnect();
    rateConnection_.disconnect();
    japaneseConnection_.disconnect();
    englishConnection_.disconnect();
}

QComboBox* ReaderSpeechSettingsSection::voicePicker(ReaderSpeechLanguage language) const {
    return language == ReaderSpeechLanguage::japanese ? japanese_ : english_;
}

void ReaderSpeechSettingsSection::showEvent(QShowEvent* event) {
    ReaderFormSection::showEvent(event);
    listVoices();
}

void ReaderSpeechSettingsSection::listVoices() {
    // Voices installed since the last showing appear too.
    std::weak_ptr<bool> alive = alive_;
    // The task carries a bare pointer to the section, which may be deleted before the task runs.
    // It therefore looks at the flag first and touches members only if the flag still exists and
    // is true.
    actor_.post([this, alive] {
        auto living = alive.lock();
        if (!living || !*living) return;
        // Assignment replaces the earlier list, so showing the section repeatedly does not pile up
        // duplicate voices.
        voices_[ReaderSpeechLanguage::japanese] = ReaderSpeechVoice::available(ReaderSpeechLanguage::japanese);
        voices_[ReaderSpeechLanguage::english] = ReaderSpeechVoice::available(ReaderSpeechLanguage::english);
        refreshVoices();
    });
}

void ReaderSpeechSettingsSection::refreshToggle() {
    // Any state other than playing gets the start wording and symbol, being paused included.
    const bool playing = store_.speech().state.get() == ReaderSpeechController::State::playing;
    const auto title = text(playing ? "読み上げを一時停止" : "今のページから読み上げる");
    toggle_->setText(title);
    // The cast relies on the constructor having made a ReaderSymbolButton, although the member is
    // declared as a plain QToolButton. Change the two together.
    static_cast<ReaderSymbolButton*>(toggle_)->setSymbol(playing ? QStringLiteral("pause.circle")
                                                                 : QStringLiteral("speaker.wave.2"));
    toggle_->setAccessibleName(title);
}

void ReaderSpeechSettingsSection::refreshRate() {
    int index = -1;
    if (auto value = settings_->value(kRateKey); !value) {
        // With nothing stored, the row for 1.0 is shown. That works only while one of the rates
        // has exactly this raw value.
        index = rate_->findData(1.0);
    } else if (value->is_number()) {
        // Searches for the matched rate's own raw value, the same one its row was added with. A
        // stored value that is not a number, such as text, skips this and leaves the index at -1.
        if (auto rate = readerSpeechRateFromRawValue(value->get<double>())) index = rate_->findData(rawValue(*rate));
    }
    // A stored rate that is none of the five selects no row.
    rate_->setCurrentIndex(index);
}

// Rebuilds both pickers from the listed voices and the stored identifiers, whichever of them
// changed.
void ReaderSpeechSettingsSection::refreshVoices() {
    refreshing_ = true;
    for (auto language : kAllReaderSpeechLanguages) {
        auto* picker = voicePicker(language);
        const char* key = language == ReaderSpeechLanguage::japanese ? kJapaneseVoiceKey : kEnglishVoiceKey;
        picker->clear();
        picker->addItem(text("自動"), QString());
        // There is no entry until the first listing has run. Until then a stored voice has no row
        // to select, and the rebuild after the listing picks it out.
        if (auto found = voices_.find(language); found != voices_.end())
            for (const auto& voice : found->second)
                picker->addItem(QString::fromStdString(voice.name), QString::fromStdString(voice.id));
        const auto stored = QString::fromStdString(settings_->string(key).value_or(""));
        // A stored voice that is not listed selects no row.
        picker->setCurrentIndex(picker->findData(stored));
    }
    refreshing_ = false;
}

} // namespace tomelet
