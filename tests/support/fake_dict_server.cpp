/*
 * Plays a dictionary server on a loopback port, so that a client can be tested against good,
 * missing and misbehaving answers. One thread accepts clients and serves each to its end before it
 * takes the next. Complete command lines are recorded first and then answered as the chosen
 * behaviour says. The definitions and the recorded commands are shared with the test's thread
 * under one mutex, and an atomic flag ends the loops.
 */
#include "fake_dict_server.h"

#include "listen_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tomelet::testing {

namespace {

// A send may take just part of the data, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a peer that hung up into a false return, where SIGPIPE would by default end
// the whole test process.
bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The first argument of a command: quoted (with backslash escapes) or bare.
std::string unquoted(const std::string& argument) {
    if (argument.empty() || argument.front() != '"') return argument;
    std::string out;
    for (std::size_t i = 1; i < argument.size() && argument[i] != '"'; ++i) {
        // Steps over the backslash and takes the next character as it is, even a quote: "a\"b"
        // gives a"b. A missing closing quote just ends the word with the argument.
        if (argument[i] == '\\' && i + 1 < argument.size()) ++i;
        out += argument[i];
    }
    return out;
}

} // namespace

FakeDictServer::FakeDictServer(Behaviour behaviour) : behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, loopback::kListenQueue) != 0)
        throw std::runtime_error("fake dict server: cannot listen");
    // The address was bound with port 0, which makes the system pick a free one; getsockname tells
    // which.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once the listener and the port are in place. Polling for 50 ms at a time,
    // where accept would block, lets the thread notice stopping_ soon.
    thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            serve(client);
            ::close(client);
        }
    });
}

FakeDictServer::~FakeDictServer() {
    // The flag must come before the join, or the thread would never end, and the listener is
    // closed after it because the thread polls that descriptor until then.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

// Replaces what the word had before. An empty list makes the server answer 552, as for an unknown
// word.
void FakeDictServer::define(const std::string& word, std::vector<Definition> definitions) {
    std::lock_guard lock(mutex_);
    words_[word] = std::move(definitions);
}

std::vector<std::string> FakeDictServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void FakeDictServer::serve(int client) {
    if (behaviour_ == Behaviour::closeAtOnce) return;
    // The silent server holds back even the greeting, yet goes on to read and record commands.
    if (behaviour_ != Behaviour::silent && !sendAll(client, "220 fake dictd <auth.mime> <1.2@test>\r\n")) return;
    std::string buffer;
    while (!stopping_) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[1024];
        const auto n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        // One read may bring several commands or part of one: after "DEFINE a b\r\nQU" the first
        // is handled and "QU" waits in the buffer for its rest.
        while ((end = buffer.find("\r\n")) != std::string::npos) {
            const auto line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(line);
            }
            if (behaviour_ == Behaviour::silent) continue;
            if (line == "QUIT") {
                sendAll(client, "221 bye\r\n");
                return;
            }
            if (behaviour_ == Behaviour::flood) {
                sendAll(client, "150 1 definitions retrieved\r\n151 \"w\" db \"DB\"\r\n");
                const std::string chunk(4096, 'x');
                // No line with a lone dot is ever sent, so this ends when the client hangs up and
                // sendAll fails, or when the server stops.
                while (!stopping_ && sendAll(client, chunk + "\r\n")) {
                }
                return;
            }
            if (line.rfind("DEFINE ", 0) != 0) {
                sendAll(client, "500 unknown command\r\n");
                continue;
            }
            // DEFINE <database> <word>
            const auto afterDatabase = line.find(' ', 7);
            // The search starts at 7, past "DEFINE ". In DEFINE db "ice cream" it finds the space
            // at 9, and what follows is unquoted to ice cream. Without a second space the word is
            // empty.
            const auto word = unquoted(afterDatabase == std::string::npos ? "" : line.substr(afterDatabase + 1));
            std::vector<Definition> found;
            {
                std::lock_guard lock(mutex_);
                // Copied, so that the lock isn't held while the reply is built and sent.
                if (auto it = words_.find(word); it != words_.end()) found = it->second;
            }
            if (found.empty()) {
                sendAll(client, "552 no match [d/m/c = 0/0/0; 0.000r 0.000u 0.000s]\r\n");
                continue;
            }
            std::string reply = "150 " + std::to_string(found.size()) + " definitions retrieved\r\n";
            for (const auto& d : found) {
                reply += "151 \"" + word + "\" " + d.database + " \"" + d.name + "\"\r\n";
                std::size_t start = 0;
                while (true) {
                    const auto nl = d.text.find('\n', start);
                    auto textLine = d.text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                    // A lone dot ends the text, so a line that begins with one gets a second: ".5"
                    // goes out as "..5", and the client has to take the extra dot off.
                    if (!textLine.empty() && textLine.front() == '.') textLine.insert(0, ".");
                    reply += textLine + "\r\n";
                    if (nl == std::string::npos) break;
                    start = nl + 1;
                }
                reply += ".\r\n";
            }
            reply += "250 ok [d/m/c = 1/0/20; 0.000r 0.000u 0.000s]\r\n";
            sendAll(client, reply);
        }
    }
}

} // namespace tomelet::testing
