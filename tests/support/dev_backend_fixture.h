// The development backend as a real child process for integration tests: one
// per test suite on a port of its own, with its request log, fault injection
// and signed upload targets reachable through its control endpoints.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::testing {

class DevBackendProcess {
public:
    struct Options {
        bool requireSignIn = false;
        long long resumableThreshold = 8 * 1024 * 1024;
        std::string apiKey{};
    };
    // Starts the program and waits for it to print its port; throws on failure.
    explicit DevBackendProcess(Options options);
    DevBackendProcess() : DevBackendProcess(Options{}) {}
    // Terminates the program and removes its data folder.
    ~DevBackendProcess();
    DevBackendProcess(const DevBackendProcess&) = delete;
    DevBackendProcess& operator=(const DevBackendProcess&) = delete;

    int port() const { return port_; }
    pid_t processId() const { return pid_; }
    // Where the program keeps its database, key and stored objects.
    std::filesystem::path dataFolder() const { return data_ / "backend"; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // Every request received since the start or the last clearLog(), in order.
    nlohmann::json log() const;
    // The log entries whose raw path starts with `prefix`.
    std::vector<nlohmann::json> logFor(const std::string& method, const std::string& pathPrefix) const;
    void clearLog() const;
    // {"path"|"pathPrefix"|"pathSuffix", "method", "header": {"name","prefix"},
    //  "count", "skip", "status", "body", "headers", "delayMilliseconds", "cutAfterBytes",
    //  "afterHandler": the status replaces the reply of a request carried out,
    //  "trickleMilliseconds": the reply's body goes out a byte at a time}
    void addFault(const nlohmann::json& fault) const;
    void clearFaults() const;
    // Parks the next `count` requests matching {"method", "path"|"pathPrefix"|
    // "pathSuffix", "count"} until release(); gives the hold's id.
    long long hold(const nlohmann::json& match) const;
    // Waits (up to 20 s) until `count` requests have been caught by the hold;
    // false when they haven't.
    bool waitUntilHeld(long long hold, int count = 1) const;
    void release(long long hold) const;
    // Releases and forgets every hold.
    void clearHolds() const;
    void setResumableThreshold(long long bytes) const;
    // A signed target for an object key, as the backend hands them out.
    nlohmann::json uploadTarget(const std::string& key, bool resumable) const;
    // The stored bytes of an object, or nothing when there is none.
    std::optional<std::string> object(const std::string& key) const;

private:
    nlohmann::json control(const std::string& method, const std::string& path, const std::string& body = {}) const;

    TemporaryDirectory data_;
    pid_t pid_ = -1;
    int stdinFD_ = -1;
    int port_ = 0;
};

// A test suite sharing one development backend. Each test gets a temporary
// folder of its own (TMPDIR, unless the test set one itself) and fails when a
// download or page manifest the client made is still in it at the end: those
// files hold a user's book.
class DevBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    static DevBackendProcess& backend() { return *backend_; }

private:
    static std::unique_ptr<DevBackendProcess> backend_;
    static std::optional<std::string> suiteTemporary_;  // TMPDIR before any test set its own
    std::unique_ptr<TemporaryDirectory> temporary_;
    std::unique_ptr<ScopedEnvironment> temporaryVariable_;
    std::filesystem::path checkedFolder_;
};

} // namespace tomelet::testing
