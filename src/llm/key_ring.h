// Where API keys are kept: the desktop key ring (Secret Service) in the
// application, an in-memory ring in tests. Keys are never written in the
// clear anywhere else and never logged.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tomelet::llm {

// One secret per (service, account). Implementations are thread-safe and
// throw tomelet::Error kinds on failure.
class KeyRing {
public:
    virtual ~KeyRing() = default;
    virtual std::optional<std::string> load(const std::string& service, const std::string& account) = 0;
    // Replaces whatever is stored.
    virtual void save(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // Removing a missing secret is not an error.
    virtual void remove(const std::string& service, const std::string& account) = 0;

    // The user's Secret Service; tests may replace it.
    static std::shared_ptr<KeyRing> system();
    static void setSystem(std::shared_ptr<KeyRing> ring);
};

class MemoryKeyRing final : public KeyRing {
public:
    std::optional<std::string> load(const std::string& service, const std::string& account) override;
    void save(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

} // namespace tomelet::llm
