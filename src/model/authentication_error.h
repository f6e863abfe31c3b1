// AuthenticationError: the sign-in layer's error, with its Japanese descriptions.
#pragma once

#include "platform/core/error.h"

namespace tomelet {

class AuthenticationError : public Error {
public:
    // In case order: the order gives each case its numeric code.
    enum class Case { missingFirebaseConfiguration = 0, signInRequired, missingIDToken };
    static constexpr const char* kDomain = "Tomelet.AuthenticationError";

    explicit AuthenticationError(Case c);
    static AuthenticationError missingFirebaseConfiguration() { return AuthenticationError(Case::missingFirebaseConfiguration); }
    static AuthenticationError signInRequired() { return AuthenticationError(Case::signInRequired); }
    static AuthenticationError missingIDToken() { return AuthenticationError(Case::missingIDToken); }

    Case errorCase() const noexcept { return case_; }
    const std::string& errorDescription() const noexcept { return description(); }

    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Case case_;
};

const char* caseName(AuthenticationError::Case c) noexcept;

} // namespace tomelet
