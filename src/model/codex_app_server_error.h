// CodexAppServerError: the error of every operation of the Codex app-server
// client, with its Japanese descriptions.
#pragma once

#include "platform/core/error.h"

#include <cstdint>
#include <string>

namespace tomelet {

class CodexAppServerError : public Error {
public:
    // In case order: the order gives each case its numeric code.
    enum class Case {
        processExited = 0,
        rpc,
        requestTimedOut,
        executableNotFound,
        malformedResponse,
        turnTimedOut,
        signInTimedOut,
        signInRequired,
    };
    static constexpr const char* kDomain = "Tomelet.CodexAppServerError";

    static CodexAppServerError processExited(std::int32_t status);
    static CodexAppServerError rpc(std::string message);
    static CodexAppServerError requestTimedOut(std::string method);
    static CodexAppServerError executableNotFound() { return CodexAppServerError(Case::executableNotFound); }
    static CodexAppServerError malformedResponse() { return CodexAppServerError(Case::malformedResponse); }
    static CodexAppServerError turnTimedOut() { return CodexAppServerError(Case::turnTimedOut); }
    static CodexAppServerError signInTimedOut() { return CodexAppServerError(Case::signInTimedOut); }
    static CodexAppServerError signInRequired() { return CodexAppServerError(Case::signInRequired); }

    Case errorCase() const noexcept { return case_; }
    // The exit status (processExited).
    std::int32_t exitStatus() const noexcept { return exitStatus_; }
    // The server's message (rpc) or the method that timed out (requestTimedOut).
    const std::string& text() const noexcept { return text_; }
    const std::string& errorDescription() const noexcept { return description(); }
    // The case with its values, for logs: processExited(1).
    std::string caseDescription() const;
    // Whether a request that failed this way is worth another attempt: a
    // process that ended, a request that timed out, or a server message
    // naming a passing failure.
    bool isTransient() const;

    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    explicit CodexAppServerError(Case c, std::int32_t exitStatus = 0, std::string text = {});
    Case case_;
    std::int32_t exitStatus_;
    std::string text_;
};

const char* caseName(CodexAppServerError::Case c) noexcept;

} // namespace tomelet
