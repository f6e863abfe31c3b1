// The development language model as a real child process for integration
// tests: one per test suite on a port of its own, speaking the Ollama API,
// with its request log. The suite fixture points the AI settings of the test
// process at it (TOMELET_LLM_PROVIDER, TOMELET_OLLAMA_BASE_URL,
// TOMELET_OLLAMA_MODEL) for each test.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <memory>
#include <string>

namespace tomelet::testing {

class DevModelProcess {
public:
    static constexpr const char* kModel = "tomelet-dev-vision";

    // Starts the program (answers delayed by `delayMilliseconds`) and waits
    // for it to print its port; throws on failure.
    explicit DevModelProcess(int delayMilliseconds = 0);
    ~DevModelProcess();
    DevModelProcess(const DevModelProcess&) = delete;
    DevModelProcess& operator=(const DevModelProcess&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // Every request since the start or the last clearLog(): method, path,
    // the rule that answered (null when none) and the status.
    nlohmann::json log() const;
    void clearLog() const;
    // The rule's next `count` answers are faulty (schema-valid, failing the
    // application's checks); each shows "fault": true in the log.
    void setFault(const std::string& rule, int count) const;
    void clearFaults() const;

private:
    pid_t pid_ = -1;
    int stdinFD_ = -1;
    int port_ = 0;
};

// A test suite sharing one development model, selected as the Ollama model
// of the AI settings while each test runs.
class DevModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    static DevModelProcess& model() { return *model_; }

private:
    static std::unique_ptr<DevModelProcess> model_;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

} // namespace tomelet::testing
