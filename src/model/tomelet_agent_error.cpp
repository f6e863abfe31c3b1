/*
 * Builds agent errors whose message is fixed at construction. Each named factory hands its case
 * and payload to the private constructor, which has describe turn them into one sentence for the
 * base class and then keeps the payload for callers that need the parts. The case value also
 * serves as the numeric code, and caseName and isUsageError answer from the case alone. A new case
 * therefore needs an entry in both describe and caseName, and a decision in isUsageError.
 */
#include "model/tomelet_agent_error.h"

namespace tomelet {

namespace {

// The separator goes before each part but the first, so a single part comes back unchanged and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string describe(TomeletAgentError::Case c, const std::string& text, const std::vector<std::string>& candidates) {
    using C = TomeletAgentError::Case;
    switch (c) {
    case C::invalidArguments: return text;
    case C::invalidDocument: return "Invalid DoclingDocument: " + text;
    case C::invalidPageRange: return "Invalid page range: " + text;
    case C::bookNotFound: return "Book not found: " + text;
    // Selector "rust" with candidates "Rust [a]" and "Rust [b]" reads "Book selector is ambiguous
    // (rust): Rust [a], Rust [b]".
    case C::ambiguousBook: return "Book selector is ambiguous (" + text + "): " + joined(candidates, ", ");
    case C::figureNotFound: return "Figure not found: " + text;
    case C::localArtifactMissing: return text + " is not cached. Download the book in Tomelet first.";
    case C::polishedExportMissing:
        return "The polished " + text +
               " export is missing or outdated. Markdown remains available through the canonical DoclingDocument; "
               "generate HTML from 文書構成 > Export when HTML is required.";
    }
    // Reached only by a value outside the enum; without a default label, a compiler that checks
    // enum switches can report a forgotten case.
    return text;
}

} // namespace

const char* caseName(TomeletAgentError::Case c) noexcept {
    using C = TomeletAgentError::Case;
    switch (c) {
    case C::invalidArguments: return "invalidArguments";
    case C::invalidDocument: return "invalidDocument";
    case C::invalidPageRange: return "invalidPageRange";
    case C::bookNotFound: return "bookNotFound";
    case C::ambiguousBook: return "ambiguousBook";
    case C::figureNotFound: return "figureNotFound";
    case C::localArtifactMissing: return "localArtifactMissing";
    case C::polishedExportMissing: return "polishedExportMissing";
    }
    return "";
}

// The base class is initialized before the members, so describe reads text and candidates while
// they are still whole; the moves into text_ and candidates_ come after.
TomeletAgentError::TomeletAgentError(Case c, std::string text, std::vector<std::string> candidates)
    : Error("TomeletAgentError", kDomain, static_cast<std::int64_t>(c), describe(c, text, candidates)),
      case_(c),
      text_(std::move(text)),
      candidates_(std::move(candidates)) {}

TomeletAgentError TomeletAgentError::invalidArguments(std::string message) {
    return TomeletAgentError(Case::invalidArguments, std::move(message));
}
TomeletAgentError TomeletAgentError::invalidDocument(std::string detail) {
    return TomeletAgentError(Case::invalidDocument, std::move(detail));
}
TomeletAgentError TomeletAgentError::invalidPageRange(std::string detail) {
    return TomeletAgentError(Case::invalidPageRange, std::move(detail));
}
TomeletAgentError TomeletAgentError::bookNotFound(std::string selector) {
    return TomeletAgentError(Case::bookNotFound, std::move(selector));
}
TomeletAgentError TomeletAgentError::ambiguousBook(std::string selector, std::vector<std::string> candidates) {
    return TomeletAgentError(Case::ambiguousBook, std::move(selector), std::move(candidates));
}
TomeletAgentError TomeletAgentError::figureNotFound(std::string figureId) {
    return TomeletAgentError(Case::figureNotFound, std::move(figureId));
}
TomeletAgentError TomeletAgentError::localArtifactMissing(std::string artifact) {
    return TomeletAgentError(Case::localArtifactMissing, std::move(artifact));
}
TomeletAgentError TomeletAgentError::polishedExportMissing(std::string format) {
    return TomeletAgentError(Case::polishedExportMissing, std::move(format));
}

bool TomeletAgentError::isUsageError() const noexcept {
    switch (case_) {
    case Case::invalidArguments:
    case Case::invalidPageRange:
    case Case::bookNotFound:
    case Case::ambiguousBook:
    case Case::figureNotFound: return true;
    // invalidDocument, localArtifactMissing and polishedExportMissing land here, as would a new
    // case not listed above.
    default: return false;
    }
}

std::shared_ptr<const Error> TomeletAgentError::clone() const { return std::make_shared<TomeletAgentError>(*this); }
// Throws a copy as TomeletAgentError, so a handler for that type catches it even when the call
// came through an Error reference.
void TomeletAgentError::rethrow() const { throw *this; }

} // namespace tomelet
