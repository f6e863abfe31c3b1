// What the editing sheet tests share: a PDF written in the test whose page
// has a crop box unlike its media box (and one turned by 90 degrees) with a
// black square at a known place, and a wait on the manual main actor that
// also lets Qt lay out.
#pragma once

#include "dev_backend_fixture.h"
#include "model/normalized_rect.h"
#include "platform/core/main_actor.h"
#include "platform/pdf/pdf_document.h"
#include "qt_test_application.h"
#include "run_until.h"
#include "tiny_pdf.h"
#include "ui/editing/editing_page.h"

#include <memory>

namespace tomelet::testing {

// Media box 400 × 600, crop box from (50, 50) to (350, 550); a black square
// of 100 points whose lower-left corner is at (150, 300) in page space. As a
// fraction of the media box: x 0.375, y 0.5, width 0.25, height 1/6.
inline std::shared_ptr<pdf::Document> squarePdf() {
    TinyPdfPage upright;
    upright.mediaBox = "0 0 400 600";
    upright.cropBox = "50 50 350 550";
    upright.content = "0 0 0 rg 150 300 100 100 re f";
    TinyPdfPage turned = upright;
    turned.rotate = 90;
    return pdf::Document::openBytes(tinyPdf({upright, turned}));
}

inline const NormalizedRect kSquare{0.375, 0.5, 0.25, 100.0 / 600.0};

// Requests of `method` whose path holds `fragment`.
inline int requestsContaining(const DevBackendProcess& backend, const std::string& method, const std::string& fragment) {
    int count = 0;
    for (const auto& entry : backend.log()) {
        const std::string path = entry.value("path", std::string());
        if (entry.value("method", std::string()) == method && path.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

template <class P>
bool waitFor(ManualMainActor& actor, P done) {
    return runUntil(actor, [&] {
        processQtEvents();
        return done();
    });
}

} // namespace tomelet::testing
