// TomeletError: the application's error that several subsystems raise and
// branch on, with its fixed Japanese descriptions.
#pragma once

#include "platform/core/error.h"

#include <cstdint>
#include <string>

namespace tomelet {

class TomeletError : public Error {
public:
    // In case order: the order gives each case its numeric code.
    enum class Case {
        http = 0,
        renderFailed,
        localDoclingFailed,
        pageLayoutIncomplete,
        invalidResponse,
        invalidPDF,
        searchablePDFGenerationFailed,
        invalidDoclingDocument,
        localDoclingRuntimeUnavailable,
        invalidBookStructure,
        invalidBookMetadata,
        invalidFigureDescriptions,
        invalidBookExport,
        previousStructureReused,
        documentConflict,
    };
    static constexpr const char* kDomain = "Tomelet.TomeletError";

    static TomeletError http(std::int64_t status, std::string body);
    static TomeletError renderFailed(std::int64_t pageNumber);
    static TomeletError localDoclingFailed(std::string message);
    static TomeletError pageLayoutIncomplete(std::int64_t failedPages);
    static TomeletError invalidResponse() { return TomeletError(Case::invalidResponse); }
    static TomeletError invalidPDF() { return TomeletError(Case::invalidPDF); }
    // Why an invalidPDF was refused, as its number: one the reader can act
    // on gets a text of its own.
    enum class PDFRefusal : std::int64_t { unreadable = 0, passwordRequired = 1, noPages = 2 };
    static TomeletError invalidPDF(PDFRefusal refusal) {
        return TomeletError(Case::invalidPDF, static_cast<std::int64_t>(refusal));
    }
    PDFRefusal pdfRefusal() const noexcept {
        return case_ == Case::invalidPDF ? static_cast<PDFRefusal>(number_) : PDFRefusal::unreadable;
    }
    static TomeletError searchablePDFGenerationFailed() { return TomeletError(Case::searchablePDFGenerationFailed); }
    static TomeletError invalidDoclingDocument() { return TomeletError(Case::invalidDoclingDocument); }
    static TomeletError localDoclingRuntimeUnavailable() { return TomeletError(Case::localDoclingRuntimeUnavailable); }
    static TomeletError invalidBookStructure() { return TomeletError(Case::invalidBookStructure); }
    static TomeletError invalidBookMetadata() { return TomeletError(Case::invalidBookMetadata); }
    static TomeletError invalidFigureDescriptions() { return TomeletError(Case::invalidFigureDescriptions); }
    static TomeletError invalidBookExport() { return TomeletError(Case::invalidBookExport); }
    static TomeletError previousStructureReused() { return TomeletError(Case::previousStructureReused); }
    static TomeletError documentConflict() { return TomeletError(Case::documentConflict); }

    Case errorCase() const noexcept { return case_; }
    // Payloads: the HTTP status (http), the page number (renderFailed), the
    // failed-page count (pageLayoutIncomplete) or the refusal (invalidPDF).
    std::int64_t number() const noexcept { return number_; }
    // The reply body (http) or the Docling run's report (localDoclingFailed).
    const std::string& text() const noexcept { return text_; }
    // The localized description.
    const std::string& errorDescription() const noexcept { return description(); }

    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    explicit TomeletError(Case c, std::int64_t number = 0, std::string text = {});
    Case case_;
    std::int64_t number_;
    std::string text_;
};

} // namespace tomelet
