// Looking a word up in the dictionaries installed on this computer: a client
// of the local dictionary server (RFC 2229, dictd) that speaks only to the
// loopback address, so the looked-up text never leaves the computer.
// Blocking, with a limit on the whole exchange; call it off the main actor.
// Thread-safe (each call has its own connection).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct DictionaryDefinition {
    std::string database;      // the database's short name ("fd-jpn-eng")
    std::string databaseName;  // its description
    std::string text;          // the definition, lines joined with "\n"
    friend bool operator==(const DictionaryDefinition&, const DictionaryDefinition&) = default;
};

struct DictionaryLookupResult {
    enum class Status {
        found,        // definitions in `definitions`
        noMatch,      // the server knows no definition of the word
        unavailable,  // no server answered in time, or it made no sense
    };
    Status status = Status::unavailable;
    std::vector<DictionaryDefinition> definitions;
};

class DictionaryLookup {
public:
    static constexpr int kDefaultPort = 2628;
    static constexpr std::chrono::milliseconds kDefaultLimit{2000};
    // A DEFINE line stays within the protocol's 1024 bytes: longer words are cut.
    static constexpr std::size_t kMaximumArgumentBytes = 1000;
    // Cuts a server that talks without end.
    static constexpr std::size_t kMaximumResponseBytes = 1u << 20;

    // The server on 127.0.0.1 at `port` (the dictionary server's own port
    // unless a test runs one elsewhere).
    explicit DictionaryLookup(int port = kDefaultPort, std::chrono::milliseconds limit = kDefaultLimit)
        : port_(port), limit_(limit) {}

    // Every database's definitions of `word` ("DEFINE *"). Line breaks and
    // other control characters in the word count as spaces; a blank word
    // has no match without asking.
    DictionaryLookupResult define(std::string_view word) const;

    // The word as one quoted protocol argument, cut at a character boundary
    // to at most kMaximumArgumentBytes.
    static std::string quotedArgument(std::string_view word);

private:
    int port_;
    std::chrono::milliseconds limit_;
};

} // namespace tomelet
