/*
 * Holds a PDF either as shared bytes or as a path, and opens a separate document from whichever it
 * has. The factories choose the alternative once, and the accessors and openDocument() branch on
 * it.
 */
#include "reader/reader_page_mark.h"

#include "reader/reader_pdf_document.h"

namespace tomelet {

ReaderPDFTextSource ReaderPDFTextSource::data(std::string bytes) {
    return data(std::make_shared<const std::string>(std::move(bytes)));
}

ReaderPDFTextSource ReaderPDFTextSource::data(std::shared_ptr<const std::string> bytes) {
    // A null pointer becomes an empty string, which lets openDocument() dereference the bytes
    // without a check.
    if (!bytes) bytes = std::make_shared<const std::string>();
    return ReaderPDFTextSource(Data{std::move(bytes)});
}

ReaderPDFTextSource ReaderPDFTextSource::file(std::filesystem::path path) {
    return ReaderPDFTextSource(File{std::move(path)});
}

std::shared_ptr<const std::string> ReaderPDFTextSource::bytes() const {
    if (const auto* d = std::get_if<Data>(&value_)) return d->bytes;
    return nullptr;
}

std::filesystem::path ReaderPDFTextSource::path() const {
    if (const auto* f = std::get_if<File>(&value_)) return f->path;
    return {};
}

std::shared_ptr<ReaderPDFDocument> ReaderPDFTextSource::openDocument() const {
    try {
        if (const auto* d = std::get_if<Data>(&value_)) return ReaderPDFDocument::openBytes(*d->bytes);
        // With Data ruled out above, File is the alternative left for std::get.
        return ReaderPDFDocument::open(std::get<File>(value_).path);
    } catch (const Error&) {
        return nullptr;
    }
}

} // namespace tomelet
