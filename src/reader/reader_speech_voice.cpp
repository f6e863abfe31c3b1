/*
 * Filters the installed voices down to one language and sorts them for display. The filter and the
 * sort work on a list passed in, so they can run without the speech engine; available merely feeds
 * them its voices.
 */
#include "reader/reader_speech_voice.h"

#include "platform/core/localization.h"
#include "platform/speech/speech_synthesizer.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace tomelet {

std::vector<ReaderSpeechVoice> ReaderSpeechVoice::choose(const std::vector<speech::SpeechVoice>& installed,
                                                         ReaderSpeechLanguage language) {
    const std::string prefix(rawValue(language));
    std::vector<ReaderSpeechVoice> voices;
    for (const auto& voice : installed) {
        // A voice without an identifier could not be selected again later. The prefix lets "en"
        // match regional codes such as "en-us".
        if (voice.identifier.empty() || !voice.languageCode.starts_with(prefix)) continue;
        voices.push_back({voice.identifier, localizedFormat("%@（%@）", {voice.name, voice.languageCode}), voice.languageCode});
    }
    const icu::Locale locale(currentInterfaceLanguage() == InterfaceLanguage::english ? "en" : "ja");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    auto before = [&](const ReaderSpeechVoice& a, const ReaderSpeechVoice& b) {
        // The status is fixed before sorting starts, so one sort uses either collation or plain
        // string order throughout, never a mixture.
        if (!collator || U_FAILURE(status)) return a.name < b.name;
        UErrorCode compareStatus = U_ZERO_ERROR;
        const auto order = collator->compareUTF8(a.name, b.name, compareStatus);
        // Names that collate as equal fall back to the identifier, which keeps the order
        // independent of the engine's listing.
        if (order != UCOL_EQUAL) return order == UCOL_LESS;
        return a.id < b.id;
    };
    std::stable_sort(voices.begin(), voices.end(), before);
    return voices;
}

std::vector<ReaderSpeechVoice> ReaderSpeechVoice::available(ReaderSpeechLanguage language) {
    return choose(speech::SpeechSynthesizer::installedVoices(), language);
}

} // namespace tomelet
