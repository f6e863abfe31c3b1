// The key ring of the desktop session (Secret Service over D-Bus). Without a
// running Secret Service every call fails with a clear error; nothing falls
// back to a plain file.
#pragma once

#include "llm/key_ring.h"

namespace tomelet::llm {

class SecretServiceKeyRing final : public KeyRing {
public:
    std::optional<std::string> load(const std::string& service, const std::string& account) override;
    void save(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;
};

} // namespace tomelet::llm
