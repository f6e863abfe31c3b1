// Trials run by hand, not by the suite (they take minutes): real device
// processes, child copies of this program, pushing to the development backend
// and killed with SIGKILL at random moments of their push, then started
// again. They count what a kill costs: acknowledged edits lost, and
// operations the server had accepted that went out again.
//
//   annotations_tests --gtest_also_run_disabled_tests --gtest_filter='AnnotationKillTrial.*'
//
// TOMELET_TRIAL_ROUNDS sets the rounds (30 and 10 by default).
#include "annotation_sync_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

extern char** environ;

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTrialChildVariable = "TOMELET_TEST_KILL_TRIAL_CHILD";

// "folder|base URL|book|edits|colour of h4"
std::vector<std::string> trialFields() { return testing::childArgumentFields(kTrialChildVariable); }

// The trial's i-th highlight, spread over 300 pages.
AnnotationHighlight trialHighlight(const std::string& book, int i, HighlightColor color) {
    return testing::highlightNow(book, "h" + std::to_string(i), color, i % 300 + 1);
}

// A device: queues the edits it hasn't queued yet (each acknowledged in a
// file once the call returned), then syncs until nothing is left.
TEST(AnnotationKillTrialChild, QueuesAndPushes) {
    auto f = trialFields();
    if (f.size() != 5) GTEST_SKIP() << "runs only as a child";
    const fs::path folder = f[0];
    const auto& book = f[2];
    const int edits = std::stoi(f[3]);
    auto api = testing::backendClient(f[1]);
    AnnotationSyncEngine engine(api, AnnotationCacheStore(folder / "device"));
    int queued = 0;
    std::ifstream(folder / "queued") >> queued;
    for (int i = queued; i < edits; ++i) {
        auto h = trialHighlight(book, i, i == 4 ? (f[4] == "blue" ? HighlightColor::blue : HighlightColor::pink)
                                                : HighlightColor::yellow);
        engine.upsertHighlight(book, h, testing::bodyOf(h));
        std::ofstream(folder / "queued.tmp") << i + 1;
        fs::rename(folder / "queued.tmp", folder / "queued");
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        try {
            if (engine.sync(book, std::nullopt).pending.empty()) return;
        } catch (const Error&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    FAIL() << "the queue never emptied";
}

// One of the processes of a shared folder ("folder|base URL|book|edits|role"):
// a writer ("w1", "w2") queues the edits "<role>-<n>" it hasn't queued yet,
// each acknowledged in "queued-<role>" once the call returned; the syncer
// ("s") syncs the book over and over until the writers are done (the file
// "writers-done") and nothing is left to send.
TEST(AnnotationKillTrialChild, WritesOrSyncs) {
    auto f = trialFields();
    if (f.size() != 5) GTEST_SKIP() << "runs only as a child";
    const fs::path folder = f[0];
    const auto& book = f[2];
    const auto& role = f[4];
    auto api = testing::backendClient(f[1]);
    AnnotationSyncEngine engine(api, AnnotationCacheStore(folder / "device"));
    if (role != "s") {
        int queued = 0;
        std::ifstream(folder / ("queued-" + role)) >> queued;
        for (int i = queued; i < std::stoi(f[3]); ++i) {
            auto h = trialHighlight(book, i, HighlightColor::yellow);
            h.id = role + "-" + std::to_string(i);
            // Killed after the edit returned but before its acknowledgement
            // was written, a writer finds the edit stored: made again, it
            // would be a second edit, sent as such.
            const auto stored = engine.cache(book).highlights;
            if (std::none_of(stored.begin(), stored.end(), [&](const auto& s) { return s.id == h.id; }))
                engine.upsertHighlight(book, h, testing::bodyOf(h));
            std::ofstream(folder / ("queued-" + role + ".tmp")) << i + 1;
            fs::rename(folder / ("queued-" + role + ".tmp"), folder / ("queued-" + role));
            std::this_thread::sleep_for(3ms);
        }
        return;
    }
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const bool last = fs::exists(folder / "writers-done");
        try {
            if (engine.sync(book, std::nullopt).pending.empty() && last) return;
        } catch (const Error&) {
        }
        std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the queue never emptied";
}

class AnnotationKillTrial : public testing::AnnotationSyncTest {
protected:
    void SetUp() override {
        if (std::getenv(kTrialChildVariable)) GTEST_SKIP() << "runs only as the parent";
        AnnotationSyncTest::SetUp();
    }
    static int rounds(int fallback) {
        const char* raw = std::getenv("TOMELET_TRIAL_ROUNDS");
        return raw ? std::atoi(raw) : fallback;
    }
    // Starts a device process; gives its pid.
    static pid_t startDevice(const std::string& arguments, const std::string& test = "QueuesAndPushes") {
        static const auto self = fs::read_symlink("/proc/self/exe").string();
        std::string variable = std::string(kTrialChildVariable) + "=" + arguments;
        std::string filter = "--gtest_filter=AnnotationKillTrialChild." + test;
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(variable.data());
        env.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static int exitOf(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Accepted PUTs per highlight of the book: how often each went out and
    // the server carried it out.
    std::map<std::string, int> acceptedPuts(const std::string& book) {
        std::map<std::string, int> out;
        for (const auto& id : acceptedInOrder(book)) ++out[id];
        return out;
    }
    std::vector<std::string> acceptedInOrder(const std::string& book) {
        std::vector<std::string> out;
        for (const auto& entry : backend().logFor("PUT", bookPath(book) + "/highlights/"))
            if (entry["status"] == 200) out.push_back(entry["path"].get<std::string>().substr(bookPath(book).size() + 12));
        return out;
    }
};

// Each round: a device queues 150 edits and pushes them, slowly (20 ms per
// request), and is killed at a random moment, started again until its queue
// is empty. Counted: acknowledged edits missing on the server, operations
// sent again, and among them those whose acceptance the device knew of
// before the kill (any accepted before the last request the server took:
// the device sends one at a time, so it had that one's answer). Only the
// request in flight at the kill may go out again.
TEST_F(AnnotationKillTrial, DISABLED_KillNineDuringThePush) {
    std::mt19937 random(20261219);
    int lost = 0, sentAgain = 0, knownSentAgain = 0, kills = 0, acknowledged = 0;
    for (int round = 0; round < rounds(30); ++round) {
        auto book = newBook();
        auto dir = folder / ("round-" + std::to_string(round));
        fs::create_directories(dir);
        backend().clearLog();
        backend().addFault({{"method", "PUT"}, {"pathPrefix", bookPath(book) + "/highlights/"}, {"delayMilliseconds", 20},
                            {"count", 100000}});
        const auto arguments = dir.string() + "|" + backend().baseURL() + "|" + book + "|150|pink";
        // At each kill: the operations the device knew the server had
        // accepted, and how often each had gone out by then.
        std::vector<std::pair<std::set<std::string>, std::map<std::string, int>>> atKills;
        for (int start = 0;; ++start) {
            auto pid = startDevice(arguments);
            if (start < 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 2500)(random)));
                ::kill(pid, SIGKILL);
                ++kills;
                exitOf(pid);
                auto accepted = acceptedInOrder(book);
                if (!accepted.empty()) accepted.pop_back();
                atKills.emplace_back(std::set<std::string>(accepted.begin(), accepted.end()), acceptedPuts(book));
                continue;
            }
            if (exitOf(pid) == 0) break;
        }
        backend().clearFaults();
        int queued = 0;
        std::ifstream(dir / "queued") >> queued;
        acknowledged += queued;
        auto server = api().annotations(book);
        lost += queued - static_cast<int>(server.highlights.size());
        auto puts = acceptedPuts(book);
        for (const auto& [id, n] : puts) sentAgain += n - 1;
        for (const auto& [known, counts] : atKills)
            for (const auto& id : known) knownSentAgain += puts[id] - counts.at(id);
        if (std::getenv("TOMELET_TRIAL_DETAIL")) {
            auto order = acceptedInOrder(book);
            for (const auto& [id, n] : puts)
                if (n > 1) {
                    std::cout << "  " << id << " at";
                    for (std::size_t i = 0; i < order.size(); ++i)
                        if (order[i] == id) std::cout << " " << i;
                    std::cout << std::endl;
                }
            for (const auto& [known, counts] : atKills) std::cout << "  a kill after " << known.size() + 1 << std::endl;
        }
        std::cout << "round " << round << ": " << queued << " acknowledged, " << server.highlights.size()
                  << " on the server" << std::endl;
    }
    std::cout << kills << " kills; " << acknowledged << " acknowledged edits, " << lost << " lost; " << sentAgain
              << " accepted operations sent again, " << knownSentAgain << " of them known as accepted before the kill"
              << std::endl;
    EXPECT_EQ(lost, 0);
    EXPECT_LE(sentAgain, kills);
    EXPECT_EQ(knownSentAgain, 0);
}

// Each round: device A queues 31 edits offline, h4 pink among them, and is
// killed in its push once the server has taken the request after h4 (A had
// h4's answer then, and may or may not have had h5's); device B recolours h4
// blue and syncs; A starts again and syncs. Counted: rounds where h4 ends
// pink (B's later edit undone).
TEST_F(AnnotationKillTrial, DISABLED_TwoDeviceRecolour) {
    int undone = 0, total = rounds(10);
    for (int round = 0; round < total; ++round) {
        auto book = newBook();
        auto dir = folder / ("recolour-" + std::to_string(round));
        fs::create_directories(dir);
        backend().clearLog();
        backend().addFault({{"method", "PUT"}, {"pathPrefix", bookPath(book) + "/highlights/"}, {"delayMilliseconds", 30},
                            {"count", 100000}});
        const auto arguments = dir.string() + "|" + backend().baseURL() + "|" + book + "|31|pink";
        auto pid = startDevice(arguments);
        while (!acceptedPuts(book).contains("h5")) std::this_thread::sleep_for(2ms);
        // A few more requests go out before the kill lands.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (round % 5)));
        ::kill(pid, SIGKILL);
        exitOf(pid);
        backend().clearFaults();

        auto b = engine(dir / "b");
        b->sync(book, std::nullopt);
        auto blue = trialHighlight(book, 4, HighlightColor::blue);
        b->upsertHighlight(book, blue, testing::bodyOf(blue));
        b->sync(book, std::nullopt);

        pid = startDevice(arguments);
        EXPECT_EQ(exitOf(pid), 0);
        auto server = api().annotations(book);
        auto h4 = std::find_if(server.highlights.begin(), server.highlights.end(), [](auto& h) { return h.id == "h4"; });
        bool pink = h4 != server.highlights.end() && h4->color == HighlightColor::pink;
        undone += pink;
        std::cout << "round " << round << ": h4 " << (pink ? "pink (B's recolour undone)" : "blue") << ", "
                  << server.highlights.size() << " highlights" << std::endl;
    }
    std::cout << undone << " of " << total << " rounds undid the other device's recolour" << std::endl;
    EXPECT_EQ(undone, 0);
}

// Each round: two writer processes queue 150 edits each into one folder
// while a syncer process pushes them (slowly, 10 ms per request); any of the
// three is killed at random moments and started again. Counted:
// acknowledged edits missing on the server, and accepted operations sent
// again; only the request in flight at a kill of the syncer may go out
// twice.
TEST_F(AnnotationKillTrial, DISABLED_TwoWritersAndASyncer) {
    std::mt19937 random(20261229);
    int lost = 0, sentAgain = 0, knownSentAgain = 0, kills = 0, syncerKills = 0, acknowledged = 0;
    const std::vector<std::string> roles{"w1", "w2", "s"};
    for (int round = 0; round < rounds(10); ++round) {
        auto book = newBook();
        auto dir = folder / ("shared-" + std::to_string(round));
        fs::create_directories(dir);
        backend().clearLog();
        backend().addFault({{"method", "PUT"}, {"pathPrefix", bookPath(book) + "/highlights/"}, {"delayMilliseconds", 10},
                            {"count", 100000}});
        auto base = dir.string() + "|" + backend().baseURL() + "|" + book + "|150|";
        std::map<std::string, pid_t> running;
        for (const auto& role : roles) running[role] = startDevice(base + role, "WritesOrSyncs");
        // At each kill of the syncer: the operations it knew the server had
        // accepted (all but the last one taken), and how often each had
        // gone out by then.
        std::vector<std::pair<std::set<std::string>, std::map<std::string, int>>> atKills;
        int roundSyncerKills = 0;
        for (int k = 0; k < 4; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 900)(random)));
            const auto& role = roles[std::uniform_int_distribution<std::size_t>(0, 2)(random)];
            ::kill(running[role], SIGKILL);
            exitOf(running[role]);
            ++kills;
            if (role == "s") {
                ++roundSyncerKills;
                auto accepted = acceptedInOrder(book);
                if (!accepted.empty()) accepted.pop_back();
                atKills.emplace_back(std::set<std::string>(accepted.begin(), accepted.end()), acceptedPuts(book));
            }
            running[role] = startDevice(base + role, "WritesOrSyncs");
        }
        syncerKills += roundSyncerKills;
        for (const auto& role : {"w1", "w2"})
            while (exitOf(running[role]) != 0) running[role] = startDevice(base + role, "WritesOrSyncs");
        std::ofstream(dir / "writers-done") << "1";
        while (exitOf(running["s"]) != 0) running["s"] = startDevice(base + "s", "WritesOrSyncs");
        backend().clearFaults();

        std::set<std::string> expected;
        for (const auto& role : {"w1", "w2"}) {
            int queued = 0;
            std::ifstream(dir / (std::string("queued-") + role)) >> queued;
            acknowledged += queued;
            for (int i = 0; i < queued; ++i) expected.insert(std::string(role) + "-" + std::to_string(i));
        }
        std::set<std::string> onServer;
        for (const auto& h : api().annotations(book).highlights) onServer.insert(h.id);
        int missing = 0;
        for (const auto& id : expected) missing += !onServer.contains(id);
        lost += missing;
        int again = 0;
        auto puts = acceptedPuts(book);
        for (const auto& [id, n] : puts) again += n - 1;
        sentAgain += again;
        for (const auto& [known, counts] : atKills)
            for (const auto& id : known) knownSentAgain += puts[id] - counts.at(id);
        if (std::getenv("TOMELET_TRIAL_DETAIL")) {
            auto order = acceptedInOrder(book);
            for (const auto& [id, n] : puts)
                if (n > 1) {
                    std::cout << "  " << id << " at";
                    for (std::size_t i = 0; i < order.size(); ++i)
                        if (order[i] == id) std::cout << " " << i;
                    std::cout << std::endl;
                }
            for (const auto& [known, counts] : atKills) std::cout << "  a kill after " << known.size() + 1 << std::endl;
        }
        std::cout << "round " << round << ": " << expected.size() << " acknowledged, " << missing << " lost, " << again
                  << " sent again, " << roundSyncerKills << " kills of the syncer" << std::endl;
        EXPECT_LE(again, roundSyncerKills);
    }
    std::cout << kills << " kills (" << syncerKills << " of the syncer); " << acknowledged << " acknowledged edits, "
              << lost << " lost; " << sentAgain << " accepted operations sent again, " << knownSentAgain
              << " of them known as accepted before the kill" << std::endl;
    EXPECT_EQ(lost, 0);
    EXPECT_LE(sentAgain, syncerKills);
    EXPECT_EQ(knownSentAgain, 0);
}

} // namespace
} // namespace tomelet
