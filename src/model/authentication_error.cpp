/*
 * Builds sign-in errors from a case alone: the constructor takes the numeric code from the enum
 * and the localized text from `describe`.
 */
#include "model/authentication_error.h"

#include "platform/core/localization.h"

namespace tomelet {

namespace {

std::string describe(AuthenticationError::Case c) {
    switch (c) {
    case AuthenticationError::Case::missingFirebaseConfiguration: return localized("現在、ログイン機能を利用できません。");
    case AuthenticationError::Case::signInRequired: return localized("Tomeletへのログインが必要です。");
    case AuthenticationError::Case::missingIDToken:
        return localized("ログインの有効期限が切れました。もう一度ログインしてください。");
    }
    return {};
}

} // namespace

// Gives the case's untranslated identifier, which unlike the description doesn't vary with
// language. The pointer refers to a string literal, so it stays valid and must not be freed; an
// unlisted value gives "".
const char* caseName(AuthenticationError::Case c) noexcept {
    switch (c) {
    case AuthenticationError::Case::missingFirebaseConfiguration: return "missingFirebaseConfiguration";
    case AuthenticationError::Case::signInRequired: return "signInRequired";
    case AuthenticationError::Case::missingIDToken: return "missingIDToken";
    }
    return "";
}

AuthenticationError::AuthenticationError(Case c)
    : Error("AuthenticationError", kDomain, static_cast<std::int64_t>(c), describe(c)), case_(c) {}

// Copies the full derived object, so the case survives behind the base pointer.
std::shared_ptr<const Error> AuthenticationError::clone() const { return std::make_shared<AuthenticationError>(*this); }
void AuthenticationError::rethrow() const { throw *this; }

} // namespace tomelet
