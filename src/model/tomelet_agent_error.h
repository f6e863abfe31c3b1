// TomeletAgentError: the one error of the agent read model and the agent
// command line (the import queue stores raise its invalidArguments too).
// Its messages are English: agents and scripts read them.
#pragma once

#include "platform/core/error.h"

#include <string>
#include <vector>

namespace tomelet {

class TomeletAgentError : public Error {
public:
    // In case order: the order gives each case its numeric code.
    enum class Case {
        invalidArguments = 0,
        invalidDocument,
        invalidPageRange,
        bookNotFound,
        ambiguousBook,
        figureNotFound,
        localArtifactMissing,
        polishedExportMissing,
    };
    static constexpr const char* kDomain = "Tomelet.TomeletAgentError";

    static TomeletAgentError invalidArguments(std::string message);
    static TomeletAgentError invalidDocument(std::string detail);
    static TomeletAgentError invalidPageRange(std::string detail);
    static TomeletAgentError bookNotFound(std::string selector);
    // Each candidate reads "title [id]".
    static TomeletAgentError ambiguousBook(std::string selector, std::vector<std::string> candidates);
    static TomeletAgentError figureNotFound(std::string figureId);
    static TomeletAgentError localArtifactMissing(std::string artifact);
    static TomeletAgentError polishedExportMissing(std::string format);

    Case errorCase() const noexcept { return case_; }
    // The message, detail, selector, figure identifier, artefact or format.
    const std::string& text() const noexcept { return text_; }
    const std::vector<std::string>& candidates() const noexcept { return candidates_; }
    const std::string& errorDescription() const noexcept { return description(); }
    // Usage and selection errors: the command line's exit code 64.
    bool isUsageError() const noexcept;

    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    TomeletAgentError(Case c, std::string text, std::vector<std::string> candidates = {});
    Case case_;
    std::string text_;
    std::vector<std::string> candidates_;
};

const char* caseName(TomeletAgentError::Case c) noexcept;

} // namespace tomelet
