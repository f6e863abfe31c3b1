/*
 * Makes a coordinator and the page view it configures, and lets a child object of the view own a
 * share of the coordinator, so that the two live together.
 */
#include "ui/reader/reader_pdf_bridge.h"

#include "reader/reader_system_colors.h"

#include <QApplication>
#include <QStyleHints>

namespace tomelet {

namespace {
// Qt deletes children with their parent, so this share is released when the view is destroyed.
class CoordinatorHolder final : public QObject {
public:
    CoordinatorHolder(std::shared_ptr<ReaderPDFCoordinator> coordinator, QObject* parent)
        : QObject(parent), coordinator_(std::move(coordinator)) {}

private:
    std::shared_ptr<ReaderPDFCoordinator> coordinator_;
};
} // namespace

std::shared_ptr<ReaderPDFCoordinator> makeReaderPDFCoordinator(NativePDFView value, MainActor& actor) {
    // Without style hints, 400 milliseconds stands in.
    int interval = QGuiApplication::styleHints() ? QGuiApplication::styleHints()->mouseDoubleClickInterval() : 400;
    return ReaderPDFCoordinator::make(std::move(value), actor, std::chrono::milliseconds(interval));
}

ReaderPdfView* makeReaderPdfView(const std::shared_ptr<ReaderPDFCoordinator>& coordinator,
                                 std::shared_ptr<WorkerPool> workers, QWidget* parent) {
    auto* view = new ReaderPdfView(std::move(workers), parent);
    coordinator->attachView(*view);
    // The view keeps its coordinator alive; what the coordinator hands out
    // holds it weakly.
    new CoordinatorHolder(coordinator, view);
    return view;
}

ReaderRGB readerSelectionColor(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::Active, QPalette::Highlight);
    if (color.isValid()) {
        QColor rgb = color.toRgb();
        // The components are fractions from 0 to 1; alpha is dropped. A colour that fails either
        // validity check falls through to the blue below.
        if (rgb.isValid()) return {rgb.redF(), rgb.greenF(), rgb.blueF()};
    }
    return {kReaderSystemBlue.red, kReaderSystemBlue.green, kReaderSystemBlue.blue};
}

} // namespace tomelet
