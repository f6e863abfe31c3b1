/*
 * Runs a development backend as a child process and lets tests steer it over HTTP. The constructor
 * spawns the program and learns its port from the first line it prints; after that, inspection,
 * faults, holds and settings go through the `/_control/` endpoints, most of them by way of
 * `control`. The test fixture keeps one such process for a whole suite, so state left in it passes
 * from test to test unless `SetUp` clears it. Around each test the fixture also points TMPDIR at a
 * fresh folder, unless the test already changed it, and `TearDown` looks there for leftover work
 * files.
 */
#include "dev_backend_fixture.h"

#include <chrono>
#include <thread>

#include <httplib.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace tomelet::testing {

namespace {

// Percent-encodes a string so that it fits in one path segment: `a/b` becomes `a%2Fb`, since `/`
// is 0x2F and its two halves index `digits` at 2 and 15.
std::string encodeSegment(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, because a UTF-8 byte of 0x80 or more could otherwise be negative and index
    // before the start of `digits`.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

} // namespace

DevBackendProcess::DevBackendProcess(Options options) {
    std::string program = binaryPath("tomelet-dev-backend").string();
    std::vector<std::string> args = {program, "--data", (data_ / "backend").string(), "--port", "0", "--enable-control",
                                     "--resumable-threshold", std::to_string(options.resumableThreshold),
                                     "--exit-on-stdin-eof"};
    if (options.requireSignIn) args.push_back("--require-sign-in");
    if (!options.apiKey.empty()) {
        args.push_back("--api-key");
        args.push_back(options.apiKey);
    }
    // These pointers lead into the strings of `args`, so `args` must not change between here and
    // the spawn. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFDs[2], inputFDs[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child, which gets only the
    // two copies made by dup2. If it inherited the write end of its own standard input, it would
    // never see end of file there.
    if (pipe2(pipeFDs, O_CLOEXEC) != 0 || pipe2(inputFDs, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, inputFDs[0], STDIN_FILENO);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end closed, a child that dies before printing ends the read loop
    // below instead of blocking it for ever.
    close(pipeFDs[1]);
    close(inputFDs[0]);
    // Our end of its standard input stays open (close-on-exec) for as long as
    // this process lives.
    stdinFD_ = inputFDs[1];
    if (rc != 0) {
        close(pipeFDs[0]);
        throw std::runtime_error("cannot start " + program);
    }
    std::string line;
    char c;
    while (read(pipeFDs[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(pipeFDs[0]);
    // The port is whatever follows the last colon, so a line ending in `:40123` gives 40123. A
    // child that exits silently leaves the line empty and ends in the exception.
    auto colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("the development backend did not start: " + line);
    port_ = std::stoi(line.substr(colon + 1));
}

DevBackendProcess::~DevBackendProcess() {
    // Its standard input closed first: the child ends on that by itself. The
    // signal alone was seen lost in a thread sanitizer's build, which defers
    // a handler to the next call it intercepts in the thread the signal came
    // to, and the wait below then lasted for ever.
    if (stdinFD_ >= 0) close(stdinFD_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting reaps the child and makes sure it has ended before the members, `data_` with its
        // files among them, are destroyed.
        waitpid(pid_, &status, 0);
    }
}

std::string DevBackendProcess::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {
// Control answers can carry a whole stored object; a loaded machine or an
// instrumented backend takes longer than the HTTP client's 5 s default.
httplib::Client controlClient(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_write_timeout(std::chrono::seconds(120));
    return client;
}
} // namespace

// Sends one control request; a method other than GET or DELETE goes out as a POST with the body. A
// 404 to a GET and an empty answer both give null, while other statuses from 300 up throw.
nlohmann::json DevBackendProcess::control(const std::string& method, const std::string& path,
                                          const std::string& body) const {
    httplib::Client client = controlClient(port_);
    httplib::Result result = method == "GET"      ? client.Get(path.c_str())
                             : method == "DELETE" ? client.Delete(path.c_str())
                                                  : client.Post(path.c_str(), body, "application/json");
    if (!result) throw std::runtime_error("control request failed: " + path);
    if (result->status == 404 && method == "GET") return nullptr;
    if (result->status >= 300) throw std::runtime_error("control request refused: " + path + " " + result->body);
    if (result->body.empty()) return nullptr;
    // Parsing without exceptions marks bad input as discarded, and such a body is handed back as a
    // JSON string.
    auto parsed = nlohmann::json::parse(result->body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(result->body) : parsed;
}

nlohmann::json DevBackendProcess::log() const { return control("GET", "/_control/log"); }

// Keeps the log's order. `rfind` from position 0 can match only at the start, so it serves as a
// prefix test.
std::vector<nlohmann::json> DevBackendProcess::logFor(const std::string& method, const std::string& pathPrefix) const {
    std::vector<nlohmann::json> out;
    for (const auto& entry : log())
        if (entry["method"] == method && entry["path"].get<std::string>().rfind(pathPrefix, 0) == 0) out.push_back(entry);
    return out;
}

void DevBackendProcess::clearLog() const { control("DELETE", "/_control/log"); }
void DevBackendProcess::addFault(const nlohmann::json& fault) const { control("POST", "/_control/faults", fault.dump()); }
void DevBackendProcess::clearFaults() const { control("DELETE", "/_control/faults"); }

// Returns the id that `waitUntilHeld` and `release` take.
long long DevBackendProcess::hold(const nlohmann::json& match) const {
    return control("POST", "/_control/holds", match.dump()).at("id").get<long long>();
}

// Polls until the hold has caught at least `count` requests. After 20 seconds it gives false
// rather than throwing, so the caller has to check the result.
bool DevBackendProcess::waitUntilHeld(long long hold, int count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& h : control("GET", "/_control/holds"))
            if (h.at("id").get<long long>() == hold && h.at("caught").get<int>() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void DevBackendProcess::release(long long hold) const {
    control("POST", "/_control/holds/" + std::to_string(hold) + "/release");
}

void DevBackendProcess::clearHolds() const { control("DELETE", "/_control/holds"); }

void DevBackendProcess::setResumableThreshold(long long bytes) const {
    control("POST", "/_control/settings", nlohmann::json{{"resumableThreshold", bytes}}.dump());
}

nlohmann::json DevBackendProcess::uploadTarget(const std::string& key, bool resumable) const {
    return control("POST", "/_control/upload-targets", nlohmann::json{{"key", key}, {"resumable", resumable}}.dump());
}

// Bypasses `control` so that the stored bytes come back as they are, even when they happen to be
// JSON.
std::optional<std::string> DevBackendProcess::object(const std::string& key) const {
    httplib::Client client = controlClient(port_);
    const std::string path = "/_control/objects/" + encodeSegment(key);
    auto result = client.Get(path.c_str());
    // A failed request is not an absent object.
    if (!result) throw std::runtime_error("control request failed: " + path);
    if (result->status != 200) return std::nullopt;
    return result->body;
}

std::unique_ptr<DevBackendProcess> DevBackendTest::backend_;

std::optional<std::string> DevBackendTest::suiteTemporary_;

namespace {
// An unset variable gives nullopt, which stays distinct from one set to an empty string.
std::optional<std::string> temporaryVariable() {
    const char* value = std::getenv("TMPDIR");
    return value ? std::optional<std::string>(value) : std::nullopt;
}
} // namespace

void DevBackendTest::SetUpTestSuite() {
    // Recorded before the suite's tests run, as the value `SetUp` compares against to tell whether
    // a test set TMPDIR itself.
    suiteTemporary_ = temporaryVariable();
    if (!backend_) backend_ = std::make_unique<DevBackendProcess>();
}

void DevBackendTest::TearDownTestSuite() { backend_.reset(); }

void DevBackendTest::SetUp() {
    backend_->clearHolds();
    backend_->clearFaults();
    backend_->clearLog();
    if (temporaryVariable() != suiteTemporary_) {
        // The test chose a temporary folder of its own (and checks it).
        checkedFolder_ = std::filesystem::temp_directory_path();
        return;
    }
    temporary_ = std::make_unique<TemporaryDirectory>();
    // Changes only this process: the backend was spawned earlier and keeps the environment it was
    // given then.
    temporaryVariable_ = std::make_unique<ScopedEnvironment>("TMPDIR", temporary_->path().string());
    checkedFolder_ = temporary_->path();
}

void DevBackendTest::TearDown() {
    for (const auto& entry : std::filesystem::directory_iterator(checkedFolder_)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("tomelet-download-") || name.starts_with("Tomelet-pages-"))
            ADD_FAILURE() << "left behind in the temporary folder: " << name;
    }
    // The override goes before the folder it names. It must not outlast the test, or the next
    // `SetUp` would take it for a folder that test had chosen. Both pointers are null when `SetUp`
    // returned early, and resetting them then does nothing.
    temporaryVariable_.reset();
    temporary_.reset();
}

} // namespace tomelet::testing
