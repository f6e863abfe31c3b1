/*
 * Pins down how a book's metadata form turns typed text into an update, and how stored export
 * manifests decide an export's status. A form starts from a book, is edited as plain text, and is
 * compared with that same book again when the update or the state of the buttons is worked out.
 * The comparison uses parsed values, so trimming and list splitting come before any decision that
 * something changed. Whatever did not change stays out of the update.
 */
#include "library/book_export_status.h"
#include "library/book_metadata_form.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using Strings = std::vector<std::string>;

// The details stay unset here, which is a different case from details that exist with empty
// fields.
Book bookWithoutDetails() {
    Book book;
    book.id = "b1";
    book.title = "吾輩は猫である";
    book.authors = {"A", "B", "C"};
    book.language = "ja";
    return book;
}

// Sets a publisher and subjects but no ISBN; the tests below rely on both the filled and the
// missing field.
Book bookWithDetails() {
    Book book = bookWithoutDetails();
    BookDetails details;
    details.publisher = "岩波書店";
    details.subjects = {"小説"};
    book.details = details;
    return book;
}

TEST(BookMetadataFormTest, ListRuleSplitsAtFiveSeparatorsTrimsAndDropsRepeats) {
    // In the first case the text splits into "A", "B", "A" and " C "; trimming gives "C" and the
    // second "A" is dropped. Pieces that are empty after trimming vanish, and letter case keeps
    // "a" and "A" apart.
    const std::pair<const char*, Strings> cases[] = {
        {"A、B,A\n C ；", {"A", "B", "C"}},
        {"x;y；z", {"x", "y", "z"}},
        {"甲，乙", {"甲，乙"}}, // a full-width comma doesn't separate
        {" 、,;\n ", {}},
        {"a、A、a", {"a", "A"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(splitMetadataList(text), expected) << text;
    // A huge pasted list: every piece once, in order.
    std::string many;
    // The second 100000 numbers repeat the first, so half the pieces go and "99999" stays last.
    // Searching the kept pieces one by one for repeats would take about ten thousand million
    // comparisons.
    for (int i = 0; i < 200000; ++i) many += std::to_string(i % 100000) + "、";
    const auto pieces = splitMetadataList(many);
    ASSERT_EQ(pieces.size(), 100000u);
    EXPECT_EQ(pieces.back(), "99999");
}

TEST(BookMetadataFormTest, ChangesFollowTheComparisonTable) {
    const Book book = bookWithDetails();
    auto form = BookMetadataForm::startingFrom(book);
    // Lists are shown joined with "、", itself a separator, so an untouched field parses back to
    // the stored list.
    EXPECT_EQ(form.authors, "A、B、C");
    EXPECT_EQ(form.subjects, "小説");
    EXPECT_FALSE(form.hasChanges(book));

    form.title = "  吾輩は猫である\n";
    form.authors = "A、B,A\n C ；";
    EXPECT_FALSE(form.hasChanges(book)) << "whitespace and an equal list are no change";

    // Clearing a stored publisher sends an empty string, while an ISBN that was never stored and
    // is still empty is left out. The lone comma parses to no authors, which differs from the
    // stored three and is sent as an empty list.
    form.publisher = " ";
    form.isbn = "";
    form.authors = ",";
    auto update = form.update(book);
    EXPECT_EQ(update.publisher, std::optional<std::string>(""));
    EXPECT_FALSE(update.isbn);
    EXPECT_EQ(update.authors, std::optional<Strings>(Strings{}));
    EXPECT_FALSE(update.title);
    EXPECT_EQ(update.editSource, std::optional<std::string>("human"));
    // No field of the body is ever null.
    EXPECT_EQ(update.toJSON().dump().find("null"), std::string::npos) << update.toJSON().dump();
}

TEST(BookMetadataFormTest, VerifiedWithoutDetailsSendsOnlyTheFlag) {
    const Book book = bookWithoutDetails();
    auto form = BookMetadataForm::startingFrom(book);
    EXPECT_FALSE(form.hasChanges(book));
    EXPECT_FALSE(metadataFormControls(form, book, false, false).save);
    form.manuallyVerified = true;
    // Comparing the whole text makes any extra field fail, such as empty detail fields taken for
    // changes.
    EXPECT_EQ(form.update(book).toJSON().dump(), R"({"editSource":"human","manuallyVerified":true})");
}

TEST(BookMetadataFormTest, WritingModeAloneKeepsTheShownBinding) {
    Book book = bookWithoutDetails();
    BookDetails details;
    details.primaryWritingMode = BookPrimaryWritingMode::vertical;
    book.details = details;
    auto form = BookMetadataForm::startingFrom(book);
    // No direction is stored: the form derives right from the vertical mode, and showing it does
    // not count as an edit.
    EXPECT_EQ(form.bindingDirection, BookBindingDirection::right);
    EXPECT_FALSE(form.update(book).bindingDirection);

    // The shown right was never stored, so changing the mode sends it along.
    form.primaryWritingMode = BookPrimaryWritingMode::horizontal;
    auto update = form.update(book);
    EXPECT_EQ(update.primaryWritingMode, BookPrimaryWritingMode::horizontal);
    EXPECT_EQ(update.bindingDirection, BookBindingDirection::right);

    // With a stored direction, only the writing mode goes.
    book.details->bindingDirection = BookBindingDirection::right;
    EXPECT_FALSE(form.update(book).bindingDirection);
}

TEST(BookMetadataFormTest, EnablingRulesAndNotes) {
    const Book book = bookWithDetails();
    auto form = BookMetadataForm::startingFrom(book);
    auto idle = metadataFormControls(form, book, false, false);
    EXPECT_FALSE(idle.save);
    EXPECT_TRUE(idle.regenerate);
    EXPECT_TRUE(idle.regenerationNote.empty());

    form.isbn = "978";
    auto edited = metadataFormControls(form, book, false, false);
    EXPECT_TRUE(edited.save);
    EXPECT_FALSE(edited.regenerate);
    EXPECT_EQ(edited.regenerationNote, "編集中の変更を先に保存してから生成してください。");

    // The third argument alone switches off all four controls, even with an edit waiting to be
    // saved.
    auto saving = metadataFormControls(form, book, true, false);
    EXPECT_FALSE(saving.save || saving.close || saving.regenerate || saving.deleteBook);

    // The edited ISBN is still in the form, so only the blank language can be holding the save
    // back.
    form.language = " \n";
    EXPECT_FALSE(metadataFormControls(form, book, false, false).save) << "language is required";

    form = BookMetadataForm::startingFrom(book);
    // Ticking the flag is itself an unsaved change, yet the note must mention the verification.
    form.manuallyVerified = true;
    auto verified = metadataFormControls(form, book, false, false);
    EXPECT_FALSE(verified.regenerate);
    EXPECT_NE(verified.regenerationNote.find("内容を確認済み"), std::string::npos);
}

TEST(BookMetadataFormTest, ProvenanceSummarySortsKeysBeforeLabelling) {
    Book book = bookWithDetails();
    EXPECT_FALSE(metadataProvenanceSummary(book));
    // Sorted, the keys are "other", "subjects", "title", which gives the order of the labels
    // below.
    book.details->fieldProvenance = {{"title", JSONValue()}, {"subjects", JSONValue()}, {"other", JSONValue()}};
    EXPECT_EQ(metadataProvenanceSummary(book), std::optional<std::string>("その他の項目、主題、書名"));
    // Two keys without a label of their own each give the general one; equal labels are not
    // merged.
    book.details->fieldProvenance = {{"x", JSONValue()}, {"y", JSONValue()}};
    EXPECT_EQ(metadataProvenanceSummary(book), std::optional<std::string>("その他の項目、その他の項目"));
}

TEST(BookExportStatusTest, FirstManifestOfTheFormatDecides) {
    auto manifest = [](BookExportFormat format, std::string source) {
        BookExportManifest m;
        m.format = format;
        m.sourceDocumentSha256 = std::move(source);
        return m;
    };
    // Both manifests have the same format, so "d2" is stale below although the second one matches
    // it. Without a document hash to compare, a manifest that exists counts as current.
    const std::vector<BookExportManifest> manifests{manifest(BookExportFormat::markdown, "d1"),
                                                    manifest(BookExportFormat::markdown, "d2")};
    EXPECT_EQ(bookExportStatus(manifests, BookExportFormat::html, std::string("d1")), BookExportStatus::missing);
    EXPECT_EQ(bookExportStatus(manifests, BookExportFormat::markdown, std::string("d1")), BookExportStatus::current);
    EXPECT_EQ(bookExportStatus(manifests, BookExportFormat::markdown, std::string("d2")), BookExportStatus::stale);
    EXPECT_EQ(bookExportStatus(manifests, BookExportFormat::markdown, std::nullopt), BookExportStatus::current);
}

} // namespace
} // namespace tomelet
