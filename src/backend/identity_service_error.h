// A refusal from the identity service's REST API (wrong password, e-mail in
// use, expired session, …), carrying the service's own message code.
#pragma once

#include "platform/core/error.h"

#include <string>

namespace tomelet {

class IdentityServiceError : public Error {
public:
    static constexpr const char* kDomain = "Tomelet.IdentityServiceError";
    // `code` is the service's message code ("EMAIL_NOT_FOUND"); `status` the HTTP status.
    IdentityServiceError(std::string code, long status);
    const std::string& serviceCode() const noexcept { return serviceCode_; }
    long status() const noexcept { return status_; }
    // The stored sign-in is no longer valid and the user must sign in again.
    bool endsSession() const;

    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    std::string serviceCode_;
    long status_;
};

} // namespace tomelet
