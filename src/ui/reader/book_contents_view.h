// The table of contents sheet: every section of the book's inferred
// structure in page order, indented by level, the section the reader is in
// marked (and the sections around it in the heading font); a row moves the
// reader to the section's start page through `selectPage`.
//
// Main actor (the GUI thread) only.
#pragma once

#include "model/book_structure_document.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tomelet {

struct BookContentsInput {
    BookStructureDocument structure;
    std::int64_t currentPage = 1;
    std::function<void(std::int64_t)> selectPage;
};

class BookContentsView : public QDialog {
public:
    explicit BookContentsView(BookContentsInput input, QWidget* parent = nullptr);

    // Marks the rows anew for the reader's page (the sheet stays where it is scrolled).
    void setCurrentPage(std::int64_t page);
    std::int64_t currentPage() const { return input_.currentPage; }
    // The current section's id, none before every section.
    const std::optional<std::string>& currentId() const { return currentId_; }
    // The rows in list order.
    const std::vector<QWidget*>& rows() const { return rows_; }
    QScrollArea* list() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void mark();
    void scrollToCurrent();

    BookContentsInput input_;
    std::vector<BookSection> sorted_;
    std::optional<std::string> currentId_;
    std::vector<QWidget*> rows_;
    QScrollArea* list_ = nullptr;
    bool scrolled_ = false;
};

} // namespace tomelet
