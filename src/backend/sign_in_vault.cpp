/*
 * Stores the sign-in as JSON text in the key ring and switches to a memory vault once the key ring
 * reports itself unavailable. Each operation asks usesMemory first, and a failure of that kind
 * sets the flag and carries on in memory within the same call. Other key ring errors go to the
 * caller. The flag is never reset, so the switch lasts as long as the object.
 */
#include "backend/sign_in_vault.h"
#include "platform/core/bounded_json.h"

#include <nlohmann/json.hpp>

namespace tomelet {

namespace {

constexpr const char* kService = "app.tomelet.sign-in";

bool isUnavailable(const SecretStoreError& e) { return e.kind() == SecretStoreError::Kind::unavailable; }

} // namespace

std::string encodeStoredSignIn(const StoredSignIn& s) {
    return nlohmann::json{{"uid", s.uid}, {"email", s.email}, {"refreshToken", s.refreshToken}}.dump();
}

std::optional<StoredSignIn> decodeStoredSignIn(std::string_view text) {
    const auto j = parseBoundedJSON(text);
    if (!j.is_object()) return std::nullopt;
    auto field = [&](const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    StoredSignIn s{field("uid"), field("email"), field("refreshToken")};
    if (s.uid.empty() || s.refreshToken.empty()) return std::nullopt;
    return s;
}

std::optional<StoredSignIn> MemorySignInVault::load(const std::string& account) {
    std::lock_guard lock(mutex_);
    // There is one slot, so saving for a second account replaces the first, and a load for the
    // first then finds nothing.
    if (value_ && value_->first == account) return value_->second;
    return std::nullopt;
}

void MemorySignInVault::save(const std::string& account, const StoredSignIn& signIn) {
    std::lock_guard lock(mutex_);
    value_ = std::pair{account, signIn};
}

void MemorySignInVault::remove(const std::string& account) {
    std::lock_guard lock(mutex_);
    if (value_ && value_->first == account) value_.reset();
}

KeyRingSignInVault::KeyRingSignInVault(SecretStore store) : store_(std::move(store)) {}

bool KeyRingSignInVault::usesMemory() const {
    // The lock covers only the flag; key ring calls run without it.
    std::lock_guard lock(mutex_);
    return memoryOnly_;
}

bool KeyRingSignInVault::keyRingUsable() { return !usesMemory(); }

void KeyRingSignInVault::giveUpKeyRing() {
    std::lock_guard lock(mutex_);
    memoryOnly_ = true;
}

std::optional<StoredSignIn> KeyRingSignInVault::load(const std::string& account) {
    if (keyRingUsable()) {
        try {
            auto text = store_.load(kService, account);
            // A missing or unreadable item ends the search here; memory is consulted only after
            // the fallback.
            return text ? decodeStoredSignIn(*text) : std::nullopt;
        } catch (const SecretStoreError& e) {
            if (!isUnavailable(e)) throw;
            giveUpKeyRing();
        }
    }
    return memory_.load(account);
}

void KeyRingSignInVault::save(const std::string& account, const StoredSignIn& signIn) {
    if (keyRingUsable()) {
        try {
            store_.save(kService, account, encodeStoredSignIn(signIn));
            // Returning here keeps the token out of memory_ while the key ring works.
            return;
        } catch (const SecretStoreError& e) {
            if (!isUnavailable(e)) throw;
            giveUpKeyRing();
        }
    }
    memory_.save(account, signIn);
}

void KeyRingSignInVault::remove(const std::string& account) {
    // Memory is cleared first, so its copy is gone even if the key ring call throws.
    memory_.remove(account);
    if (!keyRingUsable()) return;
    try {
        store_.remove(kService, account);
    } catch (const SecretStoreError& e) {
        if (!isUnavailable(e)) throw;
        giveUpKeyRing();
    }
}

} // namespace tomelet
