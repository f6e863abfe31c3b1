/*
 * Starts a model program as a child process, learns its port from the first line it prints, and
 * then steers it over HTTP through "/_control/" paths. Two pipes tie the processes together: one
 * carries that line back, the other stays open as the child's standard input until the destructor.
 * The suite fixture keeps one such process for all its tests, so each test's setup clears the log
 * and faults before pointing the environment at it.
 */
#include "dev_model_fixture.h"

#include <httplib.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tomelet::testing {

DevModelProcess::DevModelProcess(int delayMilliseconds) {
    std::string program = binaryPath("tomelet-dev-model").string();
    std::vector<std::string> args = {program, "--port", "0", "--exit-on-stdin-eof"};
    if (delayMilliseconds > 0) {
        args.push_back("--delay-ms");
        args.push_back(std::to_string(delayMilliseconds));
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so `args` must not change from here until
    // the spawn. The null entry ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outputFDs[2], inputFDs[2];
    // Close-on-exec keeps the child from inheriting our end of its standard input, which would
    // hide the end of file from it. The dup2 actions below leave the flag off on descriptors 0 and
    // 1.
    if (pipe2(outputFDs, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(inputFDs, O_CLOEXEC) != 0) {
        close(outputFDs[0]);
        close(outputFDs[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFDs[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, inputFDs[0], STDIN_FILENO);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end gone, the read loop below meets end of file if the child
    // exits without printing a line, instead of blocking.
    close(outputFDs[1]);
    close(inputFDs[0]);
    // Our end of its standard input stays open for as long as this process
    // lives; the child exits when it closes.
    stdinFD_ = inputFDs[1];
    if (rc != 0) {
        pid_ = -1;
        close(outputFDs[0]);
        throw std::runtime_error("cannot start " + program);
    }
    std::string line;
    char c;
    while (read(outputFDs[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(outputFDs[0]);
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("the development model did not start: " + line);
    port_ = std::stoi(line.substr(colon + 1));
}

DevModelProcess::~DevModelProcess() {
    // Its standard input closed first: the child ends on that by itself. The
    // signal alone was seen lost in a thread sanitizer's build, which defers
    // a handler to the next call it intercepts in the thread the signal came
    // to, and the wait below then lasted for ever.
    if (stdinFD_ >= 0) close(stdinFD_);
    // The check matters because kill() with -1 would signal every process we may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string DevModelProcess::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json DevModelProcess::log() const {
    httplib::Client client("127.0.0.1", port_);
    auto result = client.Get("/_control/log");
    if (!result || result->status != 200) throw std::runtime_error("cannot read the development model's log");
    return nlohmann::json::parse(result->body);
}

void DevModelProcess::clearLog() const {
    httplib::Client client("127.0.0.1", port_);
    auto result = client.Delete("/_control/log");
    if (!result) throw std::runtime_error("cannot clear the development model's log");
}

void DevModelProcess::setFault(const std::string& rule, int count) const {
    httplib::Client client("127.0.0.1", port_);
    const nlohmann::json body{{"rule", rule}, {"count", count}};
    auto result = client.Post("/_control/faults", body.dump(), "application/json");
    if (!result || result->status != 204) throw std::runtime_error("cannot set a fault of the development model");
}

void DevModelProcess::clearFaults() const {
    httplib::Client client("127.0.0.1", port_);
    auto result = client.Delete("/_control/faults");
    if (!result) throw std::runtime_error("cannot clear the development model's faults");
}

std::unique_ptr<DevModelProcess> DevModelTest::model_;

void DevModelTest::SetUpTestSuite() {
    if (!model_) model_ = std::make_unique<DevModelProcess>();
}

void DevModelTest::TearDownTestSuite() { model_.reset(); }

void DevModelTest::SetUp() {
    model_->clearLog();
    model_->clearFaults();
    environment_.push_back(std::make_unique<ScopedEnvironment>("TOMELET_LLM_PROVIDER", "ollama"));
    environment_.push_back(std::make_unique<ScopedEnvironment>("TOMELET_OLLAMA_BASE_URL", model_->baseURL()));
    environment_.push_back(std::make_unique<ScopedEnvironment>("TOMELET_OLLAMA_MODEL", DevModelProcess::kModel));
}

// Undoes the settings newest first, an order that clear() on a vector doesn't promise.
void DevModelTest::TearDown() {
    while (!environment_.empty()) environment_.pop_back();
}

} // namespace tomelet::testing
