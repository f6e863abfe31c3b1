/*
 * Turns the service's message code into an error that has a localized text and can be tested for
 * the end of a session. The constructor cuts the message to its base code once, and both the text
 * lookup and endsSession work on that short form.
 */
#include "backend/identity_service_error.h"

#include "platform/core/localization.h"

#include <array>
#include <string_view>

namespace tomelet {

namespace {

// The code is the message up to the first blank or colon ("WEAK_PASSWORD : …").
std::string baseCode(const std::string& message) {
    auto end = message.find_first_of(" :");
    // Without a blank or colon, end is npos and substr keeps the whole message.
    return message.substr(0, end);
}

std::string describe(const std::string& code) {
    // These three share one text, so the user isn't told which of the two entries was wrong.
    if (code == "EMAIL_NOT_FOUND" || code == "INVALID_PASSWORD" || code == "INVALID_LOGIN_CREDENTIALS")
        return localized("メールアドレスまたはパスワードが正しくありません。");
    if (code == "EMAIL_EXISTS") return localized("このメールアドレスはすでに登録されています。");
    if (code == "WEAK_PASSWORD") return localized("パスワードは6文字以上にしてください。");
    if (code == "INVALID_EMAIL" || code == "MISSING_EMAIL") return localized("メールアドレスの形式が正しくありません。");
    if (code == "MISSING_PASSWORD") return localized("パスワードを入力してください。");
    if (code == "TOO_MANY_ATTEMPTS_TRY_LATER")
        return localized("試行回数が多すぎます。しばらくしてから、もう一度お試しください。");
    if (code == "USER_DISABLED") return localized("このアカウントは無効になっています。");
    return localized("認証サーバーが要求を受け付けませんでした。");
}

} // namespace

IdentityServiceError::IdentityServiceError(std::string code, long status)
    : Error("IdentityServiceError", kDomain, status, describe(baseCode(code))),
      serviceCode_(baseCode(code)),
      status_(status) {}

bool IdentityServiceError::endsSession() const {
    static constexpr std::array<std::string_view, 6> codes = {"TOKEN_EXPIRED", "INVALID_REFRESH_TOKEN", "USER_NOT_FOUND",
                                                              "USER_DISABLED", "INVALID_ID_TOKEN", "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"};
    // Exact comparison works because serviceCode_ was already cut to its base code.
    for (auto c : codes)
        if (serviceCode_ == c) return true;
    return false;
}

// Copies the full type, so a stored clone can later be rethrown and caught as
// IdentityServiceError.
std::shared_ptr<const Error> IdentityServiceError::clone() const { return std::make_shared<IdentityServiceError>(*this); }
void IdentityServiceError::rethrow() const { throw *this; }

} // namespace tomelet
