/*
 * Gives app-server failures their user text, their case name and a verdict on whether they may
 * pass. One case value drives every switch; the exit status matters to processExited alone, and
 * the text holds the message for rpc or the method name for requestTimedOut. The factories fill in
 * just the value their case uses.
 */
#include "model/codex_app_server_error.h"

#include "model/error_case_text.h"
#include "model/platform_texts.h"
#include "model/transient_error_text.h"
#include "platform/core/localization.h"

namespace tomelet {

namespace {

std::string describe(CodexAppServerError::Case c, std::int32_t status, const std::string& text) {
    using C = CodexAppServerError::Case;
    // There is no default, so compilers can warn when a new enumerator lacks a text; the return
    // after the switch covers values outside the enumeration.
    switch (c) {
    case C::processExited:
        return localizedFormat("Codex app-serverが終了しました（status %lld）。", {static_cast<std::int64_t>(status)});
    // The message is shown as received, without localisation or prefix, so an empty message gives
    // an empty description.
    case C::rpc: return text;
    case C::requestTimedOut: return localizedFormat("Codex app-serverが %@ に時間内に応答しませんでした。", {text});
    case C::executableNotFound: return localized(platformTexts::codexExecutableNotFound);
    case C::malformedResponse: return localized("Codex app-serverから不正な応答が返りました。");
    case C::turnTimedOut: return localized("Codex app-serverの応答が時間内に完了しませんでした。もう一度お試しください。");
    case C::signInTimedOut: return localized("OpenAIへのサインインを確認できませんでした。もう一度お試しください。");
    case C::signInRequired: return localized(platformTexts::codexSignInRequired);
    }
    return {};
}

} // namespace

const char* caseName(CodexAppServerError::Case c) noexcept {
    using C = CodexAppServerError::Case;
    switch (c) {
    case C::processExited: return "processExited";
    case C::rpc: return "rpc";
    case C::requestTimedOut: return "requestTimedOut";
    case C::executableNotFound: return "executableNotFound";
    case C::malformedResponse: return "malformedResponse";
    case C::turnTimedOut: return "turnTimedOut";
    case C::signInTimedOut: return "signInTimedOut";
    case C::signInRequired: return "signInRequired";
    }
    return "";
}

// describe() reads text while the base is initialised, before the member's move takes it. The
// enumerator's value is also the numeric code, so renumbering the cases changes the codes.
CodexAppServerError::CodexAppServerError(Case c, std::int32_t exitStatus, std::string text)
    : Error("CodexAppServerError", kDomain, static_cast<std::int64_t>(c), describe(c, exitStatus, text)),
      case_(c),
      exitStatus_(exitStatus),
      text_(std::move(text)) {}

CodexAppServerError CodexAppServerError::processExited(std::int32_t status) {
    return CodexAppServerError(Case::processExited, status);
}
CodexAppServerError CodexAppServerError::rpc(std::string message) {
    return CodexAppServerError(Case::rpc, 0, std::move(message));
}
CodexAppServerError CodexAppServerError::requestTimedOut(std::string method) {
    return CodexAppServerError(Case::requestTimedOut, 0, std::move(method));
}

// Cases with a payload add it to the name: exit status 1 goes to caseText as "1". A new case with
// a payload would fall to default and show its name alone.
std::string CodexAppServerError::caseDescription() const {
    switch (case_) {
    case Case::processExited: return caseText(caseName(case_), {std::to_string(exitStatus_)});
    case Case::rpc:
    case Case::requestTimedOut: return caseText(caseName(case_), {quotedText(text_)});
    default: return caseName(case_);
    }
}

// Not every timeout is transient: an unanswered request is, but a turn or a sign-in that ran out
// of time isn't. For rpc the message text decides.
bool CodexAppServerError::isTransient() const {
    switch (case_) {
    case Case::processExited:
    case Case::requestTimedOut: return true;
    case Case::rpc: return transientErrorMessageMatches(text_);
    default: return false;
    }
}

std::shared_ptr<const Error> CodexAppServerError::clone() const { return std::make_shared<CodexAppServerError>(*this); }
void CodexAppServerError::rethrow() const { throw *this; }

} // namespace tomelet
