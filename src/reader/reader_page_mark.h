// A coloured rectangle drawn over one PDF page (a spoken line, the ruler's
// band, a selected line on inverted pages), and the place a second copy of
// the shown PDF is read from.
#pragma once

#include "model/normalized_rect.h"
#include "reader/reader_rgb.h"

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace tomelet {

struct ReaderPageMark {
    enum class Kind { speech, ruler, selection };

    Kind kind = Kind::speech;
    // Zero-based index of the page as the view holds the document (the blank
    // back-cover page of the spread layout counts).
    int pageIndex = 0;
    // Fractions of the page, origin at its lower-left corner.
    NormalizedRect rect;
    ReaderRGB color;
    double opacity = 1;

    // All fields: a rebuilt list of marks is published, and a page redrawn,
    // only when it differs.
    friend bool operator==(const ReaderPageMark&, const ReaderPageMark&) = default;
};

class ReaderPDFDocument;

// Where an independent copy of the shown PDF comes from: the bytes the
// reader opened, or the file it opened straight from disk.
class ReaderPDFTextSource {
public:
    struct Data {
        // Shared, so handing the source around never copies a large PDF.
        std::shared_ptr<const std::string> bytes;
    };
    struct File {
        std::filesystem::path path;
    };

    static ReaderPDFTextSource data(std::string bytes);
    static ReaderPDFTextSource data(std::shared_ptr<const std::string> bytes);
    static ReaderPDFTextSource file(std::filesystem::path path);

    bool isData() const { return std::holds_alternative<Data>(value_); }
    bool isFile() const { return std::holds_alternative<File>(value_); }
    // The bytes of a `data` source (null for a file source).
    std::shared_ptr<const std::string> bytes() const;
    // The path of a `file` source (empty for a data source).
    std::filesystem::path path() const;

    // A new document that shares no state with the one on screen; null when
    // it can't be opened (a removed file, damaged bytes): each caller then
    // goes on without a second copy.
    std::shared_ptr<ReaderPDFDocument> openDocument() const;

private:
    explicit ReaderPDFTextSource(std::variant<Data, File> value) : value_(std::move(value)) {}
    std::variant<Data, File> value_;
};

} // namespace tomelet
