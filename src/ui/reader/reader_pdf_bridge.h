// Making the reader's page view for a window: the widget, configured by the
// coordinator of the window's value, and the desktop's selection colour
// handed to the bridge as a plain value.
#pragma once

#include "reader/reader_pdf_coordinator.h"
#include "ui/reader/reader_pdf_view.h"

#include <memory>

namespace tomelet {

// The coordinator for `value`, with the desktop's double-click interval.
std::shared_ptr<ReaderPDFCoordinator> makeReaderPDFCoordinator(NativePDFView value, MainActor& actor);

// A new page view configured by `coordinator` (which it keeps alive).
ReaderPdfView* makeReaderPdfView(const std::shared_ptr<ReaderPDFCoordinator>& coordinator,
                                 std::shared_ptr<WorkerPool> workers = nullptr, QWidget* parent = nullptr);

// The palette's highlight colour of `widget` in sRGB; the system blue when
// it can't be read as one.
ReaderRGB readerSelectionColor(const QWidget& widget);

} // namespace tomelet
