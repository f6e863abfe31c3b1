/*
 * Keeps the process-wide key ring behind one mutex and implements the in-memory ring, whose map
 * has a mutex of its own. The system ring is created on first request unless one was set before.
 */
#include "llm/key_ring.h"

#include "llm/secret_service_key_ring.h"

namespace tomelet::llm {

namespace {
std::mutex systemMutex;
// Hands out a reference to the shared slot, so callers must hold systemMutex while they use it.
std::shared_ptr<KeyRing>& systemRing() {
    static std::shared_ptr<KeyRing> ring;
    return ring;
}
} // namespace

std::shared_ptr<KeyRing> KeyRing::system() {
    std::lock_guard lock(systemMutex);
    auto& ring = systemRing();
    // Setting a null ring therefore makes the next call build a new Secret Service ring.
    if (!ring) ring = std::make_shared<SecretServiceKeyRing>();
    return ring;
}

void KeyRing::setSystem(std::shared_ptr<KeyRing> ring) {
    std::lock_guard lock(systemMutex);
    systemRing() = std::move(ring);
}

std::optional<std::string> MemoryKeyRing::load(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find({service, account});
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
}

void MemoryKeyRing::save(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mutex_);
    secrets_[{service, account}] = secret;
}

void MemoryKeyRing::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    secrets_.erase({service, account});
}

} // namespace tomelet::llm
