/*
 * Cuts generated Markdown and HTML exports down to a page selection and checks the text that comes
 * back, or the message of the error thrown. Some tests compare small literal inputs with literal
 * results. Two others put random texts together from awkward pieces and compare the cut with a
 * second, simpler way of finding it: a line by line reading for Markdown, an ICU regular
 * expression for HTML. Both generators have fixed seeds, so a failing text comes back on the next
 * run.
 */
#include "agent/readmodel/export_pages.h"
#include "agent/readmodel/text_lines.h"
#include "model/tomelet_agent_error.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
#include <random>

namespace tomelet {
namespace {

namespace P = TomeletDoclingProjection;

// Turns the outcome of a call into a string, so one comparison checks both that it threw and what
// it said. Only TomeletAgentError is caught; another exception leaves the helper and fails the
// test.
template <class F>
std::string agentErrorMessage(F&& f) {
    try {
        f();
    } catch (const TomeletAgentError& e) {
        return e.errorDescription();
    }
    // Differs from the messages the tests expect, so a call that wrongly succeeds fails the
    // comparison.
    return "(no error)";
}

TEST(MarkdownExportPages, CutsAtMarkersAndKeepsThePrelude) {
    const std::string text =
        "# Book\n\nIntro\n  <!-- tomelet-page=1 -->\nOne\n\t<!-- tomelet-page=2 -->  \nTwo\n\n<!-- tomelet-page=3 -->\nThree\n";
    // The marker keeps its leading tab and trailing blanks, while the blank line after Two is
    // trimmed to a single line feed.
    EXPECT_EQ(P::markdownExportPages(text, PageSet{2}), "# Book\n\nIntro\n\t<!-- tomelet-page=2 -->  \nTwo\n");
    // The blank line before marker 3 belongs to page 2 and goes with it, so One is followed
    // directly by the marker of page 3.
    EXPECT_EQ(P::markdownExportPages(text, PageSet{1, 3}),
              "# Book\n\nIntro\n  <!-- tomelet-page=1 -->\nOne\n<!-- tomelet-page=3 -->\nThree\n");
}

TEST(MarkdownExportPages, EveryLineEndCutsTheSame) {
    // CR LF has to count as one break, not two. The last three are the UTF-8 bytes of U+0085,
    // U+2028 and U+2029.
    const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (const auto& end : ends) {
        SCOPED_TRACE(testing::PrintToString(end));
        const std::string text = "Title" + end + "<!-- tomelet-page=1 -->" + end + "One" + end + end +
                                 "<!-- tomelet-page=2 -->" + end + "Two" + end;
        // The kept lines are joined with a plain line feed whatever the input used.
        EXPECT_EQ(P::markdownExportPages(text, PageSet{2}), "Title\n<!-- tomelet-page=2 -->\nTwo\n");
        EXPECT_EQ(P::markdownExportPages(text, PageSet{1}), "Title\n<!-- tomelet-page=1 -->\nOne\n");
    }
}

TEST(MarkdownExportPages, MarkerGrammar) {
    // Only a whole line, blanks and tabs aside, with a signed decimal page.
    const std::vector<std::pair<std::string, bool>> lines = {
        {"<!-- tomelet-page=2 -->", true},      {"\xE3\x80\x80<!-- tomelet-page=2 -->", true},
        {"<!-- tomelet-page=+2 -->", true},     {"<!-- tomelet-page=2-->", false},
        {"x <!-- tomelet-page=2 -->", false},   {"<!-- tomelet-page=two -->", false},
        {"<!-- tomelet-page= 2 -->", false},    {"<!-- tomelet-page=99999999999999999999 -->", false},
    };
    // The line under test follows page 1. The ideographic space U+3000 counts as a blank, and a
    // number too large for the integer makes the line ordinary text.
    for (const auto& [line, isMarker] : lines) {
        SCOPED_TRACE(line);
        const std::string text = "Title\n<!-- tomelet-page=1 -->\nOne\n" + line + "\nTwo\n";
        if (isMarker) {
            // A real marker ends page 1, so selecting page 2 drops One and keeps the title before
            // the first marker.
            EXPECT_EQ(P::markdownExportPages(text, PageSet{2}), "Title\n" + line + "\nTwo\n");
        } else {
            // A line that is no marker is just more text of page 1, so selecting page 1 gives back
            // the whole input.
            EXPECT_EQ(P::markdownExportPages(text, PageSet{1}), text);
        }
    }
}

// The pages cut as if every line were read in turn, a marker line (blanks
// and tabs aside, a decimal page) opening its page: what the cut finds by
// looking only for markers must give the same text.
std::string cutReadingEveryLine(std::string_view text, const PageSelection& selection) {
    std::string out;
    // inPages turns true at the first marker and stays so; until then lines belong to the prelude,
    // which is kept for whatever selection.
    bool inPages = false, pageSelected = false, tookAny = false, first = true;
    for (auto line : textlines::splitLines(text)) {
        const auto trimmed = textlines::trimBlanks(line);
        constexpr std::string_view open = "<!-- tomelet-page=", close = " -->";
        // The size test keeps the unsigned length computed for substr from wrapping below zero.
        if (trimmed.size() >= open.size() + close.size() && trimmed.starts_with(open) && trimmed.ends_with(close)) {
            // A marker whose number can't be read changes no state, so the line falls through as
            // text of the current page.
            if (const auto page = textlines::decimalInteger(
                    trimmed.substr(open.size(), trimmed.size() - open.size() - close.size()))) {
                inPages = true;
                pageSelected = selection && selection->contains(*page);
            }
        }
        // The state is updated before this test, so a marker line is kept or dropped together with
        // its own page.
        if (inPages && !pageSelected) continue;
        if (!first) out.push_back('\n');
        out.append(line);
        first = false;
        // Prelude lines don't count: a text with a prelude but no selected page still ends as
        // "(none)".
        tookAny = tookAny || inPages;
    }
    if (!tookAny) return "(none)";
    std::string result(textlines::trimWhiteSpace(out));
    result.push_back('\n');
    return result;
}

TEST(MarkdownExportPages, CutsAsIfEveryLineWereRead) {
    // Whole markers stand beside their two halves, so broken and doubled ones turn up. No piece is
    // a bare digit, so only the whole pieces can open a page.
    const std::vector<std::string> pieces = {
        "<!-- tomelet-page=1 -->", "<!-- tomelet-page=2 -->", "<!-- tomelet-page=3 -->", "<!-- tomelet-page=x -->",
        "<!-- tomelet-page=", " -->", "\n", "\r\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
        " ", "\t", "\xE3\x80\x80", "本文", "x", "#", "\xC2\xA0"};
    std::mt19937 random(2026);
    // The upper bound is inclusive, hence the minus one. A length of 0 tries the empty text as
    // well.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 40);
    for (int trial = 0; trial < 3000; ++trial) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
        for (const auto& selection : {PageSet{1}, PageSet{2}, PageSet{1, 3}}) {
            std::string cut;
            try {
                cut = P::markdownExportPages(text, selection);
            } catch (const TomeletAgentError&) {
                // The same word the line by line reading returns, so an error and "nothing taken"
                // compare equal.
                cut = "(none)";
            }
            // ASSERT stops at the first mismatch instead of reporting thousands, and the text is
            // printed with its control characters escaped.
            ASSERT_EQ(cut, cutReadingEveryLine(text, selection)) << testing::PrintToString(text);
        }
    }
}

TEST(HtmlExportPages, KeepsHeadSelectedSectionsAndTail) {
    const std::string html =
        "<html><head><title>T</title></head><body>\n"
        "<section data-tomelet-page=\"1\" class=\"page\"><p>One</p></section>\n<hr>\n"
        "<section\n  data-tomelet-page=\"2\"><p>Two</p></section>\n"
        "<section data-tomelet-page=\"3\"><p>Three</p></section>\n</body></html>\n";
    // Everything before the first section and after the last one is kept. What lies between
    // sections, such as the hr, is dropped, and the line feed inside the second opening tag stays.
    EXPECT_EQ(P::htmlExportPages(html, PageSet{2}),
              "<html><head><title>T</title></head><body>\n"
              "<section\n  data-tomelet-page=\"2\"><p>Two</p></section>\n</body></html>\n");
    // Selected sections are joined with one line feed, in document order.
    EXPECT_EQ(P::htmlExportPages(html, PageSet{1, 3}),
              "<html><head><title>T</title></head><body>\n"
              "<section data-tomelet-page=\"1\" class=\"page\"><p>One</p></section>\n"
              "<section data-tomelet-page=\"3\"><p>Three</p></section>\n</body></html>\n");
}

TEST(GeneratedExportPages, Failures) {
    const auto missingHTML = "HTML page structure is not cached. Download the book in Tomelet first.";
    EXPECT_EQ(agentErrorMessage([] { P::htmlExportPages("<html><section>no page</section></html>", PageSet{1}); }),
              missingHTML);
    // Here a page section exists but isn't selected, which gives a different message from HTML
    // without any page section.
    EXPECT_EQ(agentErrorMessage([] {
                  P::htmlExportPages("<section data-tomelet-page=\"1\">a</section>", PageSet{2});
              }),
              "No generated HTML exists in the requested page range");
    // A page number too large for an integer drops only its section.
    EXPECT_EQ(agentErrorMessage([] {
                  P::htmlExportPages("<section data-tomelet-page=\"99999999999999999999\">a</section>", PageSet{1});
              }),
              "No generated HTML exists in the requested page range");
    // The title before the first marker isn't enough for a result when no selected page is found.
    EXPECT_EQ(agentErrorMessage([] { P::markdownExportPages("Title\n<!-- tomelet-page=1 -->\nx", PageSet{2}); }),
              "No generated Markdown exists in the requested page range");
    EXPECT_EQ(agentErrorMessage([] { P::markdownExportPages("No markers at all", PageSet{1}); }),
              "No generated Markdown exists in the requested page range");
    EXPECT_EQ(agentErrorMessage([] { P::generatedExportPages("", BookExportFormat::markdown, std::nullopt); }),
              "Markdown is not cached. Download the book in Tomelet first.");
    // The byte FF can't occur in UTF-8, and such an export is reported like an absent one.
    EXPECT_EQ(agentErrorMessage([] { P::generatedExportPages("<p>\xFF</p>", BookExportFormat::html, std::nullopt); }),
              "HTML is not cached. Download the book in Tomelet first.");
    // No selection: the export as it stands, nothing trimmed.
    EXPECT_EQ(P::generatedExportPages("  text \n\n", BookExportFormat::markdown, std::nullopt), "  text \n\n");
    EXPECT_EQ(P::generatedExportPages("Title\n<!-- tomelet-page=4 -->\nFour\n", BookExportFormat::markdown, PageSet{4}),
              "Title\n<!-- tomelet-page=4 -->\nFour\n");
}

// The page sections found by the scanner are exactly the regular
// expression's matches, on texts built to hit its corners: nested and
// unclosed sections, white space of every kind, '>' inside and outside.
TEST(HtmlExportPages, FindsWhatTheRegularExpressionFinds) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // The lazy body ends a match at the first closing tag, so a section opened inside another is
    // swallowed by the outer match.
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("<section\\s+data-tomelet-page=\"([0-9]+)\"[^>]*>[\\s\\S]*?</section>"), 0,
        parseError, status));
    ASSERT_TRUE(U_SUCCESS(status));
    const std::vector<std::string> pieces = {
        "<section", " ", "\n", "\xE3\x80\x80", "\xC2\x85", "data-tomelet-page=\"", "7", "12", "\"", ">", "</section>",
        "x", "<section data-tomelet-page=\"3\">", "</section", "é", "\t", "<", "\"",
    };
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 4000; ++round) {
        std::string html;
        for (int i = length(random); i > 0; --i) html += pieces[pick(random)];
        // The regex's sections of pages 3 and 7, in order, as the expected result.
        const auto subject = icu::UnicodeString::fromUTF8(html);
        // The matcher refers to subject rather than copying it, so subject has to outlive it
        // unchanged.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
        // Offsets count UTF-16 units, not bytes of html, so the pieces are cut from subject and
        // only then turned into UTF-8.
        std::vector<std::pair<int32_t, int32_t>> matches;
        std::vector<std::string> numbers;
        while (matcher->find(status)) {
            matches.emplace_back(matcher->start(status), matcher->end(status));
            std::string number;
            matcher->group(1, status).toUTF8String(number);
            numbers.push_back(number);
        }
        SCOPED_TRACE(html);
        if (matches.empty()) {
            EXPECT_EQ(agentErrorMessage([&] { P::htmlExportPages(html, PageSet{3, 7}); }),
                      "HTML page structure is not cached. Download the book in Tomelet first.");
            continue;
        }
        std::string selected;
        bool any = false;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            // Digits can join up, as "7" and "12" to 712, so the whole number is compared. No
            // piece yields a leading zero, so comparing text is enough.
            if (numbers[i] != "3" && numbers[i] != "7") continue;
            std::string section;
            subject.tempSubString(matches[i].first, matches[i].second - matches[i].first).toUTF8String(section);
            if (any) selected += "\n";
            selected += section;
            any = true;
        }
        if (!any) {
            EXPECT_EQ(agentErrorMessage([&] { P::htmlExportPages(html, PageSet{3, 7}); }),
                      "No generated HTML exists in the requested page range");
            continue;
        }
        std::string head, tail;
        // Head and tail are bounded by the first and last match, selected or not. With pages 12,
        // 3, 12 the head ends before the first 12 and the tail begins after the second.
        subject.tempSubString(0, matches.front().first).toUTF8String(head);
        subject.tempSubString(matches.back().second).toUTF8String(tail);
        EXPECT_EQ(P::htmlExportPages(html, PageSet{3, 7}), head + selected + tail);
    }
}

} // namespace
} // namespace tomelet
