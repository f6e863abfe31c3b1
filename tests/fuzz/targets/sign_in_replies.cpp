#include "backend/identity_replies.h"
#include "fuzz_target.h"

// What the sign-in service answers, under every status a reply can have: the
// first byte picks the status, the rest is the body. A reply reads as a
// sign-in, a refresh or one of the service's errors, never as anything else;
// a sign-in it accepts has a user and both tokens.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    if (size == 0) return 0;
    constexpr long statuses[] = {200, 201, 204, 299, 300, 400, 401, 403, 404, 429, 500, 503};
    const long status = statuses[data[0] % std::size(statuses)];
    fuzz::acceptTypedErrors([&] {
        const auto reply = identityReplyObject(status, fuzz::bytes(data + 1, size - 1));
        if (!reply.is_object()) __builtin_trap();
        fuzz::acceptTypedErrors([&] {
            const auto signIn = decodeSignInReply(reply);
            if (signIn.uid.empty() || signIn.refreshToken.empty() || signIn.idToken.empty()) __builtin_trap();
        });
        fuzz::acceptTypedErrors([&] { decodeTokenRefreshReply(reply); });
    });
    return 0;
}
