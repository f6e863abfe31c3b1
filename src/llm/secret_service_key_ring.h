// The key ring of the desktop session (Secret Service over D-Bus). Without a
// running Secret Service every call fails with SecretStoreError.unavailable;
// nothing falls back to a plain file.
#pragma once

#include "llm/key_ring.h"
#include "platform/secrets/secret_store.h"

namespace tomelet::llm {

class SecretServiceKeyRing final : public KeyRing {
public:
    SecretServiceKeyRing();
    std::optional<std::string> load(const std::string& service, const std::string& account) override;
    void save(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;

private:
    SecretStore store_;
};

} // namespace tomelet::llm
