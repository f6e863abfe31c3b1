/*
 * Runs the built program in a closed-off home and checks the form of what it prints. The
 * constructor lays out the folders and builds the child's environment from nothing, copying over
 * just a few variables of the test process; setEnvironment may change that map until run hands it
 * to the child with the command line. The result's streams then go to the expect functions, which
 * record test failures instead of throwing, so a test carries on after a malformed stream.
 */
#include "agent_cli.h"

#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;

namespace tomelet::testing {

std::string closedPortURL() {
    // Bind a port and close it again: nothing listens there afterwards.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into
    // `address`, in network byte order.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // Stays in use when socket, bind or getsockname fails, so a URL is returned in any case.
    int port = 9;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

AgentCLI::AgentCLI(std::optional<std::string> apiURL) {
    for (const char* folder : {"data", "config", "cache", "state", "runtime"}) {
        fs::create_directories(home_.path() / "xdg" / folder);
    }
    // The XDG rules want the runtime folder open to its owner alone (mode 0700), whatever the
    // umask gave it.
    fs::permissions(home_.path() / "xdg" / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const auto xdg = [&](const char* folder) { return (home_.path() / "xdg" / folder).string(); };
    const char* path = std::getenv("PATH");
    // Read once, here: a TMPDIR the test sets after making the driver doesn't reach the child
    // except through setEnvironment.
    const char* tmp = std::getenv("TMPDIR");
    environment_ = {
        {"HOME", home_.path().string()},
        {"XDG_DATA_HOME", xdg("data")},
        {"XDG_CONFIG_HOME", xdg("config")},
        {"XDG_CACHE_HOME", xdg("cache")},
        {"XDG_STATE_HOME", xdg("state")},
        {"XDG_RUNTIME_DIR", xdg("runtime")},
        {"LC_ALL", "C.UTF-8"},
        {"LANG", "C.UTF-8"},
        {"PATH", path ? path : "/usr/bin:/bin"},
        {"TOMELET_API_URL", apiURL ? *apiURL : closedPortURL()},
        {"TOMELET_AUTH_MODE", "disabled"},
    };
    if (tmp) environment_["TMPDIR"] = tmp;
    // A sanitizer build's child reads its suppressions and exit code from these.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) environment_[name] = value;
}

fs::path AgentCLI::applicationSupport() const { return home_.path() / "xdg" / "data" / "Tomelet"; }
fs::path AgentCLI::doclingRoot() const { return applicationSupport() / "OfflineBooks" / "DoclingDocument"; }
fs::path AgentCLI::activityLogPath() const {
    return applicationSupport() / "OfflineBooks" / "ActivityLog" / "events.ndjson";
}

// An empty string and nullopt differ: the first leaves the variable set but empty, the second
// takes it out of the map.
void AgentCLI::setEnvironment(const std::string& name, std::optional<std::string> value) {
    if (value) {
        environment_[name] = *value;
    } else {
        environment_.erase(name);
    }
}

std::vector<std::string> AgentCLI::commandLine(const std::vector<std::string>& arguments) const {
    // A program set by the test wins over the built one. run({"list"}) gives the program,
    // "--agent-cli", "list".
    std::vector<std::string> all{program_ ? program_->string() : binaryPath("tomelet").string(), "--agent-cli"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

AgentCLIResult AgentCLI::run(const std::vector<std::string>& arguments) const {
    process::Options options;
    options.arguments = commandLine(arguments);
    options.environment = environment_;
    // A relative path among the arguments is therefore resolved against the temporary home, not
    // the folder the tests were started in.
    options.workingDirectory = home_.path();
    auto result = process::run(options, {}, {}, timeout_);
    return {result.standardOutput, result.standardError, result.status.code, result.status.signal};
}

nlohmann::json expectOneJSONDocument(const std::string& standardOutput) {
    // Checked apart from the parse, which accepts a document without a final line feed.
    if (standardOutput.empty() || standardOutput.back() != '\n') {
        ADD_FAILURE() << "standard output doesn't end with a line feed: " << standardOutput;
        return nullptr;
    }
    try {
        // parse throws on anything but white space after the document, so "{}\n{}\n" fails here,
        // while one document spread over several lines passes.
        return nlohmann::json::parse(standardOutput);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "standard output isn't one JSON document (" << e.what() << "): " << standardOutput;
        return nullptr;
    }
}

std::vector<nlohmann::json> expectJSONLines(const std::string& standardOutput) {
    std::vector<nlohmann::json> out;
    // No output means no lines, which is not a failure.
    if (standardOutput.empty()) return out;
    // Recorded without returning, so the lines are still parsed and handed back.
    if (standardOutput.back() != '\n') ADD_FAILURE() << "the last line has no line feed";
    std::istringstream in(standardOutput);
    std::string line;
    // An empty line in the middle is handed to parse too and fails there. A line that fails is
    // left out of the result, so later indexes shift.
    while (std::getline(in, line)) {
        try {
            out.push_back(nlohmann::json::parse(line));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a JSON line (" << e.what() << "): " << line;
        }
    }
    return out;
}

void expectDiagnosticLines(const std::string& standardError) {
    std::istringstream in(standardError);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 can match only at the start, so this tests the prefix; an empty
        // line gives npos and fails.
        EXPECT_EQ(line.rfind("tomelet: ", 0), 0u) << "standard error line without the prefix: " << line;
    }
}

} // namespace tomelet::testing
