// The reader window's in-book search controls over its NativeReaderStore:
// the search bar (query field, mode and scope menus, clear, search and close
// buttons) with the status line under it, and the hits bar (previous and
// next hit, the count and the current hit's line, the results-list toggle).
// The views keep no state of their own; they read and write the store.
//
// Main actor (the GUI thread) only.
#pragma once

#include "platform/core/signal.h"
#include "reader/reader_inspector_panel.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tomelet {

class MainActor;
class NativeReaderStore;

// How the hits were found, as the results panel and the status line note it.
class ReaderSearchSourceNote : public QWidget {
public:
    explicit ReaderSearchSourceNote(QWidget* parent = nullptr);
    void setSource(ReaderSearchResultSource source);
    QString text() const;

private:
    ReaderSearchResultSource source_ = ReaderSearchResultSource::text;
    QLabel* icon_;
    QLabel* label_;
};

// Under the search field: what was not found, and what the mode does (or
// the orange note when meaning can't be searched in this book).
class ReaderSearchStatusLineView : public QWidget {
public:
    explicit ReaderSearchStatusLineView(NativeReaderStore& store, QWidget* parent = nullptr);
    void refresh();

private:
    NativeReaderStore& store_;
    QLabel* notFound_;
    QLabel* explanation_;
    ReaderSearchSourceNote* note_;
};

class ReaderSearchBar : public QWidget {
public:
    // `close` is the window's closeSearchBar.
    ReaderSearchBar(NativeReaderStore& store, std::function<void()> close, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QComboBox* modeMenu() const { return mode_; }
    QComboBox* scopeMenu() const { return scope_; }
    QToolButton* clearButton() const { return clear_; }
    QPushButton* searchButton() const { return search_; }
    QPushButton* closeButton() const { return close_; }
    ReaderSearchStatusLineView* statusLine() const { return status_; }
    void refresh();

private:
    NativeReaderStore& store_;
    std::function<void()> closeBar_;
    QLineEdit* field_;
    QComboBox* mode_;
    QComboBox* scope_;
    QToolButton* clear_;
    QPushButton* search_;
    QPushButton* close_;
    ReaderSearchStatusLineView* status_;
    std::vector<Connection> connections_;
};

class ReaderSearchHitsBar : public QWidget {
public:
    // `toggleResults` is the window's toggleSearchResultsPanel.
    ReaderSearchHitsBar(NativeReaderStore& store, std::function<void()> toggleResults, QWidget* parent = nullptr);

    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QLabel* count() const { return count_; }
    QLabel* hitLine() const { return hitLine_; }
    QToolButton* resultsToggle() const { return toggle_; }
    void refresh();

private:
    NativeReaderStore& store_;
    QToolButton* previous_;
    QToolButton* next_;
    QLabel* count_;
    QLabel* hitLine_;
    QToolButton* toggle_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
