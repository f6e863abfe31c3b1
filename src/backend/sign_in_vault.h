// Where the signed-in user's refresh token lives between runs: the key ring,
// or only this process's memory when no Secret Service answers. Never a file.
#pragma once

#include "platform/secrets/secret_store.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

struct StoredSignIn {
    std::string uid;
    std::string email;
    std::string refreshToken;
    friend bool operator==(const StoredSignIn&, const StoredSignIn&) = default;
};

// The key ring item's text: {"uid":…,"email":…,"refreshToken":…}.
std::string encodeStoredSignIn(const StoredSignIn& signIn);
// The item read back: none unless it is a JSON object with a non-empty text
// "uid" and "refreshToken". An "email" that is absent or not text reads as
// "". Never throws: whatever another program left in the key ring only
// means no stored sign-in.
std::optional<StoredSignIn> decodeStoredSignIn(std::string_view text);

// Thread-safe.
class SignInVault {
public:
    virtual ~SignInVault() = default;
    virtual std::optional<StoredSignIn> load(const std::string& account) = 0;
    virtual void save(const std::string& account, const StoredSignIn& signIn) = 0;
    virtual void remove(const std::string& account) = 0;
};

// Memory only: lost when the process ends.
class MemorySignInVault final : public SignInVault {
public:
    std::optional<StoredSignIn> load(const std::string& account) override;
    void save(const std::string& account, const StoredSignIn& signIn) override;
    void remove(const std::string& account) override;

private:
    std::mutex mutex_;
    std::optional<std::pair<std::string, StoredSignIn>> value_;
};

// The key ring, falling back to memory for the rest of the run once the key
// ring turns out to be unavailable.
class KeyRingSignInVault final : public SignInVault {
public:
    explicit KeyRingSignInVault(SecretStore store = SecretStore());
    std::optional<StoredSignIn> load(const std::string& account) override;
    void save(const std::string& account, const StoredSignIn& signIn) override;
    void remove(const std::string& account) override;
    bool usesMemory() const;

private:
    bool keyRingUsable();
    void giveUpKeyRing();

    SecretStore store_;
    MemorySignInVault memory_;
    mutable std::mutex mutex_;
    bool memoryOnly_ = false;
};

} // namespace tomelet
