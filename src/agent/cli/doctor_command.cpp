#include "agent/cli/agent_cli.h"
#include "agent/cli/output.h"
#include "agent/cli/records.h"
#include "backend/authentication_mode.h"
#include "library/tomelet_content_repository.h"
#include "llm/codex_executable.h"
#include "model/codex_app_server_error.h"
#include "platform/core/info_dictionary.h"

#include <climits>
#include <unistd.h>

namespace tomelet::TomeletAgentCLI {

namespace {

// The running program's file, as the kernel knows it.
std::optional<std::string> executablePath() {
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

} // namespace

int doctorCommand(const Invocation&, CommandServices& services) {
    DoctorResult result;
    result.localBooks = static_cast<std::int64_t>(services.library.books().size());
    // Only a list the backend itself answered counts: a stored copy served
    // in its place says nothing about whether the backend can be reached.
    try {
        auto [books, fromStoredCopy] = services.repository().fetchBooks(services.stop);
        result.remoteReachable = !fromStoredCopy;
    } catch (...) {
        result.remoteReachable = false;
    }
    auto codex = llm::CodexExecutable::current();
    result.executable = executablePath().value_or(services.programArgument);
    try {
        result.bundleIdentifier = InfoDictionary::shared()->string("CFBundleIdentifier");
    } catch (...) {
        result.bundleIdentifier.reset();
    }
    result.authenticationMode = authenticationModeName(resolveAuthenticationMode());
    if (codex) {
        result.codexExecutable = codex->url.string();
        result.codexVersion = codex->version;
    } else {
        result.codexIssue = CodexAppServerError::executableNotFound().description();
    }
    printJSON(result.toJSON());
    return kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
