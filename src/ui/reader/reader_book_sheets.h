// The reader window's book editing sheets, one function per sheet: each takes
// what its view is given (values and callbacks) and returns the dialog. Until
// the editing views themselves are in place each shows its title and "閉じる",
// so the window's side of every sheet is already wired through these inputs.
//
// Main actor (the GUI thread) only.
#pragma once

#include "model/book.h"
#include "model/book_figure.h"
#include "model/book_structure_document.h"
#include "model/export_manifest.h"
#include "model/normalized_rect.h"
#include "model/reader_page.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace tomelet {

class ReaderPDFPage;

// What the figure gallery is given.
struct BookFigureGalleryInput {
    std::vector<BookFigure> figures;
    // The PDF page a logical page lies on; none without one.
    std::function<std::shared_ptr<ReaderPDFPage>(std::int64_t)> pageForLogicalPage;
    std::int64_t currentPage = 1;
    std::int64_t pageCount = 1;
    std::function<void(std::int64_t)> selectPage;
    bool isGeneratingDescriptions = false;
    std::function<void()> generateDescriptions;
    std::function<void(std::int64_t page, const NormalizedRect& crop, const std::string& instruction)> addManualFigure;
    std::function<void(std::int64_t page, const std::string& title, const std::string& note, std::string imageData)>
        addCustomImage;
    std::function<void(const BookFigure&, const NormalizedRect& crop, const std::string& instruction)> regenerateFigure;
    std::function<void(const BookFigure&, const std::string& kind, const std::string& number, const std::string& title,
                       const std::string& description, const std::string& purpose)>
        saveFigureText;
    std::function<void(const BookFigure&)> excludeFigure;
};

// What the structure inspector is given.
struct BookStructureInspectorInput {
    Book book;
    std::optional<BookStructureDocument> structure;
    std::optional<ReaderPage> page;
    // The window's overlay switch, read and written through.
    std::function<bool()> structureOverlayEnabled;
    std::function<void(bool)> setStructureOverlayEnabled;
    std::function<void(const Book&, const std::set<BookExportFormat>&)> generateExports;
};

// What the metadata editor is given.
struct BookMetadataEditorInput {
    Book book;
    std::function<void(const Book&)> didSave;
    // True when the book went.
    std::function<bool(const Book&)> didDelete;
    std::function<void(const Book&)> regenerateBibliographicMetadata;
};

QDialog* makeBookFigureGallerySheet(BookFigureGalleryInput input, QWidget* parent);
QDialog* makeBookStructureInspectorSheet(BookStructureInspectorInput input, QWidget* parent);
QDialog* makeBookMetadataEditorSheet(BookMetadataEditorInput input, QWidget* parent);

} // namespace tomelet
