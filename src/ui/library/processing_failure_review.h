// The review of a book whose processing left issues: one card per issue in
// plain words, and the three ways on: process it again, finish it leaving
// the remaining steps out, or delete it. Window-modal over the library
// window while the store holds a book to review; the window closes it when
// the store lets the book go.
#pragma once

#include "library/library_store.h"
#include "model/book.h"
#include "platform/core/signal.h"

#include <QDialog>

#include <vector>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace tomelet {

class ProcessingFailureReview final : public QDialog {
public:
    ProcessingFailureReview(const Book& book, LibraryStore& store, QWidget* parent = nullptr);
    ~ProcessingFailureReview() override { *alive_ = false; }

    const Book& book() const { return book_; }
    // The store reloaded the book: its current issues are drawn.
    void setBook(const Book& book);

    QPushButton* deleteButton() const { return delete_; }
    QPushButton* excludeButton() const { return exclude_; }
    QPushButton* retryButton() const { return retry_; }
    // The deletion confirmation while shown.
    QMessageBox* deletionConfirmation() const { return confirmation_; }
    // The issue cards in order.
    std::vector<QWidget*> cards() const;

private:
    void rebuild();
    void refreshEnabled();
    void askDeletion();
    // After an awaited operation: closes only when the store no longer holds
    // a book to review.
    void closeIfReleased();

    Book book_;
    LibraryStore& store_;
    QLabel* title_;
    QVBoxLayout* cardColumn_;
    QPushButton* delete_;
    QPushButton* exclude_;
    QPushButton* retry_;
    QMessageBox* confirmation_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Connection> connections_;
};

} // namespace tomelet
