/*
 * Asks a dictionary server on the loopback address for a word's definitions and parses the reply.
 * DictionaryLookup::define drives the exchange in order: banner, DEFINE command, then a 151 header
 * and a dot-terminated text for each definition, until 250 ends the list. A Session made for the
 * call owns the socket and buffers incoming bytes, and one deadline, set before connecting, bounds
 * its waits. A failed step returns early with the result's default status, unavailable.
 */
#include "platform/dictionary/dictionary_lookup.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace tomelet {

namespace {

using Clock = std::chrono::steady_clock;

// One connection with a deadline for everything done on it.
class Session {
public:
    // The socket is non-blocking, so connect can return EINPROGRESS, and the wait for POLLOUT
    // stays within the deadline. An early return leaves connected_ false; the destructor still
    // closes the descriptor.
    Session(int port, Clock::time_point deadline) : deadline_(deadline) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected_ = true;
            return;
        }
        if (errno != EINPROGRESS || !wait(POLLOUT)) return;
        int error = 0;
        socklen_t length = sizeof error;
        // A failed connection also makes the socket ready, so SO_ERROR has to tell the two apart.
        connected_ = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ~Session() {
        if (fd_ >= 0) ::close(fd_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view data) {
        while (!data.empty()) {
            if (!wait(POLLOUT)) return false;
            // MSG_NOSIGNAL turns writing to a closed connection into an error here, where SIGPIPE
            // would by default end the process. After a partial send the loop goes on with the
            // rest.
            const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One line without its CR LF; none when the time is up, the peer closed
    // or it sent too much.
    std::optional<std::string> line() {
        while (true) {
            // One recv can bring several lines or half of one, so the buffer is searched first and
            // what follows the line stays for the next call.
            if (auto end = buffer_.find("\r\n"); end != std::string::npos) {
                auto out = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return out;
            }
            // The count covers the whole session, not one line. It is tested before each read, so
            // it can pass the limit by at most one chunk.
            if (received_ > DictionaryLookup::kMaximumResponseBytes || !wait(POLLIN)) return std::nullopt;
            char chunk[4096];
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return std::nullopt;
            received_ += static_cast<std::size_t>(n);
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    bool wait(short events) {
        while (true) {
            // Recomputed after an interrupted poll, so signals can't stretch the deadline. Less
            // than a whole millisecond left truncates to 0 and counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            // A hang-up or error counts as ready: the recv, send or SO_ERROR query that follows
            // reports what happened.
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    Clock::time_point deadline_;
    std::string buffer_;
    std::size_t received_ = 0;
};

// The status code at the start of a response line, or -1.
int statusCode(const std::string& line) {
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoi(line.substr(0, 3));
}

// The arguments of a 151 line: 151 "word" database "database name".
std::vector<std::string> arguments(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::string value;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                // A backslash makes the next character literal, so a quoted a\"b yields a"b
                // instead of ending at the inner quote.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                value += line[i++];
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ') value += line[i++];
        }
        out.push_back(std::move(value));
    }
    return out;
}

// Control characters become spaces before the trim, so a CR LF inside the word can't end the
// DEFINE line and start another command. A word made only of such characters comes back empty.
std::string sanitizedWord(std::string_view word) {
    std::string out;
    for (char c : word) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

} // namespace

std::string DictionaryLookup::quotedArgument(std::string_view word) {
    std::string out = "\"";
    const auto clean = sanitizedWord(word);
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const char c = clean[i];
        // Whole characters only, and the command within the protocol's line length.
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(c);
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        const std::size_t escapes = (c == '"' || c == '\\') ? 1 : 0;
        // The size so far includes the opening quote, and the last 1 keeps room for the closing
        // one. With 999 bytes in out, a plain letter needs 999 + 1 + 0 + 1 = 1001 and is dropped;
        // with 998 it just fits.
        if (out.size() + length + escapes + 1 > kMaximumArgumentBytes) break;
        if (escapes) out += '\\';
        out.append(clean, i, length);
        i += length - 1;
    }
    out += '"';
    return out;
}

DictionaryLookupResult DictionaryLookup::define(std::string_view word) const {
    DictionaryLookupResult result;
    if (sanitizedWord(word).empty()) {
        result.status = DictionaryLookupResult::Status::noMatch;
        return result;
    }
    Session session(port_, Clock::now() + limit_);
    if (!session.connected()) return result;
    auto banner = session.line();
    if (!banner || statusCode(*banner) != 220) return result;
    if (!session.send("DEFINE * " + quotedArgument(word) + "\r\n")) return result;

    auto reply = session.line();
    if (!reply) return result;
    const int code = statusCode(*reply);
    if (code == 552) {
        result.status = DictionaryLookupResult::Status::noMatch;
        session.send("QUIT\r\n");
        return result;
    }
    if (code != 150) return result;
    while (true) {
        auto header = session.line();
        // Returning {} instead of result drops the definitions already collected, so a reply cut
        // off midway counts as unavailable, not as a shorter list.
        if (!header) return {};
        const int headerCode = statusCode(*header);
        if (headerCode == 250) break;
        if (headerCode != 151) return {};
        const auto args = arguments(std::string_view(*header).substr(3));
        DictionaryDefinition definition;
        if (args.size() > 1) definition.database = args[1];
        if (args.size() > 2) definition.databaseName = args[2];
        bool first = true;
        while (true) {
            auto text = session.line();
            if (!text) return {};
            // Tested before the dot removal below: a text line of a single dot arrives as ".." and
            // must not end the definition.
            if (*text == ".") break;
            // A line starting with a dot has a second one put before it.
            if (text->starts_with("..")) text->erase(0, 1);
            // The flag decides, not an empty text, because the first line may itself be blank: ""
            // then "a" gives "\na".
            if (!first) definition.text += '\n';
            definition.text += *text;
            first = false;
        }
        result.definitions.push_back(std::move(definition));
    }
    session.send("QUIT\r\n");
    result.status = result.definitions.empty() ? DictionaryLookupResult::Status::noMatch
                                               : DictionaryLookupResult::Status::found;
    return result;
}

} // namespace tomelet
