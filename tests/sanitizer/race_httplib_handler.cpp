// Must be reported: two requests served at once by cpp-httplib's worker
// threads, each handler incrementing a plain counter. The handlers wait for
// each other through a relaxed atomic only, which orders nothing, so the two
// increments stay unordered however the workers are scheduled. A suppression
// that names cpp-httplib (or its worker frames) hides it.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

int handled = 0;
std::atomic<int> arrived{0};

void countRequest(const httplib::Request&, httplib::Response& response) {
    ++handled;
    arrived.fetch_add(1, std::memory_order_relaxed);
    // Both requests inside a handler at once; the bound only keeps a broken
    // server from hanging the run.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load(std::memory_order_relaxed) < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    response.set_content("ok", "text/plain");
}

} // namespace

int main() {
    httplib::Server server;
    server.Get("/", countRequest);
    server.Get("/ready", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 2;
    std::thread serving([&server] { server.listen_after_bind(); });
    // One request on its own first: cpp-httplib fills caches of its own on
    // the first request it routes, under locks TSan can't see, and that is
    // not the race this program is about.
    if (!httplib::Client("127.0.0.1", port).Get("/ready"))
        return 2;
    auto request = [port] {
        httplib::Client client("127.0.0.1", port);
        client.Get("/");
    };
    std::thread first(request);
    std::thread second(request);
    first.join();
    second.join();
    server.stop();
    serving.join();
    return handled == 2 ? 0 : 3;
}
