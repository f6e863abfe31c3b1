// The display settings' rows and footers, the read-aloud bar's choices, the
// stepper's visibility, the rate titles and the voice list (from the
// installed eSpeak NG data).
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"
#include "platform/speech/speech_synthesizer.h"
#include "reader/reader_display_settings_options.h"
#include "reader/reader_speech_bar_content.h"
#include "reader/reader_speech_rate_title.h"
#include "reader/reader_speech_voice.h"
#include "japanese_number_format.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tomelet {
namespace {

using State = ReaderSpeechController::State;

using testing::ScopedJapaneseNumberFormat;

TEST(ReaderDisplaySettingsOptionsTest, LayoutRowsFollowTheShownLayoutTheWidthAndTheBinding) {
    const std::string narrow = "ウィンドウの幅が狭いため使えません。ウィンドウを広げると選べます。";
    const std::string continuousNote = "右綴じの本も、1ページ目から下へ続けて表示します。";
    // nullopt in disabled or note means that the row carries no such text.
    struct Case {
        ReaderDisplayMode layout;
        double width;
        bool rightToLeft;
        std::optional<std::string> disabled;
        std::optional<std::string> note;
    };
    // Width matters to spread alone, with 599 refused, 600 accepted and 0 not treated as narrow.
    // Binding matters to continuous alone: the same 300-wide row gets its note for a right-to-left
    // book and none otherwise.
    for (const auto& c : std::vector<Case>{
             {ReaderDisplayMode::spread, 599, false, narrow, std::nullopt},
             {ReaderDisplayMode::spread, 0, false, std::nullopt, std::nullopt},
             {ReaderDisplayMode::spread, 600, true, std::nullopt, std::nullopt},
             {ReaderDisplayMode::single, 300, true, std::nullopt, std::nullopt},
             {ReaderDisplayMode::continuous, 300, true, std::nullopt, continuousNote},
             {ReaderDisplayMode::continuous, 300, false, std::nullopt, std::nullopt},
         }) {
        // All cases share the assertions below, so the trace names the layout and width of the one
        // that failed.
        SCOPED_TRACE(std::string(rawValue(c.layout)) + " " + std::to_string(c.width));
        // The chosen layout is fixed to single, so a row can be unselected and still enabled, as
        // spread is at width 600.
        const auto row = readerLayoutOption(c.layout, ReaderDisplayMode::single, c.width, c.rightToLeft);
        EXPECT_EQ(row.disabledReason, c.disabled);
        EXPECT_EQ(row.note, c.note);
        // A row has room for one explanation: the disabled reason if there is one, otherwise the
        // note, otherwise nothing. Spread at 599 explains the narrow window, and continuous in a
        // right-to-left book explains its direction.
        EXPECT_EQ(row.explanation(), c.disabled ? c.disabled : c.note);
        EXPECT_EQ(row.isSelected, c.layout == ReaderDisplayMode::single);
        EXPECT_EQ(row.identifier, "reader-display-mode-" + std::string(rawValue(c.layout)));
    }
    const auto spread = readerLayoutOption(ReaderDisplayMode::spread, ReaderDisplayMode::spread, 800, false);
    EXPECT_EQ(spread.title, "見開き");
    EXPECT_EQ(spread.systemImage, "book.pages");
    EXPECT_TRUE(spread.isSelected);
    // The footer is tied to the flag that spread is chosen but shown as single pages; without it
    // there is no footer at all, rather than an empty one.
    EXPECT_EQ(readerLayoutFooter(true), "見開きを選んでいますが、幅が足りないため単ページで表示しています。");
    EXPECT_FALSE(readerLayoutFooter(false));
}

TEST(ReaderDisplaySettingsOptionsTest, AHandSetZoomUnchecksEveryFitAndSaysItsPercentage) {
    // Has to be a named local: a temporary would be destroyed at the end of its own statement,
    // before the percentages below are formatted.
    ScopedJapaneseNumberFormat japaneseNumbers;
    for (auto fit : kAllReaderFitModes) {
        // Without a hand-set scale, exactly the chosen fit is checked.
        EXPECT_EQ(readerFitOption(fit, ReaderFitMode::fitWidth, std::nullopt).isSelected,
                  fit == ReaderFitMode::fitWidth);
        // A hand-set scale clears the check even from fitWidth, the chosen fit, because the page
        // no longer follows it.
        EXPECT_FALSE(readerFitOption(fit, ReaderFitMode::fitWidth, 1.5).isSelected);
        EXPECT_EQ(readerFitOption(fit, fit, std::nullopt).identifier, "reader-fit-" + std::string(rawValue(fit)));
    }
    EXPECT_EQ(readerFitOption(ReaderFitMode::actualSize, ReaderFitMode::fitPage, std::nullopt).systemImage,
              "1.magnifyingglass");
    EXPECT_EQ(readerCustomZoomFooter(1.5), "いまは150%に拡大しています。項目を選ぶと戻ります。");
    EXPECT_FALSE(readerCustomZoomFooter(std::nullopt));
    // Percentages are rounded to the nearest whole number, not cut off: 0.254 is 25.4 and becomes
    // 25%, while 2.346 is 234.6 and becomes 235%.
    for (const auto& [scale, text] : std::vector<std::pair<double, std::string>>{
             {1.0, "100%"}, {0.254, "25%"}, {2.346, "235%"}})
        EXPECT_EQ(readerZoomPercentText(scale), text) << scale;
}

TEST(ReaderDisplaySettingsOptionsTest, ThemeSwatchesRowsChoiceAndNames) {
    // The switch happens at exactly 1.5: at 1.49 the four themes still fit in one row, and from
    // 1.5 they take two rows of two.
    for (const auto& [scale, columns] : std::vector<std::pair<double, int>>{{1, 4}, {1.49, 4}, {1.5, 2}, {3, 2}})
        EXPECT_EQ(readerThemePickerColumns(scale), columns) << scale;
    // The argument is a raw string that may hold anything. An exact match selects its theme, and a
    // near miss such as "Sepia" falls back to system instead of leaving nothing selected.
    EXPECT_EQ(readerThemeSelected("sepia"), ReaderTheme::sepia);
    EXPECT_EQ(readerThemeSelected("Sepia"), ReaderTheme::system);
    EXPECT_EQ(readerThemeSelected(""), ReaderTheme::system);
    EXPECT_EQ(readerThemeAccessibleName(ReaderTheme::system), "システムに従う");
    EXPECT_EQ(readerThemeAccessibleName(ReaderTheme::dark), "ダーク");
}

TEST(ReaderSpeechBarContentTest, WhatTheBarShowsAndHow) {
    const std::optional<std::string> message = "本の最後まで読み上げました。";
    struct Case {
        State state;
        std::optional<std::string> message;
        ReaderSpeechBarContent content;
    };
    for (const auto& c : std::vector<Case>{{State::playing, std::nullopt, ReaderSpeechBarContent::controls},
                                           {State::paused, std::nullopt, ReaderSpeechBarContent::controls},
                                           // a message waits while reading is under way
                                           {State::playing, message, ReaderSpeechBarContent::controls},
                                           {State::idle, message, ReaderSpeechBarContent::message},
                                           {State::idle, std::nullopt, ReaderSpeechBarContent::none}})
        EXPECT_EQ(readerSpeechBarContent(c.state, c.message), c.content);
    // Wide holds as long as the first number does not exceed the second, so an exact fit of 300 in
    // 300 stays wide and 301 turns narrow.
    EXPECT_EQ(readerSpeechBarArrangement(300, 300), ReaderSpeechBarArrangement::wide);
    EXPECT_EQ(readerSpeechBarArrangement(301, 300), ReaderSpeechBarArrangement::narrow);
    EXPECT_EQ(readerSpeechPageStatus(12, 240), "12 / 240ページ");
    EXPECT_EQ(readerSpeechPageStatusAccessibleName(12), "12ページを読み上げています");
}

TEST(ReaderSpeechBarContentTest, TheStepperShowsOnlyWithTheRulerOnNothingReadABookAndTheControls) {
    struct Case {
        bool ruler;
        State state;
        bool document;
        bool chromeHidden;
        bool visible;
    };
    // The first row is the only visible one, and each later row differs from it in a single input.
    // Every condition is thus shown to hide the stepper by itself, and playing and paused both
    // count as reading.
    for (const auto& c : std::vector<Case>{{true, State::idle, true, false, true},
                                           {false, State::idle, true, false, false},
                                           {true, State::playing, true, false, false},
                                           {true, State::paused, true, false, false},
                                           {true, State::idle, false, false, false},
                                           {true, State::idle, true, true, false}})
        EXPECT_EQ(readerRulerStepperVisible(c.ruler, c.state, c.document, c.chromeHidden), c.visible)
            << c.ruler << int(c.state) << c.document << c.chromeHidden;
}

TEST(ReaderSpeechRateTitleTest, TitlesSpokenTitlesAndTheRateAStoredValueShows) {
    ScopedJapaneseNumberFormat japaneseNumbers;
    // Listed in the order of kAllReaderSpeechRates, because the loop pairs the two by index. A
    // rate added there needs its entry here at the same position, or expected[i] would read past
    // the end.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"0.75×", "0.75倍の速さ"}, {"1×", "1倍の速さ"}, {"1.25×", "1.25倍の速さ"},
        {"1.5×", "1.5倍の速さ"},   {"2×", "2倍の速さ"}};
    for (std::size_t i = 0; i < std::size(kAllReaderSpeechRates); ++i) {
        EXPECT_EQ(title(kAllReaderSpeechRates[i]), expected[i].first);
        EXPECT_EQ(spokenTitle(kAllReaderSpeechRates[i]), expected[i].second);
    }
    // 1.1 is none of the offered rates, so a stored value like it is shown as normal, while 1.25
    // matches a rate and is shown as that one.
    EXPECT_EQ(readerSpeechRateShown(1.1), ReaderSpeechRate::normal);
    EXPECT_EQ(readerSpeechRateShown(1.25), ReaderSpeechRate::faster);
}

// The English table, with its numbers in their places.
TEST(ReaderSpeechRateTitleTest, EnglishTextsOfTheBarAndTheSettings) {
    ScopedJapaneseNumberFormat japaneseNumbers;
    // The table directory is set before the language is switched, so the English lookups below
    // have their strings to read.
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    // The texts are collected while English is active and compared only after the language is set
    // back. The language is set through a free function and does not reset itself at the end of
    // the test, so later tests that expect Japanese texts depend on that call.
    const auto status = readerSpeechPageStatus(12, 240);
    const auto spoken = spokenTitle(ReaderSpeechRate::faster);
    const auto zoom = readerCustomZoomFooter(1.5);
    const auto system = readerThemeAccessibleName(ReaderTheme::system);
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(status, "Page 12 of 240");
    EXPECT_EQ(spoken, "1.25 times the speed");
    EXPECT_EQ(zoom, "Zoomed to 150% now. Choose an item to go back.");
    EXPECT_EQ(system, "Use System Setting");
}

TEST(ReaderSpeechVoiceTest, VoicesOfALanguageByNameWithTheirLanguage) {
    // The entries are deliberately out of name order. Lojban's code jbo starts with the same
    // letter as ja, which checks that a voice is matched by its language and not by a loose
    // prefix.
    const std::vector<speech::SpeechVoice> installed{
        {"gmw/en-US", "English (America)", "en-us", 2},
        {"art/jbo", "Lojban", "jbo", 5},
        {"jpx/ja", "Japanese", "ja", 5},
        {"gmw/en", "English (Great Britain)", "en-gb", 2},
        {"", "Nameless", "en", 1},
        {"gmw/en-029", "English (Caribbean)", "en-029", 5},
    };
    const auto japanese = ReaderSpeechVoice::choose(installed, ReaderSpeechLanguage::japanese);
    // The shown name is the engine's name followed by the language code in full-width parentheses,
    // which keeps voices of the same language apart. The identifier is passed on unchanged.
    EXPECT_EQ(japanese, (std::vector<ReaderSpeechVoice>{{"jpx/ja", "Japanese（ja）", "ja"}}));
    const auto english = ReaderSpeechVoice::choose(installed, ReaderSpeechLanguage::english);
    std::vector<std::string> names;
    for (const auto& voice : english) names.push_back(voice.name);
    // Regional codes such as en-us and en-029 all count as English. The order is by name:
    // Caribbean comes before Great Britain although it was installed later and has a different
    // last number.
    EXPECT_EQ(names, (std::vector<std::string>{"English (America)（en-us）", "English (Caribbean)（en-029）",
                                               "English (Great Britain)（en-gb）"}));
    EXPECT_TRUE(ReaderSpeechVoice::choose({}, ReaderSpeechLanguage::english).empty());
}

TEST(ReaderSpeechVoiceTest, TheInstalledEngineListsAJapaneseAndAnEnglishVoice) {
    const auto japanese = ReaderSpeechVoice::available(ReaderSpeechLanguage::japanese);
    const auto english = ReaderSpeechVoice::available(ReaderSpeechLanguage::english);
    // Skips only when both lists are empty, which is how a machine without voice data looks. If
    // just one language is missing, the assertions below fail instead of hiding it.
    if (japanese.empty() && english.empty()) GTEST_SKIP() << "no eSpeak NG voice data here";
    ASSERT_FALSE(japanese.empty());
    ASSERT_FALSE(english.empty());
    // Looks for the exact code ja anywhere in the list, so further Japanese voices or another
    // order do not break the test.
    const auto ja = std::find_if(japanese.begin(), japanese.end(), [](const auto& v) { return v.languageCode == "ja"; });
    ASSERT_NE(ja, japanese.end());
    EXPECT_TRUE(ja->name.ends_with("（ja）")) << ja->name;
    for (const auto& voice : english) EXPECT_TRUE(voice.languageCode.starts_with("en")) << voice.id;
    // The identifiers are what the synthesizer selects a voice by.
    EXPECT_TRUE(std::any_of(english.begin(), english.end(), [](const auto& v) { return v.id == "gmw/en-US"; }));
    // Listing again gives the same list (each showing of the settings lists anew).
    EXPECT_EQ(ReaderSpeechVoice::available(ReaderSpeechLanguage::english), english);
}

} // namespace
} // namespace tomelet
