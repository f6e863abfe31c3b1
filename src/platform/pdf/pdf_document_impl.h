// The poppler state behind a pdf::Document, shared by the files that render
// and read its pages. Private to this folder.
#pragma once

#include "platform/pdf/pdf_document.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QPDF;

namespace tomelet::pdf {

// The file's links, read through qpdf (see pdf_links.cpp).
class LinkReader;
// The pixels the pages' images declare (see pdf_declared_images.cpp).
class DeclaredImageReader;

struct Document::Impl {
    Impl();
    ~Impl();
    // The page each bookmark leads to, in the order of a depth-first walk
    // of the outline (-1 for one that leads nowhere); empty when qpdf can't
    // read the file. Takes `linksMutex`.
    std::vector<int> outlinePages();
    // The outline read by qpdf to `maximumDepth` levels when it goes deeper
    // (poppler reads it whole, a level of recursion a level); nothing when
    // it doesn't or qpdf can't read the file. Takes `linksMutex`.
    std::optional<std::vector<OutlineItem>> outlineCutAtDepth(int maximumDepth);
    std::string bytes; // kept alive for documents read from memory
    std::filesystem::path path; // documents read from a file
    std::string password;
    std::mutex linksMutex;
    std::unique_ptr<LinkReader> links; // made on the first ask
    bool linksTried = false;
    LinkReader* linkReader(); // with `linksMutex` held; null when qpdf can't read the file
    std::mutex imagesMutex;
    // Shared: its type is complete only in pdf_declared_images.cpp.
    std::shared_ptr<DeclaredImageReader> images; // made on the first render
    bool imagesTried = false;
    std::optional<double> declaredImagePixels(int index);
    // Whether the images of page `index` declare more than
    // kMaximumDeclaredImagePixels together: such a page is not drawn.
    bool declaresTooManyImagePixels(int index);
    std::unique_ptr<poppler::document> document;
    int pageCount = 0;

    std::unique_ptr<poppler::page> page(int index) const {
        if (index < 0 || index >= pageCount) return nullptr;
        return std::unique_ptr<poppler::page>(document->create_page(index));
    }
};

// Has qpdf read the same file (or bytes) with the same password, its
// warnings silenced; throws qpdf's exception when it can't.
void readWithQpdf(QPDF& pdf, const Document::Impl& impl);

// Draws one empty page, once per process, before any document opens: see
// poppler_first_drawing.cpp.
void drawFirstPageAlone();

} // namespace tomelet::pdf
