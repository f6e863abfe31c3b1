// The development backend as a program: what it leaves on disk and what it
// accepts from the network.
#include "dev_backend_fixture.h"
#include "dev_model_fixture.h"
#include "fake_dict_server.h"
#include "loopback_server.h"
#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <memory>
#include <signal.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tomelet {
namespace {

using testing::DevBackendProcess;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The data folder holds password hashes, the signing key and every user's
// books: other users of the machine must not read any of it, whatever the
// umask the program was started with.
TEST(DevBackendServerTest, ItsDataIsPrivateFromTheFirstStart) {
    struct ScopedUmask {
        mode_t previous = ::umask(022);
        ~ScopedUmask() { ::umask(previous); }
    } umask;
    DevBackendProcess backend;
    EXPECT_EQ(modeOf(backend.dataFolder()), 0700u);
    EXPECT_EQ(modeOf(backend.dataFolder() / "secret"), 0600u);
    EXPECT_EQ(modeOf(backend.dataFolder() / "backend.sqlite3"), 0600u);
}

// A backend whose termination signal never reaches its handler (a thread
// sanitizer's build defers a handler to the next call it intercepts in the
// thread the signal came to, and one was seen never to run; here the signal
// is blocked, the mask the child inherits) still ends with its fixture.
TEST(DevBackendServerTest, ItEndsWithItsFixtureWhenItsTerminationSignalIsNeverHandled) {
    sigset_t termination, previous;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &termination, &previous), 0);
    auto backend = std::make_unique<DevBackendProcess>();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    const pid_t child = backend->processId();
    std::promise<void> ended;
    auto done = ended.get_future();
    auto ending = spawnThread([&] {
        backend.reset();
        ended.set_value();
    });
    // The limit only catches a fixture that waits for ever.
    const bool endedWithIt = done.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    if (!endedWithIt) ::kill(child, SIGKILL);
    ending.join();
    EXPECT_TRUE(endedWithIt);
}

// A page in the user's browser must neither read the library through a
// rebound DNS name (the Host it sends is that name) nor plant books with a
// POST it may send without asking (text/plain, or no body at all).
TEST(DevBackendServerTest, OnlyLoopbackHostsAndJSONBodiesFromNoWebPageAreServed) {
    DevBackendProcess backend;
    const std::string port = std::to_string(backend.port());
    struct Case {
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
    };
    const std::string book = R"({"title":"T"})";
    const std::vector<Case> cases = {
        {"GET", "/books", {{"Host", "127.0.0.1:" + port}}, "", 200},
        {"GET", "/books", {{"Host", "localhost:" + port}}, "", 200},
        {"GET", "/books", {{"Host", "LocalHost:" + port}}, "", 200},
        {"GET", "/books", {{"Host", "[::1]:" + port}}, "", 200},
        {"GET", "/books", {{"Host", "attacker.example:" + port}}, "", 421},
        {"GET", "/books", {{"Host", "localhost.attacker.example:" + port}}, "", 421},
        {"GET", "/books", {{"Host", "127.0.0.1:1"}}, "", 421},
        {"GET", "/books", {{"Host", "localhost"}}, "", 421},
        {"GET", "/_control/log", {{"Host", "attacker.example:" + port}}, "", 421},
        {"POST", "/books", {{"Content-Type", "application/json"}}, book, 201},
        {"POST", "/books", {{"Content-Type", "Application/JSON; charset=utf-8"}}, book, 201},
        {"POST", "/books", {{"Content-Type", "text/plain"}}, book, 415},
        {"POST", "/books", {{"Content-Type", "application/x-www-form-urlencoded"}}, book, 415},
        {"POST", "/books", {}, book, 415},
        {"POST", "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k", {{"Content-Type", "text/plain"}},
         R"({"email":"a@example.com","password":"secret1"})", 415},
        {"POST", "/samples/tomelet-sample/install", {{"Origin", "https://attacker.example"}}, "", 403},
        {"POST", "/books", {{"Content-Type", "application/json"}, {"Origin", "null"}}, book, 403},
        {"POST", "/books", {{"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1:" + port}}, book, 201},
    };
    for (const auto& c : cases) {
        httplib::Client client("127.0.0.1", backend.port());
        // The first answer opens the store: on a loaded machine or an
        // instrumented build it can take longer than the client's 5 s default.
        client.set_read_timeout(std::chrono::seconds(60));
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        request.body = c.body;
        auto result = client.send(request);
        ASSERT_TRUE(result) << c.method << " " << c.path;
        std::string shown = c.method + " " + c.path;
        for (const auto& [name, value] : c.headers) shown += " | " + name + ": " + value;
        EXPECT_EQ(result->status, c.status) << shown;
    }
    // Nothing was planted by the refused requests.
    httplib::Client client("127.0.0.1", backend.port());
    client.set_read_timeout(std::chrono::seconds(60));
    auto books = nlohmann::json::parse(client.Get("/books")->body);
    EXPECT_EQ(books.size(), 3u);
}

// A request body nested past the JSON bound is refused as a bad request
// naming the bound, before anything copies or writes it, and the program
// goes on serving.
TEST(DevBackendServerTest, ADeeplyNestedBodyIsABadRequestAndTheNextIsServed) {
    DevBackendProcess backend;
    httplib::Client client("127.0.0.1", backend.port());
    client.set_read_timeout(std::chrono::seconds(60));
    auto body = [](int levels) {
        return R"({"title":"d","metadata":{"x":)" + std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']') + "}}";
    };
    for (int levels : {100000, 511}) {
        auto refused = client.Post("/books", body(levels), "application/json");
        ASSERT_TRUE(refused) << levels;
        EXPECT_EQ(refused->status, 400) << levels;
        EXPECT_NE(refused->body.find("512 levels"), std::string::npos) << refused->body;
    }
    // Within the bound (two levels of objects around 510 arrays) the book is made.
    auto made = client.Post("/books", body(510), "application/json");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 201) << made->body;
    auto books = client.Get("/books");
    ASSERT_TRUE(books);
    EXPECT_EQ(books->status, 200);
}

// The queue length of the IPv4 TCP socket listening on `port`, as the kernel
// reports it (what `ss -ltn` shows as Send-Q).
std::optional<unsigned> listenQueueLength(int port) {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10;  // TCP_LISTEN
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<unsigned> length;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            auto* socketInfo = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
            if (ntohs(socketInfo->id.idiag_sport) == port) length = socketInfo->idiag_wqueue;
        }
    }
    ::close(fd);
    return length;
}

// The address the library window offers remote agents ("/mcp") answers that
// this backend has none and names the command line for agents here.
TEST(DevBackendServerTest, TheRemoteAgentAddressSaysItIsNotServedAndNamesTheCommandLine) {
    DevBackendProcess backend;
    httplib::Client client("127.0.0.1", backend.port());
    client.set_read_timeout(std::chrono::seconds(60));
    for (const std::string method : {"GET", "POST"}) {
        auto result = method == "GET" ? client.Get("/mcp")
                                      : client.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                                                    "application/json");
        ASSERT_TRUE(result) << method;
        EXPECT_EQ(result->status, 501);
        const auto body = nlohmann::json::parse(result->body);
        EXPECT_NE(body.at("error").get<std::string>().find("tomelet --agent-cli"), std::string::npos) << result->body;
    }
    EXPECT_EQ(client.Get("/books")->status, 200);
}

// cpp-httplib listens with a queue of 5, compiled into Debian's shared
// library; a batch of 32 parallel uploads, or an import's page workers asking
// the model, open more connections than that at once and the excess ones
// overflow it. Every server the tests and `make run` talk to listens with a
// longer queue.
TEST(DevBackendServerTest, ServersListenWithAQueueForABatchOfParallelUploads) {
    DevBackendProcess backend;
    testing::DevModelProcess model;
    testing::LoopbackServer loopback;
    testing::FakeDictServer dictionary;
    const std::pair<const char*, int> servers[] = {{"development backend", backend.port()},
                                                   {"development model", model.port()},
                                                   {"loopback server", loopback.port()},
                                                   {"dictionary server", dictionary.port()}};
    for (const auto& [name, port] : servers) {
        SCOPED_TRACE(name);
        auto queue = listenQueueLength(port);
        ASSERT_TRUE(queue) << "the kernel did not report the listening socket";
        EXPECT_GE(*queue, 64u);
    }
}

} // namespace
} // namespace tomelet
