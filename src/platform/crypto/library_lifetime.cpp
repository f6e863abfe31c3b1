#include "platform/crypto/library_lifetime.h"

#include <openssl/crypto.h>

namespace tomelet::crypto {

void keepOpenSSLUntilProcessEnd() noexcept {
    // Only the first initialisation decides whether OpenSSL registers its
    // clean-up with atexit.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace tomelet::crypto
