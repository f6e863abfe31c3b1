// The key ring: saves, loads and deletes one secret by service and account
// through the desktop's Secret Service. Never falls back to a plain file.
#pragma once

#include "platform/core/error.h"

#include <optional>
#include <string>

namespace tomelet {

// A failure of the key ring. `unavailable` means no Secret Service answers on
// the session bus (or it is locked and can't be unlocked); callers that can
// live without persistence keep the secret in memory instead.
class SecretStoreError : public Error {
public:
    enum class Kind { unavailable = 1, failed = 2 };
    static constexpr const char* kDomain = "Tomelet.SecretStoreError";
    SecretStoreError(Kind kind, std::string detail);
    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Kind kind_;
    std::string detail_;
};

// Thread-safe: each call is one synchronous round trip to the Secret Service.
class SecretStore {
public:
    // `label` is what the key ring shows next to the stored items.
    explicit SecretStore(std::string label = "Tomelet");

    // Replaces any secret stored for (service, account).
    void save(const std::string& service, const std::string& account, const std::string& secret) const;
    // The stored secret, or nothing when none is stored.
    std::optional<std::string> load(const std::string& service, const std::string& account) const;
    // Removes the secret; removing a missing one is not an error.
    void remove(const std::string& service, const std::string& account) const;

private:
    std::string label_;
};

} // namespace tomelet
