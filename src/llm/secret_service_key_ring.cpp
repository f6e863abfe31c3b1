/*
 * Passes each call of the key ring interface unchanged to one secret store created under the name
 * "Tomelet", so what the store returns or throws reaches the caller as it is.
 */
#include "llm/secret_service_key_ring.h"

namespace tomelet::llm {

SecretServiceKeyRing::SecretServiceKeyRing() : store_("Tomelet") {}

std::optional<std::string> SecretServiceKeyRing::load(const std::string& service, const std::string& account) {
    return store_.load(service, account);
}

void SecretServiceKeyRing::save(const std::string& service, const std::string& account, const std::string& secret) {
    store_.save(service, account, secret);
}

void SecretServiceKeyRing::remove(const std::string& service, const std::string& account) {
    store_.remove(service, account);
}

} // namespace tomelet::llm
