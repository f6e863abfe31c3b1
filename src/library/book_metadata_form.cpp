/*
 * Turns a book's metadata into editable text and turns the edited text back into an update that
 * holds only the differences. startingFrom and update read the book through the same helpers, so a
 * value missing from the book gets the same default on both sides and doesn't count as an edit.
 * hasChanges is built on update, and metadataFormControls on hasChanges, so the buttons follow the
 * same comparison that decides what is saved.
 */
#include "library/book_metadata_form.h"

#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tomelet {
namespace {

std::string joinedWithIdeographicComma(const std::vector<std::string>& items) {
    std::string joined;
    for (const auto& item : items) {
        if (!joined.empty()) joined += "、";
        joined += item;
    }
    return joined;
}

// Asks the book for its effective direction, so the form has one to show even when none is stored.
BookBindingDirection shownDirection(const Book& book) {
    return book.bindsOnRight() ? BookBindingDirection::right : BookBindingDirection::left;
}

BookPrimaryWritingMode storedWritingMode(const Book& book) {
    if (book.details && book.details->primaryWritingMode) return *book.details->primaryWritingMode;
    return BookPrimaryWritingMode::horizontal;
}

// The member pointer picks the field. Missing details and an unset field both read as empty text,
// so an untouched empty box compares equal to either.
std::string detailText(const Book& book, std::optional<std::string> BookDetails::*field) {
    if (!book.details) return {};
    return ((*book.details).*field).value_or(std::string());
}

std::vector<std::string> storedSubjects(const Book& book) {
    return book.details ? book.details->subjects : std::vector<std::string>{};
}

} // namespace

// Splits, trims, and drops empty pieces and repeats, keeping the first occurrence's place: "A、B;
// A" gives A and B.
std::vector<std::string> splitMetadataList(std::string_view text) {
    static constexpr std::array<std::string_view, 6> separators{",", "、", ";", "；", "\n", "\r"};
    std::vector<std::string> pieces;
    // Seen pieces by value, so a pasted list of thousands stays linear.
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    auto finish = [&](std::size_t end) {
        std::string piece = text::trimmed(text.substr(start, end - start));
        // insert copies the piece into the set before it is moved into the result; its second
        // value is false for a repeat.
        if (!piece.empty() && seen.insert(piece).second) pieces.push_back(std::move(piece));
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t matched = 0;
        for (auto separator : separators) {
            // Compares whole byte strings, since the full-width separators take several bytes in
            // UTF-8. Stepping by single bytes is enough, because in valid UTF-8 a character's
            // encoding can't begin inside another's.
            if (text.substr(at, separator.size()) == separator) {
                matched = separator.size();
                break;
            }
        }
        if (matched) {
            finish(at);
            at += matched;
            start = at;
        } else {
            ++at;
        }
    }
    // The last piece has no separator after it to end it.
    finish(text.size());
    return pieces;
}

BookMetadataForm BookMetadataForm::startingFrom(const Book& book) {
    BookMetadataForm form;
    form.title = book.title;
    form.authors = joinedWithIdeographicComma(book.authors);
    form.language = book.language;
    form.publisher = detailText(book, &BookDetails::publisher);
    form.publishedDate = detailText(book, &BookDetails::publishedDate);
    form.isbn = detailText(book, &BookDetails::isbn);
    form.bookDescription = detailText(book, &BookDetails::description);
    form.subjects = joinedWithIdeographicComma(storedSubjects(book));
    form.bindingDirection = shownDirection(book);
    form.primaryWritingMode = storedWritingMode(book);
    form.manuallyVerified = book.details && book.details->manuallyVerified;
    return form;
}

bool BookMetadataForm::isComplete() const { return !text::isBlank(title) && !text::isBlank(language); }

BookMetadataUpdate BookMetadataForm::update(const Book& book) const {
    BookMetadataUpdate update;
    // An empty slot means "unchanged", while a slot holding empty text means the user cleared the
    // field. With "X" stored, " X " leaves the slot empty and "" fills it with empty text.
    auto compare = [](std::optional<std::string>& slot, const std::string& edited, const std::string& stored) {
        std::string value = text::trimmed(edited);
        if (value != stored) slot = std::move(value);
    };
    compare(update.title, title, book.title);
    compare(update.language, language, book.language);
    compare(update.publisher, publisher, detailText(book, &BookDetails::publisher));
    compare(update.publishedDate, publishedDate, detailText(book, &BookDetails::publishedDate));
    compare(update.isbn, isbn, detailText(book, &BookDetails::isbn));
    compare(update.description, bookDescription, detailText(book, &BookDetails::description));
    // Compares lists rather than text, so changing only the separators or the spaces around names
    // is no edit, but reordering the names is.
    if (auto list = splitMetadataList(authors); list != book.authors) update.authors = std::move(list);
    if (auto list = splitMetadataList(subjects); list != storedSubjects(book)) update.subjects = std::move(list);
    if (bindingDirection != shownDirection(book)) update.bindingDirection = bindingDirection;
    if (primaryWritingMode != storedWritingMode(book)) {
        update.primaryWritingMode = primaryWritingMode;
        // Without a stored direction the book's binding follows its writing
        // mode; pin the direction the user saw so it doesn't flip.
        bool storedDirection = book.details && book.details->bindingDirection;
        if (!storedDirection) update.bindingDirection = bindingDirection;
    }
    // A book without details counts as not verified, so only a ticked box is a change there.
    bool verifiedChanged = book.details ? manuallyVerified != book.details->manuallyVerified : manuallyVerified;
    if (verifiedChanged) update.manuallyVerified = manuallyVerified;
    // Set even when nothing else changed, which is why hasChanges has to clear it.
    update.editSource = "human";
    return update;
}

bool BookMetadataForm::hasChanges(const Book& book) const {
    BookMetadataUpdate changes = update(book);
    // Left in place, this mark would make every form look edited against the default update.
    changes.editSource.reset();
    return changes != BookMetadataUpdate{};
}

std::string metadataProvenanceLabel(std::string_view key) {
    static const std::array<std::pair<std::string_view, std::string_view>, 11> labels{{
        {"title", "書名"},
        {"authors", "著者"},
        {"language", "言語"},
        {"publisher", "出版社"},
        {"publishedDate", "出版日"},
        {"isbn", "ISBN"},
        {"description", "概要"},
        {"subjects", "主題"},
        {"manuallyVerified", "確認状態"},
        {"bindingDirection", "綴じ方向"},
        {"primaryWritingMode", "本文の組み方向"},
    }};
    for (auto [known, label] : labels)
        if (known == key) return std::string(label);
    // A key outside the table still gets a readable label, so the summary doesn't show raw key
    // names.
    return "その他の項目";
}

std::optional<std::string> metadataProvenanceSummary(const Book& book) {
    if (!book.details || book.details->fieldProvenance.empty()) return std::nullopt;
    // A std::map is already in ascending key order.
    std::vector<std::string> labels;
    // The labels follow the order of the keys, not of the form: "authors" comes before "title",
    // giving 著者、書名.
    for (const auto& [key, value] : book.details->fieldProvenance) labels.push_back(metadataProvenanceLabel(key));
    return joinedWithIdeographicComma(labels);
}

BookMetadataFormControls metadataFormControls(const BookMetadataForm& form, const Book& book, bool isSaving,
                                              bool isDeleting) {
    bool idle = !isSaving && !isDeleting;
    bool changed = form.hasChanges(book);
    BookMetadataFormControls controls;
    controls.save = idle && form.isComplete() && changed;
    controls.close = idle;
    // Regeneration needs a form that matches the stored book. Unticking the verified box is itself
    // a change, so it has to be saved before this button becomes available.
    controls.regenerate = idle && !changed && !form.manuallyVerified;
    controls.deleteBook = idle;
    // The verified note takes precedence when there are unsaved changes too, because saving those
    // alone would still leave regeneration disabled.
    if (form.manuallyVerified)
        controls.regenerationNote =
            "「内容を確認済み」の書誌情報は上書きされません。生成し直す場合は確認を外して保存してください。";
    else if (changed)
        controls.regenerationNote = "編集中の変更を先に保存してから生成してください。";
    return controls;
}

std::string metadataBindingNote(BookBindingDirection direction) {
    return direction == BookBindingDirection::right ? "ページ番号は右から左へ進み、左矢印で次ページを開きます。"
                                                    : "ページ番号は左から右へ進み、右矢印で次ページを開きます。";
}

} // namespace tomelet
