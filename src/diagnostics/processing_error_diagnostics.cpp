/*
 * Turns an Error into the redacted, length-limited fields that log entries carry. The constructor
 * copies type name, domain and code unchanged, while the free text from errorDetailText goes
 * through redaction and then truncation. errorDetailText tries the concrete error types in turn
 * and falls back to the error's own description. metadata() only flattens the stored fields into
 * log keys and redacts nothing itself.
 */
#include "diagnostics/processing_error_diagnostics.h"

#include "diagnostics/redaction.h"
#include "model/authentication_error.h"
#include "model/codex_app_server_error.h"
#include "model/error_case_text.h"
#include "model/llm_provider_error.h"
#include "model/tomelet_error.h"
#include "platform/core/text.h"

namespace tomelet {

namespace {

const char* tomeletCaseName(TomeletError::Case c) {
    using C = TomeletError::Case;
    // No default label, so a compiler that checks enum switches can point out a new case without a
    // name.
    switch (c) {
    case C::http: return "http";
    case C::renderFailed: return "renderFailed";
    case C::localDoclingFailed: return "localDoclingFailed";
    case C::pageLayoutIncomplete: return "pageLayoutIncomplete";
    case C::invalidResponse: return "invalidResponse";
    case C::invalidPDF: return "invalidPDF";
    case C::searchablePDFGenerationFailed: return "searchablePDFGenerationFailed";
    case C::invalidDoclingDocument: return "invalidDoclingDocument";
    case C::localDoclingRuntimeUnavailable: return "localDoclingRuntimeUnavailable";
    case C::invalidBookStructure: return "invalidBookStructure";
    case C::invalidBookMetadata: return "invalidBookMetadata";
    case C::invalidFigureDescriptions: return "invalidFigureDescriptions";
    case C::invalidBookExport: return "invalidBookExport";
    case C::previousStructureReused: return "previousStructureReused";
    case C::documentConflict: return "documentConflict";
    }
    return "";
}

std::string tomeletDetail(const TomeletError& e) {
    using C = TomeletError::Case;
    const char* name = tomeletCaseName(e.errorCase());
    switch (e.errorCase()) {
    case C::http:
        return caseText(name, {"status: " + std::to_string(e.number()), "body: " + quotedText(e.text())});
    case C::renderFailed: return caseText(name, {"page: " + std::to_string(e.number())});
    case C::localDoclingFailed: return caseText(name, {quotedText(e.text())});
    case C::pageLayoutIncomplete: return caseText(name, {"failedPages: " + std::to_string(e.number())});
    // Any other case shows its bare name, so a new case with values needs its own branch above for
    // them to appear.
    default: return name;
    }
}

} // namespace

std::string qualifiedErrorTypeName(const Error& error) { return qualifiedTypeName(error); }

// The first matching type wins. The text is still unredacted here: response bodies, URLs and paths
// appear as the error holds them, so a caller must redact it before logging.
std::string errorDetailText(const Error& error) {
    if (auto* e = errorAs<TomeletError>(error)) return tomeletDetail(*e);
    if (auto* e = errorAs<LLMProviderError>(error)) return e->caseDescription();
    if (auto* e = errorAs<CodexAppServerError>(error)) return e->caseDescription();
    if (auto* e = errorAs<AuthenticationError>(error)) return caseName(e->errorCase());
    if (auto* e = errorAs<URLError>(error)) {
        return caseText("URLError", {urlErrorName(e->urlCode()), "code: " + std::to_string(e->code()),
                                     "detail: " + quotedText(e->detail()), "url: " + quotedText(e->url())});
    }
    if (auto* e = errorAs<FileError>(error)) {
        return caseText("CocoaError", {"code: " + std::to_string(e->code()), "path: " + quotedText(e->path())});
    }
    if (auto* e = errorAs<PosixError>(error)) {
        return caseText("POSIXError", {e->symbol(), quotedText(e->description())});
    }
    if (errorAs<CancellationError>(error)) return "CancellationError()";
    return error.description();
}

// Redaction runs before the cut, since cutting first could leave half a sensitive value that no
// longer matches. The limits count graphemes, so no visible character is split, but the byte
// length can exceed the number.
ProcessingErrorDiagnostics::ProcessingErrorDiagnostics(const Error& error)
    : type(qualifiedErrorTypeName(error)),
      domain(error.domain()),
      code(error.code()),
      detail(text::graphemePrefix(redactSensitiveText(errorDetailText(error)), kDetailCharacters)) {
    if (const auto& u = error.underlying()) {
        // Goes one level deep: an underlying error of this one is not followed.
        std::string text = u->domain() + " " + std::to_string(u->code()) + ": " + u->description();
        underlying = text::graphemePrefix(redactSensitiveText(text), kUnderlyingCharacters);
    }
}

LogMetadata ProcessingErrorDiagnostics::metadata() const {
    LogMetadata m{{"errorType", type}, {"errorDomain", domain}, {"errorCode", std::to_string(code)}, {"error", detail}};
    // Without an underlying error the key is left out. logProcessingEvent copies these entries
    // over the caller's metadata, so they win on equal keys.
    if (underlying) m["underlyingError"] = *underlying;
    return m;
}

} // namespace tomelet
