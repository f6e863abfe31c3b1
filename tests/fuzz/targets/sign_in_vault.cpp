#include "backend/sign_in_vault.h"
#include "fuzz_target.h"

#include <string>

// The sign-in the key ring hands back, whoever wrote it: a text that reads
// names a user and a refresh token, and written back it reads as itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto signIn = decodeStoredSignIn(fuzz::bytes(data, size));
    if (!signIn) return 0;
    if (signIn->uid.empty() || signIn->refreshToken.empty()) __builtin_trap();
    if (decodeStoredSignIn(encodeStoredSignIn(*signIn)) != signIn) __builtin_trap();
    return 0;
}
