#include "diagnostics/redaction.h"

#include "platform/core/storage_paths.h"
#include "platform/core/text.h"

#include <array>
#include <vector>

namespace tomelet {

// Each rule is a hand-written left-to-right scanner: a failed attempt skips
// past the run it examined, so no byte is looked at more than a few times
// and an adversarial text costs linear time (no regular-expression
// backtracking).

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
bool isWordChar(char c) { return isAlnum(c) || c == '_'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Case-insensitive test for an ASCII word at `pos`; `word` is lower case.
bool hasWordAt(std::string_view s, std::size_t pos, std::string_view word) {
    if (pos + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower(s[pos + k]) != word[k]) return false;
    }
    return true;
}

bool wordStartsAt(std::string_view s, std::size_t pos) { return pos == 0 || !isWordChar(s[pos - 1]); }

// Length of the curly quotation mark (‘ ’ “ ”) at `pos`, or 0.
std::size_t curlyQuoteAt(std::string_view s, std::size_t pos) {
    if (pos + 2 < s.size() && static_cast<unsigned char>(s[pos]) == 0xE2 &&
        static_cast<unsigned char>(s[pos + 1]) == 0x80) {
        auto c = static_cast<unsigned char>(s[pos + 2]);
        if (c == 0x98 || c == 0x99 || c == 0x9C || c == 0x9D) return 3;
    }
    return 0;
}

bool isQuoteOrBracket(std::string_view s, std::size_t pos) {
    char c = s[pos];
    return c == '"' || c == '\'' || c == '<' || c == '>' || curlyQuoteAt(s, pos) > 0;
}

// ------------------------------------------------------------ home paths

// A user name: anything but "/", white space, quotation marks and angle brackets.
bool isUserNameChar(std::string_view s, std::size_t pos) {
    return s[pos] != '/' && !isSpace(s[pos]) && !isQuoteOrBracket(s, pos);
}

// Whether the component that started after `componentStart` and ends at
// `end` has a file extension of one to five letters or digits.
bool endsWithExtension(std::string_view s, std::size_t componentStart, std::size_t end) {
    for (std::size_t length = 1; length <= 5 && length < end - componentStart; ++length) {
        char c = s[end - length];
        if (c == '.') return length > 1 && end - length > componentStart;
        if (!isAlnum(c)) return false;
    }
    return end - componentStart > 6 && s[end - 6] == '.';
}

// Whether the character at `k` ends a path: a line break, a tab, a quotation
// mark or angle bracket, or ":", ";", "," or "." followed by white space or
// the end of the text.
bool endsPath(std::string_view s, std::size_t k) {
    char c = s[k];
    if (c == '\n' || c == '\r' || c == '\t' || isQuoteOrBracket(s, k)) return true;
    return (c == ':' || c == ';' || c == ',' || c == '.') && (k + 1 == s.size() || isSpace(s[k + 1]));
}

// Whether the words after the space at `k` still belong to the path: they do
// when they lead to a further "/" (a folder name with spaces) or end in a
// file name with an extension. Otherwise they are the text that follows the
// path. Returns where the path is known to reach (0 when it ends at `k`).
std::size_t pathReachAfterSpace(std::string_view s, std::size_t k) {
    std::size_t j = k;
    while (j < s.size() && s[j] == ' ') {
        while (j < s.size() && s[j] == ' ') ++j;
        std::size_t wordStart = j;
        while (j < s.size() && s[j] != ' ' && s[j] != '/' && !endsPath(s, j)) ++j;
        if (j == wordStart) return 0;
        if (j < s.size() && s[j] == '/') return j;
        if (endsWithExtension(s, wordStart, j)) return j;
    }
    return 0;
}

// Where the path below a home folder ends. Components may hold spaces; the
// path stops where endsPath says, at white space right after a file name
// with an extension, and before words that don't lead on (see
// pathReachAfterSpace).
std::size_t pathEnd(std::string_view s, std::size_t start) {
    std::size_t k = start;
    std::size_t componentStart = start + 1;
    std::size_t reach = 0;  // the path goes on at least this far; saves scanning words twice
    while (k < s.size()) {
        char c = s[k];
        if (c == '/') componentStart = k + 1;
        if (endsPath(s, k)) break;
        if (c == ' ' && endsWithExtension(s, componentStart, k)) break;
        if (c == ' ' && k >= reach) {
            reach = pathReachAfterSpace(s, k);
            if (reach == 0) break;
        }
        ++k;
    }
    while (k > start && (isSpace(s[k - 1]) || s[k - 1] == '/')) --k;
    return k;
}

// Writes the redacted form of the path below a home folder starting at
// `start` (if any) and returns where the scan goes on.
std::size_t redactPathBelow(std::string_view s, std::size_t start, std::string& out) {
    if (start >= s.size() || s[start] != '/') return start;
    std::size_t end = pathEnd(s, start);
    if (end <= start + 1) return start;
    std::size_t lastSlash = s.rfind('/', end - 1);
    std::string_view last = s.substr(lastSlash + 1, end - lastSlash - 1);
    out += "/[REDACTED]";
    std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        std::string_view ext = last.substr(dot + 1);
        bool plain = !ext.empty() && ext.size() <= 5;
        for (char c : ext) plain = plain && isAlnum(c);
        if (plain) {
            out += '.';
            out += ext;
        }
    }
    return end;
}

bool isPathBoundary(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return true;
    char c = s[pos];
    return c == '/' || !(isAlnum(c) || c == '_' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80);
}

// ---------------------------------------------------------------- rules

using Rule = std::string (*)(std::string_view);

// "Bearer <token>" and "Basic <credentials>".
template <bool bearer>
std::string authorizationRule(std::string_view s) {
    constexpr std::string_view word = bearer ? "bearer" : "basic";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (lower(s[i]) == word[0] && wordStartsAt(s, i) && hasWordAt(s, i, word)) {
            std::size_t j = i + word.size();
            std::size_t afterWord = j;
            while (j < s.size() && isSpace(s[j])) ++j;
            std::size_t tokenStart = j;
            if constexpr (bearer) {
                while (j < s.size() && (isAlnum(s[j]) || std::string_view("._~+/=-").find(s[j]) != std::string_view::npos)) ++j;
            } else {
                while (j < s.size() && (isAlnum(s[j]) || s[j] == '+' || s[j] == '/')) ++j;
                while (j < s.size() && s[j] == '=') ++j;
            }
            std::size_t minimum = bearer ? 1 : 4;
            if (j > afterWord && tokenStart > afterWord && j - tokenStart >= minimum) {
                out += bearer ? "Bearer [REDACTED]" : "Basic [REDACTED]";
                i = j;
                continue;
            }
            out.append(s.substr(i, afterWord - i));
            i = afterWord;
            continue;
        }
        out += s[i++];
    }
    return out;
}

bool isBase64URLChar(char c) { return isAlnum(c) || c == '_' || c == '-'; }

// Three dot-separated Base64url segments whose first encodes a JSON object
// ("eyJ" is the encoding of `{"`).
std::string jwtRule(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == 'e' && wordStartsAt(s, i) && s.substr(i, 3) == "eyJ") {
            std::size_t j = i;
            while (j < s.size() && isBase64URLChar(s[j])) ++j;
            std::size_t firstEnd = j;
            bool ok = true;
            for (int segment = 0; segment < 2 && ok; ++segment) {
                if (j < s.size() && s[j] == '.') {
                    std::size_t start = ++j;
                    while (j < s.size() && isBase64URLChar(s[j])) ++j;
                    ok = j > start;
                } else {
                    ok = false;
                }
            }
            if (ok) {
                out += "[REDACTED_JWT]";
                i = j;
            } else {
                // Any later start inside the first segment fails the same way.
                out.append(s.substr(i, firstEnd - i));
                i = firstEnd;
            }
            continue;
        }
        out += s[i++];
    }
    return out;
}

std::string postgresRule(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (lower(s[i]) == 'p' && (hasWordAt(s, i, "postgresql://") || hasWordAt(s, i, "postgres://"))) {
            std::size_t j = i;
            while (j < s.size() && !isSpace(s[j])) ++j;
            out += "postgresql://[REDACTED]";
            i = j;
            continue;
        }
        out += s[i++];
    }
    return out;
}

// From the begin marker of any PEM private key to the end of the text.
std::string privateKeyRule(std::string_view s) {
    constexpr std::string_view marker = "-----begin ";
    constexpr std::string_view tail = "private key-----";
    for (std::size_t i = s.find("-----"); i != std::string_view::npos; i = s.find("-----", i + 1)) {
        if (!hasWordAt(s, i, marker)) continue;
        std::size_t j = i + marker.size();
        // The label ("RSA PRIVATE KEY", "OPENSSH PRIVATE KEY", …) is short.
        std::size_t limit = std::min(s.size(), j + 64);
        while (j < limit && (isAlpha(s[j]) || s[j] == ' ')) ++j;
        if (j + 5 <= s.size() && j >= tail.size() - 5 && hasWordAt(s, j - (tail.size() - 5), tail)) {
            return std::string(s.substr(0, i)) + "[REDACTED_PRIVATE_KEY]";
        }
    }
    return std::string(s);
}

// Secret keys made of a fixed prefix and a long body, as whole words. One
// scanner serves every table below; each table is its own pass, in the
// order of kSecretRules, so a key found by an earlier pass is not swallowed
// into a longer body by a later one.
struct PrefixedKey {
    std::string_view prefix; // lower case when not caseSensitive
    bool caseSensitive;
    std::size_t minimumBody;
    bool (*isBody)(char);
};

template <std::size_t N>
std::string prefixedKeyRule(std::string_view s, const std::array<PrefixedKey, N>& keys) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (wordStartsAt(s, i)) {
            const PrefixedKey* key = nullptr;
            for (const auto& k : keys) {
                if (k.caseSensitive ? c != k.prefix[0] : lower(c) != k.prefix[0]) continue;
                if (k.caseSensitive ? s.substr(i, k.prefix.size()) == k.prefix : hasWordAt(s, i, k.prefix)) key = &k;
            }
            if (key) {
                std::size_t j = i + key->prefix.size();
                while (j < s.size() && key->isBody(s[j])) ++j;
                if (j - (i + key->prefix.size()) >= key->minimumBody && (j == s.size() || !isWordChar(s[j]))) {
                    out += "[REDACTED_API_KEY]";
                } else {
                    out.append(s.substr(i, j - i));
                }
                i = j;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

bool isWordOrHyphen(char c) { return isWordChar(c) || c == '-'; }

// Payment and code-hosting keys: "sk_live_", "ghp_", … and 16 word characters.
constexpr std::array<PrefixedKey, 10> kUnderscoreKeys{{
    {"sk_live_", false, 16, isWordChar}, {"sk_test_", false, 16, isWordChar}, {"rk_live_", false, 16, isWordChar},
    {"rk_test_", false, 16, isWordChar}, {"ghp_", false, 16, isWordChar},     {"gho_", false, 16, isWordChar},
    {"ghu_", false, 16, isWordChar},     {"ghs_", false, 16, isWordChar},     {"ghr_", false, 16, isWordChar},
    {"github_pat_", false, 16, isWordChar},
}};
// Model-provider keys: "sk-" and 20 word characters or hyphens.
constexpr std::array<PrefixedKey, 1> kHyphenKeys{{{"sk-", false, 20, isWordOrHyphen}}};

std::string underscoreKeyRule(std::string_view s) { return prefixedKeyRule(s, kUnderscoreKeys); }
std::string hyphenKeyRule(std::string_view s) { return prefixedKeyRule(s, kHyphenKeys); }

// Query parameters carrying a signed-URL signature or credential, a token or
// an API key: the name stays, the value goes.
std::string queryParameterRule(std::string_view s) {
    static constexpr std::array<std::string_view, 15> names{
        "x-amz-signature", "x-amz-credential", "x-amz-security-token", "x-goog-signature", "x-goog-credential",
        "googleaccessid",  "signature",        "sig",                  "token",            "access_token",
        "refresh_token",   "id_token",         "api_key",              "apikey",           "key"};
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        out += c;
        ++i;
        if (c != '?' && c != '&') continue;
        std::size_t j = i;
        while (j < s.size() && (isAlnum(s[j]) || s[j] == '_' || s[j] == '-' || s[j] == '.')) ++j;
        if (j == i || j >= s.size() || s[j] != '=') continue;
        std::string name;
        for (std::size_t k = i; k < j; ++k) name += lower(s[k]);
        bool secret = false;
        for (auto n : names) secret = secret || name == n;
        if (!secret) continue;
        std::size_t v = j + 1;
        while (v < s.size() && s[v] != '&' && s[v] != '#' && !isSpace(s[v]) && !isQuoteOrBracket(s, v)) ++v;
        out.append(s.substr(i, j + 1 - i));
        if (v > j + 1) out += "[REDACTED]";
        i = v;
    }
    return out;
}

// The user part of a URL's authority ("scheme://user:password@host"): the
// scheme and the host stay, whatever stands before the last "@" goes.
std::string urlUserinfoRule(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t emitted = 0;
    for (std::size_t i = s.find("://"); i != std::string_view::npos; i = s.find("://", i + 3)) {
        if (i == 0 || !isAlpha(s[i - 1])) continue;
        std::size_t start = i + 3;
        std::size_t end = start;
        std::size_t at = std::string_view::npos;
        while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#' && !isSpace(s[end]) &&
               !isQuoteOrBracket(s, end)) {
            if (s[end] == '@') at = end;
            ++end;
        }
        if (at == std::string_view::npos || at == start) continue;
        out.append(s.substr(emitted, start - emitted));
        out += "[REDACTED]";
        emitted = at;
        i = at;
    }
    out.append(s.substr(emitted));
    return out;
}

// "C:\Users\<name>": the drive and the Users folder stay.
std::string windowsProfileRule(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (isAlpha(s[i]) && i + 9 < s.size() && s[i + 1] == ':' && s[i + 2] == '\\' && hasWordAt(s, i + 3, "users") &&
            s[i + 8] == '\\') {
            std::size_t j = i + 9;
            while (j < s.size() && s[j] != '\\' && !isSpace(s[j])) ++j;
            if (j > i + 9) {
                out.append(s.substr(i, 9));
                out += "[REDACTED]";
                i = j;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

bool isEmailLocalChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool isEmailDomainChar(char c) { return isAlnum(c) || c == '.' || c == '-'; }

std::string emailRule(std::string_view s) {
    // letters[k]: how many letters end at byte k.
    std::vector<std::uint32_t> letters(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) letters[k] = isAlpha(s[k]) ? (k ? letters[k - 1] : 0) + 1 : 0;
    std::string out;
    out.reserve(s.size());
    std::size_t emitted = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '@') continue;
        std::size_t localStart = i;
        while (localStart > emitted && isEmailLocalChar(s[localStart - 1])) --localStart;
        if (localStart == i) continue;
        std::size_t domainStart = i + 1;
        std::size_t domainEnd = domainStart;
        while (domainEnd < s.size() && isEmailDomainChar(s[domainEnd])) ++domainEnd;
        // The longest domain ending in "." and two or more letters, with
        // something before that dot.
        std::size_t end = 0;
        for (std::size_t e = domainEnd; e > domainStart + 2; --e) {
            std::size_t run = letters[e - 1];
            if (run < 2 || e < run + 1) continue;
            std::size_t dot = e - run - 1;
            if (dot > domainStart && s[dot] == '.') {
                end = e;
                break;
            }
            // Every shorter end inside this letter run has the same dot.
            e = e - run + 1;
        }
        if (end == 0) continue;
        out.append(s.substr(emitted, localStart - emitted));
        out += "[REDACTED_EMAIL]";
        emitted = end;
        i = end - 1;
    }
    out.append(s.substr(emitted));
    return out;
}

// An optional "+", a digit, eight or more digits, blanks or hyphens, and a digit.
std::string phoneRule(std::string_view s) {
    auto isMiddle = [](char c) { return isDigit(c) || isSpace(c) || c == '-'; };
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t first = std::string_view::npos;
        if (isDigit(s[i])) {
            first = i;
        } else if (s[i] == '+' && i + 1 < s.size() && isDigit(s[i + 1])) {
            first = i + 1;
        }
        if (first == std::string_view::npos) {
            out += s[i++];
            continue;
        }
        std::size_t run = first + 1;
        while (run < s.size() && isMiddle(s[run])) ++run;
        std::size_t last = run - 1;
        while (last > first && !isDigit(s[last])) --last;
        if (last > first && last - first - 1 >= 8) {
            out += "[REDACTED_PHONE]";
            i = last + 1;
        } else {
            // A later start inside the run would be shorter still.
            out.append(s.substr(i, run - i));
            i = run;
        }
    }
    return out;
}

// Keys of the services whose shapes are fixed by their issuer, as whole
// words: a Google API key ("AIza" and 35 characters), a Google OAuth access
// token ("ya29." and its body), a Slack token ("xoxb-", "xoxp-", …) and an
// AWS access key ("AKIA" or "ASIA" and 16 capitals or digits).
bool isAWSKeyChar(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }
bool isSlackChar(char c) { return isAlnum(c) || c == '-'; }
constexpr std::array<PrefixedKey, 9> kVendorKeys{{
    {"AIza", true, 30, isWordOrHyphen},
    {"ya29.", true, 20, isWordOrHyphen},
    {"xoxb-", false, 10, isSlackChar},
    {"xoxp-", false, 10, isSlackChar},
    {"xoxa-", false, 10, isSlackChar},
    {"xoxr-", false, 10, isSlackChar},
    {"xoxs-", false, 10, isSlackChar},
    {"AKIA", true, 16, isAWSKeyChar},
    {"ASIA", true, 16, isAWSKeyChar},
}};

std::string vendorKeyRule(std::string_view s) { return prefixedKeyRule(s, kVendorKeys); }

// A value labelled by a name that says it is secret, wherever it stands (at
// the start of a text, in a log line, as a JSON member): "password=…",
// "password: …", "\"password\": \"…\"". The name stays, the value goes.
// "Cookie" and "Set-Cookie" lose everything to the end of the line or of
// the quoted value; "Authorization" keeps the scheme word before its
// credential ("Token …", "Bearer …").
enum class LabelledValue { word, restOfLine, credential };
struct SecretLabel {
    std::string_view name; // lower case
    LabelledValue value;
};
constexpr std::array<SecretLabel, 14> kSecretLabels{{
    {"password", LabelledValue::word},      {"passwd", LabelledValue::word},
    {"passphrase", LabelledValue::word},
    {"secret", LabelledValue::word},        {"client_secret", LabelledValue::word},
    {"api_key", LabelledValue::word},       {"apikey", LabelledValue::word},
    {"access_token", LabelledValue::word},  {"refresh_token", LabelledValue::word},
    {"id_token", LabelledValue::word},      {"auth_token", LabelledValue::word},
    {"cookie", LabelledValue::restOfLine},  {"set-cookie", LabelledValue::restOfLine},
    {"authorization", LabelledValue::credential},
}};

bool endsQuotedValue(std::string_view s, std::size_t k, char quote) {
    return s[k] == quote || s[k] == '\n' || s[k] == '\r';
}

std::string labelledValueRule(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const SecretLabel* label = nullptr;
        if (isAlpha(s[i]) && (i == 0 || !isAlnum(s[i - 1]))) {
            for (const auto& l : kSecretLabels) {
                if (hasWordAt(s, i, l.name) && (i + l.name.size() == s.size() || !isWordChar(s[i + l.name.size()])) &&
                    (!label || l.name.size() > label->name.size()))
                    label = &l;
            }
        }
        if (!label) {
            out += s[i++];
            continue;
        }
        // The name, a closing quotation mark of a JSON name, blanks, ":" or
        // "=", blanks (never a line break) and an opening quotation mark.
        std::size_t j = i + label->name.size();
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) ++j;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        if (j >= s.size() || (s[j] != ':' && s[j] != '=')) {
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        ++j;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        char quote = 0;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) quote = s[j++];
        std::size_t valueStart = j;
        if (label->value == LabelledValue::credential) {
            // A scheme word and blanks before the credential stay.
            std::size_t k = j;
            while (k < s.size() && isAlpha(s[k])) ++k;
            std::size_t blanks = k;
            while (blanks < s.size() && s[blanks] == ' ') ++blanks;
            if (k > j && blanks > k && blanks < s.size() && !isSpace(s[blanks]) &&
                (!quote || s[blanks] != quote))
                valueStart = blanks;
        }
        std::size_t end = valueStart;
        if (label->value == LabelledValue::restOfLine) {
            while (end < s.size() && !(quote ? endsQuotedValue(s, end, quote) : (s[end] == '\n' || s[end] == '\r'))) ++end;
        } else {
            while (end < s.size() && !(quote ? endsQuotedValue(s, end, quote)
                                             : (isSpace(s[end]) || s[end] == '&' || s[end] == ',' || s[end] == ';' ||
                                                isQuoteOrBracket(s, end))))
                ++end;
        }
        out.append(s.substr(i, valueStart - i));
        if (end > valueStart) {
            // A value another rule already masked stays as it was masked.
            const std::string_view value = s.substr(valueStart, end - valueStart);
            out += value.starts_with("[REDACTED") ? value : std::string_view("[REDACTED]");
        }
        i = end;
    }
    return out;
}

// "user:password@host" without a scheme ("alice:secret@db.example.jp:5432"):
// the user part goes, the host stays. An address ("taro@example.jp") has no
// ":" and stays for the e-mail rule.
bool isUserPartChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '~'; }
bool isPasswordPartChar(char c) { return !isSpace(c) && c != '@' && c != '/' && c != ':' && c != '"' && c != '\'' && c != '<' && c != '>'; }

std::string bareUserinfoRule(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t emitted = 0;
    std::size_t searchFrom = 0;
    for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
        if (at + 1 >= s.size() || !isAlnum(s[at + 1])) continue;
        std::size_t k = at;
        while (k > searchFrom && isPasswordPartChar(s[k - 1])) --k;
        if (k == at || k == searchFrom || s[k - 1] != ':') {
            searchFrom = at + 1;
            continue;
        }
        const std::size_t colon = k - 1;
        std::size_t start = colon;
        while (start > searchFrom && isUserPartChar(s[start - 1])) --start;
        const bool boundary = start == 0 || isSpace(s[start - 1]) || isQuoteOrBracket(s, start - 1) ||
                              s[start - 1] == '=' || s[start - 1] == '(' || s[start - 1] == ',';
        if (start == colon || !boundary || start < emitted) {
            searchFrom = at + 1;
            continue;
        }
        out.append(s.substr(emitted, start - emitted));
        out += "[REDACTED]";
        emitted = at;
        searchFrom = at + 1;
    }
    out.append(s.substr(emitted));
    return out;
}

// The rules for credentials, tokens and keys, in their order.
constexpr std::array<Rule, 10> kSecretRules{
    authorizationRule<true>, authorizationRule<false>, jwtRule,           postgresRule,
    privateKeyRule,          underscoreKeyRule,        hyphenKeyRule,     vendorKeyRule,
    queryParameterRule,      labelledValueRule,
};

std::string applySecretRules(std::string s) {
    for (Rule rule : kSecretRules) s = rule(s);
    return bareUserinfoRule(urlUserinfoRule(s));
}

} // namespace

std::string redactUserPaths(std::string_view s, std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    bool useHome = home.size() > 1 && home.front() == '/';
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '/') {
            out += s[i++];
            continue;
        }
        std::string_view prefix;
        if (s.substr(i, 7) == "/Users/") prefix = "/Users/";
        else if (s.substr(i, 6) == "/home/") prefix = "/home/";
        if (!prefix.empty()) {
            std::size_t nameEnd = i + prefix.size();
            while (nameEnd < s.size() && isUserNameChar(s, nameEnd)) ++nameEnd;
            if (nameEnd > i + prefix.size()) {
                out += prefix;
                out += "[REDACTED]";
                i = redactPathBelow(s, nameEnd, out);
                continue;
            }
        }
        if (s.substr(i, 5) == "/root" && isPathBoundary(s, i + 5)) {
            out += "/root";
            i = redactPathBelow(s, i + 5, out);
            continue;
        }
        if (useHome && s.substr(i, home.size()) == home && isPathBoundary(s, i + home.size())) {
            out += "[REDACTED_HOME]";
            i = redactPathBelow(s, i + home.size(), out);
            continue;
        }
        out += s[i++];
    }
    return out;
}

std::string redactSecrets(std::string_view input) {
    try {
        return applySecretRules(std::string(input));
    } catch (...) {
        return {};
    }
}

std::string redactOutsideText(std::string_view input) {
    return text::graphemePrefix(redactSensitiveText(text::sanitizeUTF8(input)), kOutsideTextCharacters);
}

std::string redactUserPaths(std::string_view text) {
    return redactUserPaths(text, storage::homeDirectory().string());
}

std::string redactSensitiveText(std::string_view input) {
    try {
        std::string s = applySecretRules(redactUserPaths(input));
        for (Rule rule : {windowsProfileRule, emailRule, phoneRule}) s = rule(s);
        return text::graphemePrefix(s, kRedactedTextCharacters);
    } catch (...) {
        // Out of memory at worst: give nothing away rather than the raw text.
        return {};
    }
}

} // namespace tomelet
