// A dictionary server (RFC 2229) on 127.0.0.1 for tests: answers DEFINE with
// the definitions the test gives, or stays silent, or closes at once. Every
// command line it read is kept.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tomelet::testing {

class FakeDictServer {
public:
    // flood: a definition that never ends.
    enum class Behaviour { answer, silent, closeAtOnce, flood };
    struct Definition {
        std::string database;
        std::string name;
        std::string text;  // lines joined by "\n"
    };

    explicit FakeDictServer(Behaviour behaviour = Behaviour::answer);
    ~FakeDictServer();
    FakeDictServer(const FakeDictServer&) = delete;
    FakeDictServer& operator=(const FakeDictServer&) = delete;

    // Definitions of a word, as DEFINE's argument arrives (unquoted).
    void define(const std::string& word, std::vector<Definition> definitions);
    int port() const { return port_; }
    std::vector<std::string> commands() const;

private:
    void serve(int client);

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Definition>> words_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

} // namespace tomelet::testing
