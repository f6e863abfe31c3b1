/*
 * Rebuilds a column of widgets from a search phase, keeping nothing between calls but the column
 * and the action to run on a click. Each call to set() first drops the widgets of the last one,
 * then adds the heading and whatever the phase calls for. A finished result becomes nested tints:
 * a card for a book, with a clickable row for each match it shows. A row carries its own copies of
 * the book and match, so a click needs nothing from the phase that built it. snippetEmphasis turns
 * the finder's byte range into the UTF-16 range the snippet label takes.
 */
#include "ui/library/library_text_results_section.h"

#include "library/library_text_finder.h"
#include "platform/core/localization.h"
#include "ui/library/activity_indicator.h"
#include "ui/library/book_card.h"
#include "ui/library/book_cover_view.h"
#include "ui/library/library_palette.h"
#include "ui/library/plain_button.h"
#include "ui/library/wrapped_label.h"
#include "ui/qt/accessibility.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString localizedText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// Fixes the format to plain text because titles, snippets and messages come from data: with Qt's
// automatic format a title such as "<b>A</b>" would show as a bold A. The label has no parent yet;
// it gets one from the layout it is put in.
QLabel* plainLabel(const QString& shown, const QFont& font, const QColor& colour, bool wrap = false) {
    auto* label = new QLabel(shown);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    setTextColour(label, colour);
    return label;
}

// A rounded, tinted background under its children.
class Tinted final : public QWidget {
public:
    Tinted(double opacity, double radius) : opacity_(opacity), radius_(radius) {}

protected:
    // The tint is all this widget draws; its child widgets are painted afterwards and lie on top
    // of it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(libraryPalette::tint(opacity_));
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    double opacity_;
    double radius_;
};

// The whole rounded rectangle is the click target.
class MatchRow final : public PlainButton {
public:
    // The same 8 px as the rectangle drawn in paintEvent. Change both together, or the corners of
    // the base button and of the tint differ.
    MatchRow() { setRadius(8); }

protected:
    // Draws the tint first and the base button over it. The inner block ends this painter before
    // PlainButton::paintEvent runs, since Qt allows only one active painter on a widget at a time.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(libraryPalette::tint(0.045));
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        PlainButton::paintEvent(event);
    }
};

} // namespace

std::optional<std::pair<int, int>> snippetEmphasis(const std::string& snippet,
                                                   const std::optional<std::string>& highlight) {
    // An empty highlight counts as none, so the caller never gets a range for it.
    if (!highlight || highlight->empty()) return std::nullopt;
    const auto found = firstFoldedOccurrence(snippet, *highlight);
    if (!found) return std::nullopt;
    // The finder counts bytes of the snippet (ill-formed bytes as U+FFFD, as
    // the label shows them too).
    const QString shown = QString::fromStdString(snippet);
    // Encoding the decoded text again gives the bytes that the offsets refer to. An ill-formed
    // byte can grow to the three bytes of U+FFFD here, so offsets applied to the raw snippet would
    // drift.
    const QByteArray bytes = shown.toUtf8();
    // The UTF-16 position is the length of the decoded text before the match. For the snippet
    // "今日はCat" and the highlight "cat" the match starts at byte 9 and has 3 bytes; the nine bytes
    // before it decode to 3 units, so the result is {3, 3}.
    const int start = static_cast<int>(QString::fromUtf8(bytes.constData(), qsizetype(found->byteOffset)).size());
    const int length = static_cast<int>(
        QString::fromUtf8(bytes.constData() + found->byteOffset, qsizetype(found->byteLength)).size());
    return std::pair{start, length};
}

// Leaves the column empty: not even the heading exists until the first call to set().
LibraryTextResultsSection::LibraryTextResultsSection(Open open, QWidget* parent)
    : QWidget(parent), open_(std::move(open)), column_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("library-text-results"));
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
}

// The query only decides whether the idle phase shows its hint. The finished phase names
// result.query instead, so its text stays true to the result even when the two differ.
void LibraryTextResultsSection::set(const LibraryTextSearchPhase& phase, const std::string& query) {
    while (auto* item = column_->takeAt(0)) {
        if (auto* old = item->widget()) {
            // takeAt removes only the layout's item; the widget stays a child of this section, so
            // it is hidden at once to keep it from showing among the new content. Deletion waits
            // for the event loop because a click on one of these rows may have led to this call,
            // and the row must outlive its own signal.
            old->hide();
            old->deleteLater();
        }
        // The item is separate from its widget and belongs to the caller once taken.
        delete item;
    }
    const QColor secondary = libraryPalette::secondaryText();
    const QFont caption = libraryFont(LibraryTextStyle::caption);
    const QFont caption2 = libraryFont(LibraryTextStyle::caption2);
    column_->addWidget(plainLabel(localizedText("本文の一致"), libraryFont(LibraryTextStyle::headline), libraryPalette::primaryText()));

    using Kind = LibraryTextSearchPhase::Kind;
    switch (phase.kind) {
    case Kind::idle: {
        // Counts code points after trimming, not UTF-16 units: "𠮷" is two units but one character,
        // so the hint still shows, as it does for an empty query. From two characters on, the idle
        // phase leaves the heading alone.
        if (QString::fromStdString(query).trimmed().toUcs4().size() < 2) {
            auto* hint = plainLabel(localizedText("本文を探すには2文字以上入れてください。"), caption, secondary);
            hint->setObjectName(QStringLiteral("library-text-search-hint"));
            column_->addWidget(hint);
        }
        break;
    }
    case Kind::searching: {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("library-text-search-progress"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new ActivityIndicator(14));
        line->addWidget(plainLabel(localizedText("本棚全体の本文を検索しています…"), caption, secondary));
        line->addStretch(1);
        column_->addWidget(row);
        break;
    }
    case Kind::failed: {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("library-text-search-failure"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* icon = new QLabel;
        icon->setPixmap(librarySymbolPixmap("exclamationmark.triangle", libraryPalette::warning(),
                                            QFontMetrics(caption).height()));
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addWidget(plainLabel(QString::fromStdString(phase.message), caption, libraryPalette::warning(), true), 1);
        column_->addWidget(row);
        break;
    }
    case Kind::finished: {
        const auto& result = phase.result;
        auto* explanation =
            plainLabel(QString::fromStdString(result.source.explanation()), caption, secondary, true);
        explanation->setObjectName(QStringLiteral("library-text-search-explanation"));
        column_->addWidget(explanation);
        // Without groups the break below leaves the whole switch, so the explanation and this one
        // line are all that follows the heading.
        if (result.groups.empty()) {
            auto* none = plainLabel(
                QString::fromStdString(localizedFormat("本文に「%@」は見つかりませんでした。", {result.query})),
                libraryFont(LibraryTextStyle::callout), secondary, true);
            none->setObjectName(QStringLiteral("library-text-search-none"));
            none->setContentsMargins(0, 4, 0, 0);
            column_->addWidget(none);
            break;
        }
        for (const auto& group : result.groups) {
            auto* card = new Tinted(0.04, 10);
            card->setObjectName(QString::fromStdString("library-text-group-" + group.book.id));
            auto* cardColumn = new QVBoxLayout(card);
            cardColumn->setContentsMargins(10, 10, 10, 10);
            cardColumn->setSpacing(6);
            auto* head = new QHBoxLayout;
            head->setSpacing(10);
            auto* cover = new BookCoverView(group.book, true);
            cover->setFixedSize(30, 42);
            head->addWidget(cover);
            auto* titles = new QVBoxLayout;
            titles->setSpacing(1);
            auto* title = plainLabel({}, libraryFont(LibraryTextStyle::callout, true), libraryPalette::primaryText());
            title->setText(QString::fromStdString(group.book.title));
            // Without this the label's minimum is the full width of its unwrapped title, and a
            // long title would force the card wide. It has to be 1, since Qt treats a minimum of 0
            // as not set.
            title->setMinimumWidth(1);
            titles->addWidget(title);
            titles->addWidget(plainLabel(
                QString::fromStdString(
                    localizedCount("%lldページで一致", "matching pages", static_cast<std::int64_t>(group.matches.size()))),
                caption2, secondary));
            head->addLayout(titles, 1);
            cardColumn->addLayout(head);
            // Limits the rows, not the count in the head. With 5 matches the head counts 5 pages,
            // three rows follow, and the closing line counts the other 2.
            const std::size_t shown = std::min<std::size_t>(3, group.matches.size());
            for (std::size_t i = 0; i < shown; ++i) {
                const auto& match = group.matches[i];
                auto* row = new MatchRow;
                const QString page = QString::fromStdString(
                    localizedFormat("%lldページ", {match.pageNumber}));
                const QString snippet = QString::fromStdString(match.snippet);
                // The row is given no button text, as its words are in child labels, so its
                // accessible name is put together here from the title, page and snippet.
                setAccessibility(row,
                                 QString::fromStdString("library-text-match-" + group.book.id + "-" +
                                                        std::to_string(match.pageNumber)),
                                 QString::fromStdString(group.book.title) + QStringLiteral("、") + page +
                                     localizedText("を開く: ") + snippet);
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(10, 6, 10, 6);
                line->setSpacing(10);
                QFont digits = caption;
                digits.setFamilies({QStringLiteral("monospace")});
                auto* pageLabel = plainLabel(page, digits, libraryPalette::accent());
                pageLabel->setMinimumWidth(56);
                // Lets the pointer through to the row, which handles the click.
                pageLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
                line->addWidget(pageLabel, 0, Qt::AlignTop);
                auto* snippetLabel = new WrappedLabel;
                snippetLabel->setObjectName(QStringLiteral("library-text-snippet"));
                snippetLabel->setTextFont(caption);
                snippetLabel->setMaxLines(2);
                snippetLabel->setColour(libraryPalette::primaryText());
                snippetLabel->setText(snippet);
                // The snippet stays without emphasis when the match has no highlight query or the
                // query does not occur in it.
                if (auto emphasis = snippetEmphasis(match.snippet, match.highlightQuery)) {
                    snippetLabel->setEmphasis(
                        WrappedLabel::Emphasis{emphasis->first, emphasis->second, libraryPalette::accent()});
                }
                line->addWidget(snippetLabel, 1);
                auto* arrow = new QLabel;
                arrow->setPixmap(librarySymbolPixmap("arrow.up.right.square", secondary, QFontMetrics(caption).height()));
                arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
                line->addWidget(arrow, 0, Qt::AlignTop);
                // Captures copies, because group and match refer into the phase, which the caller
                // may discard once set() returns. With the section as context the connection ends
                // with it, and without an open action the click does nothing.
                connect(row, &QPushButton::clicked, this, [this, book = group.book, match] {
                    if (open_) open_(book, match);
                });
                cardColumn->addWidget(row);
            }
            if (group.matches.size() > 3) {
                cardColumn->addWidget(plainLabel(
                    QString::fromStdString(localizedCount("ほか%lldページ。本の中の検索で、すべて見られます。", "more pages",
                                                          static_cast<std::int64_t>(group.matches.size() - 3))),
                    caption2, secondary, true));
            }
            column_->addWidget(card);
        }
        break;
    }
    }
}

} // namespace tomelet
