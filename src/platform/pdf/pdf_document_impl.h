// The poppler state behind a pdf::Document, shared by the files that render
// and read its pages. Private to this folder.
#pragma once

#include "platform/pdf/pdf_document.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <string>

namespace tomelet::pdf {

struct Document::Impl {
    std::string bytes; // kept alive for documents read from memory
    std::unique_ptr<poppler::document> document;
    int pageCount = 0;

    std::unique_ptr<poppler::page> page(int index) const {
        if (index < 0 || index >= pageCount) return nullptr;
        return std::unique_ptr<poppler::page>(document->create_page(index));
    }
};

// Draws one empty page, once per process, before any document opens: see
// poppler_first_drawing.cpp.
void drawFirstPageAlone();

} // namespace tomelet::pdf
