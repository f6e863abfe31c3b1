// The sentences read aloud from a page's reading paragraphs, and the voice
// language each one needs. Made for books mixing Japanese and English:
// Japanese terminators and brackets, English full stops with abbreviations
// and initials, and hard line breaks. Pure functions.
#pragma once

#include "reader/reader_reading_order.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct ReaderSpeechSentence {
    std::int64_t pageNumber = 1;
    // Trimmed; what the synthesizer speaks.
    std::string text;
    // UTF-16 offsets of `text` inside its paragraph's text.
    ReaderTextRange range;
    // The paragraph's lines the sentence covers, in paragraph order.
    std::vector<ReaderReadingLine> lines;

    friend bool operator==(const ReaderSpeechSentence&, const ReaderSpeechSentence&) = default;

    // Every sentence of the paragraphs, paragraph after paragraph.
    static std::vector<ReaderSpeechSentence> split(const std::vector<ReaderReadingParagraph>& paragraphs);
    // The raw pieces of one text as contiguous UTF-16 ranges covering it
    // from start to end, white space between sentences included.
    static std::vector<ReaderTextRange> splitParagraph(std::u16string_view text);
    // One piece trimmed into a sentence; none when it holds no letter and no
    // digit.
    static std::optional<ReaderSpeechSentence> make(ReaderTextRange range, std::u16string_view units,
                                                    std::int64_t pageNumber,
                                                    const std::vector<ReaderReadingLine>& lines);
    // Whether the ASCII full stop at character `index` ends a sentence;
    // `characters` are the text's grapheme clusters.
    static bool periodEndsSentence(const std::vector<std::u16string>& characters, std::size_t index);
};

enum class ReaderSpeechLanguage { japanese, english };

inline constexpr ReaderSpeechLanguage kAllReaderSpeechLanguages[] = {ReaderSpeechLanguage::japanese,
                                                                     ReaderSpeechLanguage::english};

// "ja", "en": also the prefix of the voices of that language.
std::string_view rawValue(ReaderSpeechLanguage language);
std::optional<ReaderSpeechLanguage> readerSpeechLanguageFromRawValue(std::string_view raw);
// The voice that should speak a sentence: Japanese whenever kana or CJK
// ideographs occur, English for other letters, Japanese otherwise.
ReaderSpeechLanguage detectSpeechLanguage(std::string_view text);
// "日本語の声", "英語の声" (localised).
std::string voiceTitle(ReaderSpeechLanguage language);

} // namespace tomelet
