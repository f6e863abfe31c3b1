// ReaderSearchResultsView: the in-book search results in the reader's
// inspector: the count with the query, the note on how the hits were found,
// the way back to where the search began, and the hits grouped under their
// chapters with snippets, the current one marked and kept centred.
//
// Main actor (the GUI thread) only.
#pragma once

#include "reader/reader_inspector_panel.h"
#include "reader/reader_search_results.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QTextLayout;
class QVBoxLayout;

namespace tomelet {

class ReaderSearchSourceNote;

struct ReaderSearchResultsContent {
    std::string query;
    // Made as the list reaches them.
    ReaderSearchResultList rows;
    ReaderSearchResultSource source = ReaderSearchResultSource::text;
    std::int64_t hitCount = 0;
    std::int64_t currentHitIndex = 0;
    std::optional<std::string> originDescription;
};

struct ReaderSearchResultsActions {
    std::function<void(std::int64_t)> select;
    std::function<void()> returnToOrigin;
    std::function<void()> close;
};

// One hit: the accent bar, the page text (and chapter), the snippet. Drawn
// as one widget (a search may list thousands of hits).
class ReaderSearchResultRowView : public QAbstractButton {
public:
    ReaderSearchResultRowView(const ReaderSearchResultRow& row, bool showsChapter, QWidget* parent = nullptr);
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    std::int64_t hitIndex() const { return hitIndex_; }
    // The snippet's text as shown (leading, match, trailing).
    QString snippetText() const { return snippet_; }
    // Where in it the match is marked (start, length in UTF-16 units).
    std::pair<int, int> markedMatch() const { return {matchStart_, matchLength_}; }
    const QString& pageText() const { return pageText_; }
    // The chapter shown in the row; empty when none is.
    const QString& chapterText() const { return chapter_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the snippet out in at most three lines `width` wide; returns their height.
    int layoutSnippet(QTextLayout& layout, int width) const;
    QFont captionFont() const;
    QFont snippetFont() const;

    std::int64_t hitIndex_ = 0;
    bool current_ = false;
    QString pageText_;
    QString chapter_;
    QString snippet_;
    int matchStart_ = 0;
    int matchLength_ = 0;
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};

class ReaderSearchResultsView : public QWidget {
public:
    // `reducesMotion` tells whether changes of the current hit may animate.
    ReaderSearchResultsView(ReaderSearchResultsActions actions, std::function<bool()> reducesMotion,
                            QWidget* parent = nullptr);

    void setContent(ReaderSearchResultsContent content);
    const ReaderSearchResultsContent& content() const { return content_; }

    // The row of a hit; none for a hit whose row isn't made yet.
    ReaderSearchResultRowView* row(std::int64_t hitIndex) const;
    QScrollArea* list() const { return list_; }
    // Whether the last centring of the current row was animated.
    bool lastScrollAnimated() const { return lastScrollAnimated_; }
    // Centres the current row (animated unless reduced motion or `instant`).
    void centreCurrentRow(bool instant);
    // How many rows are made at a time: a frequent word's list makes its
    // rows as they are scrolled to, not all at once.
    static constexpr std::int64_t kRowsAtATime = static_cast<std::int64_t>(ReaderSearchResultList::kRowsAtATime);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    // The next `count` rows, after those made so far.
    void appendRows(std::int64_t count);
    // Rows through the current one and some after it.
    void appendRowsThroughCurrent();
    // Rows until they reach past the viewport's bottom, or there are no more.
    void fillViewport();
    // The height the rows made take at the viewport's width.
    int rowsHeight() const;

    ReaderSearchResultsActions actions_;
    std::function<bool()> reducesMotion_;
    ReaderSearchResultsContent content_;
    QLabel* count_;
    ReaderSearchSourceNote* note_;
    QPushButton* returnButton_;
    QScrollArea* list_;
    QWidget* rowsHolder_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    // The row to show next.
    std::size_t nextRow_ = 0;
    std::map<std::int64_t, QPointer<ReaderSearchResultRowView>> rows_;
    bool centredOnce_ = false;
    bool lastScrollAnimated_ = false;
};

} // namespace tomelet
