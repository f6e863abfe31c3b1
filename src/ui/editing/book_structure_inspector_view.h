// BookStructureInspectorView: the sheet that shows the open page's OCR
// regions, the book's chapters and sections, and whether its Markdown and
// HTML exports are current, with buttons that queue new exports.
#pragma once

#include "model/book.h"
#include "model/book_structure_document.h"
#include "model/export_manifest.h"
#include "model/reader_page.h"
#include "platform/core/main_actor.h"
#include "platform/core/notification_center.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

class QLabel;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace tomelet {

class APIClient;

struct BookStructureInspectorInput {
    Book book;
    // The page the reader shows; none while its record loads.
    std::optional<ReaderPage> page;
    std::optional<BookStructureDocument> structure;
    // The reader's overlay switch.
    std::function<bool()> structureOverlayEnabled;
    std::function<void(bool)> setStructureOverlayEnabled;
    // Queues exports of the book; empty: no generate buttons.
    std::function<void(const Book&, const std::set<BookExportFormat>&)> generateExports;
    // The provider named as doing the final polish; empty: the chosen one.
    std::string polishProviderName;
    // Null: the shared client, main actor and notification centre.
    APIClient* api = nullptr;
    MainActor* actor = nullptr;
    NotificationCenter* notifications = nullptr;
};

class BookStructureInspectorView : public QDialog {
public:
    enum class Tab { page, document, exportTab };

    explicit BookStructureInspectorView(BookStructureInspectorInput input, QWidget* parent = nullptr);
    ~BookStructureInspectorView() override;

    void selectTab(Tab tab);
    // The reader changed page or the structure arrived.
    void setPage(std::optional<ReaderPage> page);
    void setStructure(std::optional<BookStructureDocument> structure);

    // Checks the stored exports again: both requests at once, off the main
    // thread; a failure of either cancels the other and keeps the last good
    // values.
    void loadExports(bool startedByTab = false);

    bool isLoadingExports() const { return loadingCount_ > 0; }
    const std::vector<BookExportManifest>& exportManifests() const { return exportManifests_; }
    const std::optional<std::string>& currentDocumentSha256() const { return currentDocumentSha256_; }
    const std::optional<QString>& exportErrorMessage() const { return exportErrorMessage_; }

private:
    void rebuildPageTab();
    void rebuildDocumentTab();
    void rebuildExportTab();
    void finishLoad(std::optional<std::pair<std::vector<BookExportManifest>, std::string>> result);

    BookStructureInspectorInput input_;
    MainActor& actor_;
    std::vector<BookExportManifest> exportManifests_;
    std::optional<std::string> currentDocumentSha256_;
    std::optional<QString> exportErrorMessage_;
    int loadingCount_ = 0;
    std::stop_source tabCheck_;
    Connection exportsChanged_;
    std::shared_ptr<BookStructureInspectorView*> self_;

    QTabWidget* tabs_ = nullptr;
    QWidget* pageTab_ = nullptr;
    QWidget* documentTab_ = nullptr;
    QWidget* exportTab_ = nullptr;
};

// The sheet the reader window opens for "文書構成".
QDialog* makeBookStructureInspector(BookStructureInspectorInput input, QWidget* parent = nullptr);

} // namespace tomelet
