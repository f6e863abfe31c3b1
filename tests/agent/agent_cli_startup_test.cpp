// What a run of the command line loads, seen from outside: the loader's own
// account (LD_DEBUG=files), /proc/<pid>/maps of a command that keeps
// running, and an OpenMP probe preloaded into every process of the run.
#include "agent_cli.h"

#include "embeddings/docling_document_cache.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AgentCLI;

// The libraries no command of the command line itself may map: the window
// toolkit's, OpenGL's and the sound system's.
bool isWindowOrAudioLibrary(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    for (const char* prefix : {"libQt6Gui", "libQt6Widgets", "libQt6PrintSupport", "libQt6OpenGL", "libQt6Svg",
                               "libGL", "libEGL", "libOpenGL", "libpulse", "libasound", "libpcaudio", "libespeak"}) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

void storeBook(const AgentCLI& cli) {
    DoclingDocumentCache cache(cli.doclingRoot());
    const std::string document =
        R"({"schema_name":"DoclingDocument","name":"川の本","pages":{"1":{},"2":{}},)"
        R"("texts":[{"self_ref":"#/texts/0","label":"text","text":"川は海へ流れる","prov":[{"page_no":1}]}]})";
    const fs::path download = cli.home() / "download.json";
    files::writeFileAtomically(download, document);
    cache.store(download, {"river-book", "docling", "DoclingDocument", "1.0.0", "backend",
                           crypto::sha256Hex(document), "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"});
    fs::remove(download);
}

// One process's account from LD_DEBUG=files: how many program images it
// started (an exec starts another in the same process) and every shared
// library it mapped, at start or later.
struct LoaderAccount {
    int programStarts = 0;
    std::set<std::string> libraries;
};

// The account of the process that ran `program` (the loader writes one file
// per process id; children of the command have their own).
std::optional<LoaderAccount> loaderAccountOf(const fs::path& folder, const fs::path& program) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        LoaderAccount account;
        bool ranProgram = false;
        std::istringstream lines(files::readFile(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            if (auto at = line.find("initialize program: "); at != std::string::npos) {
                if (line.substr(at + 20) == program.string()) ranProgram = true;
            }
            if (line.find("transferring control: ") != std::string::npos) ++account.programStarts;
            if (auto at = line.find("file="); at != std::string::npos && (line.find("needed by") != std::string::npos ||
                                                                          line.find("dynamically loaded by") != std::string::npos)) {
                account.libraries.insert(line.substr(at + 5, line.find(' ', at) - at - 5));
            }
        }
        if (ranProgram) return account;
    }
    return std::nullopt;
}

TEST(AgentCLIStartup, EachCommandStartsOnceAndMapsNoWindowOrAudioLibrary) {
    AgentCLI cli;
    storeBook(cli);
    const std::vector<std::vector<std::string>> commands{
        {"help"},
        {"outline", "--book", "river-book"},
        {"search", "--query", "川", "--book", "river-book"},
        {"markdown", "--book", "river-book"},
        {"queue"},
        {"paths"},
        {"library", "--local-only"},
        {"doctor"},
        {"deliver", "--artifact", "docling", "--book", "river-book"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        testing::TemporaryDirectory loader;
        cli.setEnvironment("LD_DEBUG", "files");
        cli.setEnvironment("LD_DEBUG_OUTPUT", (loader / "ld").string());
        const auto result = cli.run(command);
        cli.setEnvironment("LD_DEBUG", std::nullopt);
        cli.setEnvironment("LD_DEBUG_OUTPUT", std::nullopt);
        // The loader's lines go to their own files, never into the streams.
        EXPECT_EQ(result.standardError.find("initialize program"), std::string::npos) << result.standardError;

        const auto account = loaderAccountOf(loader.path(), cli.commandLine({}).front());
        ASSERT_TRUE(account) << "no loader account of the program";
        EXPECT_EQ(account->programStarts, 1) << "the program was started again";
        EXPECT_GT(account->libraries.size(), 0u);
        for (const auto& library : account->libraries) EXPECT_FALSE(isWindowOrAudioLibrary(library)) << library;
    }
}

// A command that parses no document loads no C++ shared library: simdjson's
// shared library, which needs the C++ runtime's, comes only with the first
// parse. Sanitizer builds link the shared libraries their runtime expects.
TEST(AgentCLIStartup, ACommandThatParsesNoDocumentLoadsNoCxxSharedLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds link the C++ runtime's shared library";
#endif
    AgentCLI cli;
    storeBook(cli);
    struct Case {
        std::vector<std::string> command;
        bool parses;
    };
    const std::vector<Case> cases{
        {{"help"}, false},
        {{"paths"}, false},
        {{"queue"}, false},
        {{"outline", "--book", "river-book"}, true},  // the first read of the book builds its index
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front());
        testing::TemporaryDirectory loader;
        cli.setEnvironment("LD_DEBUG", "files");
        cli.setEnvironment("LD_DEBUG_OUTPUT", (loader / "ld").string());
        const auto result = cli.run(c.command);
        cli.setEnvironment("LD_DEBUG", std::nullopt);
        cli.setEnvironment("LD_DEBUG_OUTPUT", std::nullopt);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        const auto account = loaderAccountOf(loader.path(), cli.commandLine({}).front());
        ASSERT_TRUE(account) << "no loader account of the program";
        std::vector<std::string> cxx;
        for (const auto& library : account->libraries) {
            const auto name = fs::path(library).filename().string();
            if (name.starts_with("libstdc++") || name.starts_with("libsimdjson")) cxx.push_back(name);
        }
        if (c.parses) EXPECT_EQ(cxx.size(), 2u);  // loaded when the parse began, and it worked
        else EXPECT_EQ(cxx, std::vector<std::string>{});
    }
}

// Whether the running process maps any window or audio library, and which
// program it runs.
struct RunningImage {
    std::string program;
    std::vector<std::string> windowOrAudio;
    std::size_t libraries = 0;
};

RunningImage runningImage(pid_t pid) {
    RunningImage image;
    std::error_code ec;
    image.program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
    std::set<std::string> mapped;
    std::istringstream lines(files::readFile("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(lines, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") == std::string::npos) continue;
        mapped.insert(path);
    }
    image.libraries = mapped.size();
    for (const auto& path : mapped) {
        if (isWindowOrAudioLibrary(path)) image.windowOrAudio.push_back(path);
    }
    return image;
}

TEST(AgentCLIStartup, FollowingCommandsRunWithoutWindowOrAudioLibraries) {
    AgentCLI cli;
    for (const auto& command : std::vector<std::vector<std::string>>{{"logs", "--follow"}, {"queue", "--follow"}}) {
        SCOPED_TRACE(command.front());
        process::Options options;
        options.arguments = cli.commandLine(command);
        options.environment = cli.environment();
        options.standardInput = process::Redirect::discard;
        process::Subprocess child(options);
        // Both print at once (the log its own "command.started" entry, the
        // queue its snapshot): past that line the command is running.
        auto line = child.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30));
        ASSERT_TRUE(line) << child.readAll(process::Stream::standardError);
        const auto image = runningImage(child.pid());
        EXPECT_EQ(image.program, "tomelet");
        EXPECT_GT(image.libraries, 0u);
        EXPECT_EQ(image.windowOrAudio, std::vector<std::string>{});
        ::kill(child.pid(), SIGTERM);
        child.wait();
    }
}

// The lines the preloaded probe wrote, one per process of the run.
std::vector<std::string> probeLines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(AgentCLIStartup, OnlyTheBooksCommandsRunUnderTheRecognizersThreadLimit) {
    const fs::path probe = fs::path(TOMELET_BINARY_DIR) / "tests" / "bin" / "libtomelet-test-openmp-probe.so";
    ASSERT_TRUE(fs::exists(probe));
    struct Case {
        std::vector<std::string> command;
        std::optional<std::string> userLimit;
        std::string expected;  // the one process that ran the command
    };
    const std::vector<Case> cases{
        // The whole application runs the books commands, under a limit of
        // one, the user's own value (or none) put back for its children.
        {{"books", "regenerate", "--book", "no such book"}, std::nullopt, "tomelet-app limit=1 env=unset"},
        {{"books", "regenerate", "--book", "no such book"}, "", "tomelet-app limit=1 env="},
        {{"books", "reembed", "--book", "no such book"}, "junk", "tomelet-app limit=1 env=junk"},
        // A limit the user set already holds: nothing to change.
        {{"books", "regenerate", "--book", "no such book"}, "3", "tomelet-app limit=3 env=3"},
        // Every other command runs in the command line's own program, which
        // has no OpenMP runtime at all.
        {{"help"}, std::nullopt, "tomelet limit=none env=unset"},
        {{"outline", "--book", "no such book"}, std::nullopt, "tomelet limit=none env=unset"},
        {{"queue"}, "2", "tomelet limit=none env=2"},
        // A malformed invocation is reported by the command line itself.
        {{"books", "--limit"}, std::nullopt, "tomelet limit=none env=unset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front() + " " + (c.command.size() > 1 ? c.command[1] : "") + " with " +
                     (c.userLimit ? "[" + *c.userLimit + "]" : "no limit"));
        AgentCLI cli;
        const fs::path report = cli.home() / "probe.txt";
        cli.setEnvironment("LD_PRELOAD", probe.string());
        // Under AddressSanitizer the probe comes before its runtime; allowed.
        if (auto asan = cli.environment().find("ASAN_OPTIONS"); asan != cli.environment().end())
            cli.setEnvironment("ASAN_OPTIONS", asan->second + ":verify_asan_link_order=0");
        cli.setEnvironment("TOMELET_TEST_OPENMP_PROBE", report.string());
        cli.setEnvironment("OMP_THREAD_LIMIT", c.userLimit);
        const auto result = cli.run(c.command);
        EXPECT_EQ(probeLines(report), std::vector<std::string>{c.expected}) << result.standardError;
    }
}

} // namespace
} // namespace tomelet
