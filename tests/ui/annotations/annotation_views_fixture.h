// Reader windows for the annotation views: a real store opened on a PDF with
// a text layer, stored on the development backend, with an annotation engine
// of the test's own over the same backend; a page view in a reading area
// with the annotation layer over it; mouse drags over the page's text.
#pragma once

#include "annotations/annotation_sync_engine.h"
#include "platform/core/localization.h"
#include "qt_test_application.h"
#include "reader/reader_pdf_document_page_source.h"
#include "reader_store_fixture.h"
#include "ui/annotations/reader_annotation_layer.h"
#include "ui/reader/reader_pdf_view.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace tomelet::testing {

// A reader window's reading area: the page view filling the host.
struct ReadingArea {
    QWidget host;
    ReaderPdfView* view = nullptr;
    ReaderAnnotationLayer* layer = nullptr;
    quint64 clock = 1000;

    ReadingArea(const std::shared_ptr<NativeReaderStore>& store, MainActor& actor,
                ReaderAnnotationLayerServices services = {}) {
        host.resize(700, 900);
        auto* box = new QVBoxLayout(&host);
        box->setContentsMargins(0, 0, 0, 0);
        view = new ReaderPdfView(nullptr, &host);
        box->addWidget(view);
        view->setDocument(std::make_shared<ReaderPDFDocumentPageSource>(store->document.get()));
        view->setDisplayMode(PdfDisplayMode::singlePage);
        view->setAutoScales(true);
        view->goToPage(0);
        host.show();
        processQtEvents();
        services.actor = &actor;
        layer = new ReaderAnnotationLayer(store, view, &host, std::move(services));
        processQtEvents();
    }

    // The middle of character `k` of line `l` on page `page`, in viewport points.
    QPointF at(int page, std::size_t l, std::size_t k) const {
        const auto lines = view->document()->textLines(page);
        const PdfRect& box = lines.at(l).at(k).box;
        const PdfPoint p = view->convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, page);
        return {p.x, p.y};
    }
    std::size_t lineLength(int page, std::size_t l) const { return view->document()->textLines(page).at(l).size(); }

    void send(QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
        clock += type == QEvent::MouseButtonPress ? 1000 : 10;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, view->viewport()->mapToGlobal(position), button, buttons, {});
        event.setTimestamp(clock);
        QApplication::sendEvent(view->viewport(), &event);
    }
    // Drags over line `l` of the page shown, from its first to its last character.
    void selectLine(std::size_t l, int page = 0) {
        const auto last = lineLength(page, l) - 1;
        send(QEvent::MouseButtonPress, at(page, l, 0), Qt::LeftButton);
        send(QEvent::MouseMove, at(page, l, last / 2), Qt::LeftButton);
        send(QEvent::MouseMove, at(page, l, last), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at(page, l, last), Qt::NoButton);
        processQtEvents();
    }
};

// What the clipboard holds: its formats and its text.
struct ClipboardContents {
    QStringList formats;
    QString text;
};
inline ClipboardContents clipboardContents() {
    const auto* data = QApplication::clipboard()->mimeData();
    if (!data) return {};
    return {data->formats(), data->text()};
}

class AnnotationViewsTest : public ReaderStoreTest {
protected:
    void SetUp() override {
        ReaderStoreTest::SetUp();
        setInterfaceLanguage(InterfaceLanguage::japanese);
        engine.emplace(api, AnnotationCacheStore(folder() / "annotations"));
    }
    void TearDown() override {
        settleSyncs();
        ReaderStoreTest::TearDown();
    }

    // Three pages of text lines ("Cherry blossoms fall", …); see tests/data/reader.
    Book textBook() {
        StoredBookSpec spec;
        spec.sourcePDF = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "reader/highlight-lines.pdf";
        spec.uploadPages = false;
        spec.process = false;
        return api.fetchBook(books.store(spec).id);
    }

    std::shared_ptr<NativeReaderStore> openTextStore(std::optional<Book> book = std::nullopt) {
        auto s = services();
        s.annotationEngine = &*engine;
        auto store = NativeReaderStore::create(book ? *book : textBook(), 1, std::nullopt, SearchScope::all,
                                               ReaderDisplayMode::single, ReaderFitMode::fitPage, s);
        open(*store);
        opened.push_back(store);
        return store;
    }

    // Runs the main actor and Qt until the syncs started so far have answered.
    void settleSyncs() {
        for (const auto& store : opened) {
            auto& model = store->userAnnotations();
            runUntil(actor, [&] {
                processQtEvents();
                // The stored annotations arrive from a worker, then the first sync starts.
                return !model.isLoading() && model.syncState().state != ReaderAnnotationsModel::SyncState::Case::syncing;
            });
        }
        processQtEvents();
        actor.runUntilIdle();
    }
    // The actor's tasks, then Qt's events.
    void run() {
        actor.runUntilIdle();
        processQtEvents();
        actor.runUntilIdle();
    }

    // The book's annotations as another device sees them after a sync.
    BookAnnotationCache onTheBackend(const std::string& bookId) {
        TemporaryDirectory other;
        AnnotationSyncEngine reader(api, AnnotationCacheStore(other.path()));
        return reader.sync(bookId, std::nullopt, AnnotationSyncEngine::kPageLimit);
    }

    std::optional<AnnotationSyncEngine> engine;
    std::vector<std::shared_ptr<NativeReaderStore>> opened;
};

} // namespace tomelet::testing
