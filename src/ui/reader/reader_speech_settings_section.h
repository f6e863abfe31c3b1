// The read-aloud section of the display settings: start or pause reading,
// the rate (shared with the read-aloud bar's menu) and one voice for
// Japanese and one for English. "自動" stores the empty identifier. The
// installed voices are listed again each time the section is shown, by a
// task on the main actor; until it has run only "自動" is offered.
#pragma once

#include "platform/core/settings.h"
#include "platform/core/signal.h"
#include "reader/reader_speech_sentence.h"
#include "reader/reader_speech_voice.h"
#include "ui/reader/reader_form_section.h"

#include <map>
#include <memory>
#include <vector>

class QComboBox;
class QToolButton;

namespace tomelet {

class MainActor;
class NativeReaderStore;

class ReaderSpeechSettingsSection : public ReaderFormSection {
public:
    static constexpr const char* kRateKey = "TomeletReaderSpeechRate";
    static constexpr const char* kJapaneseVoiceKey = "TomeletReaderSpeechJapaneseVoice";
    static constexpr const char* kEnglishVoiceKey = "TomeletReaderSpeechEnglishVoice";

    ReaderSpeechSettingsSection(NativeReaderStore& store, std::shared_ptr<Settings> settings, MainActor& actor,
                                QWidget* parent = nullptr);
    ~ReaderSpeechSettingsSection() override;

    QToolButton* toggleButton() const { return toggle_; }
    QComboBox* ratePicker() const { return rate_; }
    QComboBox* voicePicker(ReaderSpeechLanguage language) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshToggle();
    void refreshRate();
    void refreshVoices();
    void listVoices();

    NativeReaderStore& store_;
    std::shared_ptr<Settings> settings_;
    MainActor& actor_;
    QToolButton* toggle_;
    QComboBox* rate_;
    QComboBox* japanese_;
    QComboBox* english_;
    std::map<ReaderSpeechLanguage, std::vector<ReaderSpeechVoice>> voices_;
    bool refreshing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Connection stateConnection_;
    Connection rateConnection_;
    Connection japaneseConnection_;
    Connection englishConnection_;
};

} // namespace tomelet
