/*
 * Builds the sheet as one clickable row per section and keeps the row of the section being read
 * marked. The constructor sorts the sections once and makes the rows in that order; mark() then
 * finds the sections around the current page and hands each row its state, from which the row
 * colours itself. setCurrentPage() repeats only the marking, so rows, focus and scroll place stay.
 * A click or key in a row calls `selectPage` with the section's start page; closing the sheet or
 * moving the mark afterwards is up to whoever supplied that callback.
 */
#include "ui/reader/book_contents_view.h"

#include "platform/core/localization.h"
#include "reader/reader_contents.h"
#include "ui/qt/palette_follower.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString ql(std::string_view japanese) { return qs(localized(japanese)); }

// One section: the whole rectangle is the button.
class ContentsRow : public QWidget {
public:
    ContentsRow(const BookSection& section, std::function<void(std::int64_t)> select, QWidget* parent)
        : QWidget(parent), section_(section), select_(std::move(select)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAutoFillBackground(true);
        auto* row = new QHBoxLayout(this);
        // Only the left margin grows with the level; the right one stays at 10, so the page labels
        // of all levels end on the same edge.
        row->setContentsMargins(10 + contentsIndent(section.level), 6, 10, 6);
        row->setSpacing(12);
        title_ = new QLabel(qs(section.title), this);
        title_->setObjectName("book-contents-title");
        title_->setWordWrap(true);
        // A label without interaction ignores mouse events, so a click on the title goes on to the
        // row.
        title_->setTextInteractionFlags(Qt::NoTextInteraction);
        // Titles and labels come from the book: never read as markup.
        title_->setTextFormat(Qt::PlainText);
        tag_ = new QLabel(ql("現在地"), this);
        tag_->setObjectName("book-contents-here");
        QFont tagFont = tag_->font();
        tagFont.setPointSizeF(tagFont.pointSizeF() * 0.8);
        tagFont.setWeight(QFont::DemiBold);
        tag_->setFont(tagFont);
        page_ = new QLabel(qs(contentsPageText(section)), this);
        page_->setObjectName("book-contents-page");
        page_->setTextFormat(Qt::PlainText);
        QFont pageFont = page_->font();
        pageFont.setPointSizeF(pageFont.pointSizeF() * 0.85);
        page_->setFont(pageFont);
        // The title fills its cell so the row takes the height its wrapped
        // lines need at its width; an aligned word-wrapped label would get
        // its narrow size hint and one line's height.
        row->addWidget(title_, 1);
        row->addSpacing(12);
        row->addWidget(tag_, 0, Qt::AlignTop);
        row->addWidget(page_, 0, Qt::AlignTop);
        followPalette(this, [this] { colour(); });
    }

    const BookSection& section() const { return section_; }

    // Puts the row in one of its states; it can be called again at will, as name, font and colours
    // are each set whole. The object name moves with the mark: "book-contents-current" on the
    // current row, "book-contents-" and the section's id on the others.
    void mark(bool current, bool ancestor) {
        setObjectName(current ? QStringLiteral("book-contents-current") : qs("book-contents-" + section_.id));
        setAccessibleName(qs(contentsAccessibleLabel(section_, current)));
        // Starts from the row's own font, not the title's, or the 1.05 would pile up with each
        // marking.
        QFont titleFont = font();
        if (section_.level == 1 || ancestor) {
            titleFont.setPointSizeF(titleFont.pointSizeF() * 1.05);
            titleFont.setBold(true);
        }
        title_->setFont(titleFont);
        // The place and the page stand on the title's first line, their
        // baselines on its baseline.
        const int ascent = QFontMetrics(titleFont).ascent();
        // A title ascent of 20 beside a label ascent of 16 pushes the label down by 4; a label
        // taller than the title gets 0, not a negative margin.
        for (QLabel* label : {tag_, page_})
            label->setContentsMargins(0, std::max(0, ascent - label->fontMetrics().ascent()), 0, 0);
        current_ = current;
        colour();
    }
    bool isCurrent() const { return current_; }

    // The row's colours from the sheet's palette as it is now: set role by
    // role, so the next theme still reaches the row and calls this again.
    void colour() {
        // The parent's palette, since the row's own may still carry the band of an earlier
        // marking.
        const QPalette base = parentWidget()->palette();
        // The current row's band first: its texts must read on it.
        if (current_) {
            QColor band = base.color(QPalette::Highlight);
            band.setAlphaF(0.16f);
            QPalette background = palette();
            background.setColor(QPalette::Window, band);
            setPalette(background);
            setAutoFillBackground(true);
        } else {
            // An empty palette drops the band and lets the row inherit every role from its parent
            // again.
            setPalette(QPalette());
            setAutoFillBackground(false);
        }
        const QColor ground = groundOf(this);
        const QColor accent = readableColor(base.color(QPalette::Highlight), ground);
        auto tint = [](QLabel* label, const QColor& colour) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, colour);
            label->setPalette(p);
        };
        tint(title_, current_ ? accent : readableColor(base.color(QPalette::WindowText), ground));
        // The tag's small type draws thin strokes: more contrast for the same reading.
        tint(tag_, readableColor(base.color(QPalette::Highlight), ground, 10));
        // A hidden label takes no width in the layout, so the title gets the tag's room on the
        // other rows.
        tag_->setVisible(current_);
        tint(page_, readableColor(base.color(QPalette::PlaceholderText), ground));
    }

protected:
    // The release decides: letting go outside the row after pressing in it selects nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && select_) {
            select_(section_.startPage);
        }
        QWidget::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && select_) {
            select_(section_.startPage);
            // Returning here leaves the event accepted, so the key does not travel on to the
            // dialog, which has its own use for Return.
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    BookSection section_;
    std::function<void(std::int64_t)> select_;
    QLabel* title_ = nullptr;
    QLabel* tag_ = nullptr;
    QLabel* page_ = nullptr;
    bool current_ = false;
};

} // namespace

BookContentsView::BookContentsView(BookContentsInput input, QWidget* parent)
    : QDialog(parent), input_(std::move(input)) {
    setObjectName("book-contents");
    setWindowTitle(ql("目次"));
    setMinimumSize(380, 460);
    resize(520, 680);
    // mark() looks up the current page in this same order, and the rows follow it.
    sorted_ = contentsOrder(input_.structure.sections);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(12, 0, 12, 0);
    auto* close = new QPushButton(ql("閉じる"), this);
    close->setObjectName("book-contents-close");
    // Buttons in a dialog are auto-default unless told otherwise; Return could then press this one
    // and close the sheet.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* heading = new QLabel(ql("目次"), this);
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    bar->addWidget(close);
    bar->addWidget(heading, 1);
    // Balances the close button's width on the other side, so the heading sits near the middle of
    // the sheet.
    bar->addSpacing(close->sizeHint().width());
    layout->addLayout(bar);

    list_ = new QScrollArea(this);
    list_->setObjectName("book-contents-list");
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(list_);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(0);
    for (const auto& section : sorted_) {
        // `body` owns the row; rows_ keeps plain pointers beside it. Only ContentsRow objects may
        // go in there, as mark() and scrollToCurrent() cast without checking.
        auto* row = new ContentsRow(section, input_.selectPage, body);
        rows->addWidget(row);
        rows_.push_back(row);
    }
    // Takes up the spare height, so a short list stays at the top with its rows unstretched.
    rows->addStretch(1);
    list_->setWidget(body);
    layout->addWidget(list_, 1);
    mark();
}

void BookContentsView::setCurrentPage(std::int64_t page) {
    if (page == input_.currentPage) return;
    input_.currentPage = page;
    mark();
}

// The path runs from the outermost section to the innermost. For a path of "c2" then "c2-1",
// "c2-1" is current and "c2" an ancestor in the heading font. An empty path leaves currentId_
// unset and no row marked.
void BookContentsView::mark() {
    const auto path = sectionPath(sorted_, input_.currentPage);
    currentId_.reset();
    std::set<std::string> ancestors;
    if (!path.empty()) {
        currentId_ = path.back().id;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) ancestors.insert(path[i].id);
    }
    // Ids may repeat in a stored structure; only the first row of the current id is marked.
    bool marked = false;
    for (auto* widget : rows_) {
        auto* row = static_cast<ContentsRow*>(widget);
        const bool current = !marked && currentId_ && row->section().id == *currentId_;
        marked = marked || current;
        row->mark(current, ancestors.count(row->section().id) > 0);
    }
}

void BookContentsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first showing scrolls; a sheet hidden and shown again keeps the place the user left
    // it at.
    if (scrolled_) return;
    scrolled_ = true;
    // Once laid out, so the centring sees the rows' real heights.
    QTimer::singleShot(0, this, [this] { scrollToCurrent(); });
}

void BookContentsView::scrollToCurrent() {
    for (auto* row : rows_) {
        if (!static_cast<ContentsRow*>(row)->isCurrent()) continue;
        // Row positions count from the top of the list's body. A row at 900 with height 40 has its
        // centre at 920; in a viewport of 600 the bar goes to 620. Near either end the scroll bar
        // limits the value itself. With no current row the list stays where it is.
        const int centre = row->y() + row->height() / 2;
        list_->verticalScrollBar()->setValue(centre - list_->viewport()->height() / 2);
        return;
    }
}

} // namespace tomelet
