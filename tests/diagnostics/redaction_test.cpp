#include "diagnostics/redaction.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tomelet {
namespace {

TEST(Redaction, UserPaths) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"open /Users/taro/Books/本.pdf failed", "open /Users/[REDACTED]/[REDACTED].pdf failed"},
        {"/home/hanako/Documents/my scans/book one.PDF: No such file",
         "/home/[REDACTED]/[REDACTED].PDF: No such file"},
        {"\"/home/hanako/a/b.tar.gz\"", "\"/home/[REDACTED]/[REDACTED].gz\""},
        {"see /home/hanako", "see /home/[REDACTED]"},
        {"cd /home/hanako/, then", "cd /home/[REDACTED]/, then"},
        {"/home/hanako/notes.markdown", "/home/[REDACTED]/[REDACTED]"},
        {"/root/.config/x.json and /rootfs/y", "/root/[REDACTED].json and /rootfs/y"},
        {"/srv/people/ken/Books/a.pdf. Next", "[REDACTED_HOME]/[REDACTED].pdf. Next"},
        {"/srv/people/kenji stays", "/srv/people/kenji stays"},
        {"‘/Users/taro’ <x>", "‘/Users/[REDACTED]’ <x>"},
        {"no paths here /usr/share/x", "no paths here /usr/share/x"},
        {"/home/ empty name", "/home/ empty name"},
        // A path ends before words that neither lead to a further folder nor
        // end in a file name with an extension.
        {"open /home/hanako/My Books/report final failed badly",
         "open /home/[REDACTED]/[REDACTED] final failed badly"},
        {"/home/hanako/scans failed", "/home/[REDACTED]/[REDACTED] failed"},
        {"/home/hanako/My Big Books/part two/scan 1.pdf was read",
         "/home/[REDACTED]/[REDACTED].pdf was read"},
        {"/Users/taro/Books/My Book.pdf failed twice", "/Users/[REDACTED]/[REDACTED].pdf failed twice"},
        {"/Users/taro/Books/draft copy\nnext line", "/Users/[REDACTED]/[REDACTED] copy\nnext line"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(redactUserPaths(input, "/srv/people/ken"), expected) << input;
    }
}

TEST(Redaction, SensitiveText) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Authorization: Bearer abc.DEF-123_x~+/=", "Authorization: Bearer [REDACTED]"},
        {"authorization: bearer   tok", "authorization: Bearer [REDACTED]"},
        {"Authorization: Basic dXNlcjpwYXNz==", "Authorization: Basic [REDACTED]"},
        {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", "token [REDACTED_JWT] end"},
        {"eyJhbGciOiJIUzI1NiJ9.only-two", "eyJhbGciOiJIUzI1NiJ9.only-two"},
        {"db postgres://u:p@host:5432/db?x=1 ok", "db postgresql://[REDACTED] ok"},
        {"DB POSTGRESQL://u:p@h/d", "DB postgresql://[REDACTED]"},
        {"key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\ntrailer",
         "key:\n[REDACTED_PRIVATE_KEY]"},
        {"-----BEGIN CERTIFICATE-----\nMIIB", "-----BEGIN CERTIFICATE-----\nMIIB"},
        {"stripe sk_live_abcdefghijklmnop1234 github ghp_ABCDEFGHIJKLMNOPQRSTuvwxyz0123456789",
         "stripe [REDACTED_API_KEY] github [REDACTED_API_KEY]"},
        {"key sk-proj-abcdefghijklmnopqrstuvwxyz0123 short sk-abc", "key [REDACTED_API_KEY] short sk-abc"},
        {"GET https://s.example/b/o.pdf?X-Goog-Algorithm=GOOG4&X-Goog-Signature=abc123&x=1 done",
         "GET https://s.example/b/o.pdf?X-Goog-Algorithm=GOOG4&X-Goog-Signature=[REDACTED]&x=1 done"},
        {"u?access_token=a&page=2&sig=zz&api_key=k#frag", "u?access_token=[REDACTED]&page=2&sig=[REDACTED]&api_key=[REDACTED]#frag"},
        {"C:\\Users\\Taro\\Documents\\a.pdf", "C:\\Users\\[REDACTED]\\Documents\\a.pdf"},
        {"mail taro.yamada+tag@example.co.jp now", "mail [REDACTED_EMAIL] now"},
        {"x@y is not an address", "x@y is not an address"},
        {"call +81 90-1234-5678 or 0123456789", "call [REDACTED_PHONE] or [REDACTED_PHONE]"},
        {"nine 123456789 digits", "nine 123456789 digits"},
        {"page 12 of 300", "page 12 of 300"},
        // The user part of a URL, whatever the scheme; the host stays.
        {"POST http://alice:secret@127.0.0.1:11434/api/chat failed", "POST http://[REDACTED]@127.0.0.1:11434/api/chat failed"},
        {"base=\"https://bob:p%40ss@api.example.jp/v1?x=1\"", "base=\"https://[REDACTED]@api.example.jp/v1?x=1\""},
        {"ftp://user@files.local/a", "ftp://[REDACTED]@files.local/a"},
        {"http://127.0.0.1:3000/books/a@b", "http://127.0.0.1:3000/books/a@b"},
        {"no scheme ://x:y@z", "no scheme ://x:y@z"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(redactSensitiveText(input), expected) << input;
}

// Common credential shapes, in log lines and in texts from outside alike.
TEST(Redaction, CommonCredentialShapes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"key AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q used", "key [REDACTED_API_KEY] used"},
        {"token ya29.a0AfH6SMBx3Y_kLmNoPqRsTuVwXyZ-0123456789 expired", "token [REDACTED_API_KEY] expired"},
        {"slack xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp ok", "slack [REDACTED_API_KEY] ok"},
        {"aws AKIAIOSFODNN7EXAMPLE region", "aws [REDACTED_API_KEY] region"},
        {"Cookie: session=abc123; theme=dark\nnext line", "Cookie: [REDACTED]\nnext line"},
        {"< Set-Cookie: sid=s3cr3t; Path=/; HttpOnly", "< Set-Cookie: [REDACTED]"},
        {"password=hunter2 and more", "password=[REDACTED] and more"},
        {"db_password: hunter2", "db_password: [REDACTED]"},
        {R"({"user":"taro","password":"hunter 2","n":1})", R"({"user":"taro","password":"[REDACTED]","n":1})"},
        {R"({"client_secret": "abc"})", R"({"client_secret": "[REDACTED]"})"},
        {"Authorization: Token 0123456789abcdef", "Authorization: Token [REDACTED]"},
        {R"("Authorization": "Token abc def")", R"("Authorization": "Token [REDACTED]")"},
        {"authorization=s3cr3tvalue", "authorization=[REDACTED]"},
        {"connect alice:s3cret@db.example.jp:5432 failed", "connect [REDACTED]@db.example.jp:5432 failed"},
        {"dsn=\"bob:p%40ss@10.0.0.5/db\"", "dsn=\"[REDACTED]@10.0.0.5/db\""},
        // Shapes that only look alike stay.
        {"AIzaShort and AKIAshort and ya29.x", "AIzaShort and AKIAshort and ya29.x"},
        {"the password is on page 3", "the password is on page 3"},
        {"at 10:30 we met taro@example.jp", "at 10:30 we met [REDACTED_EMAIL]"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(redactSensitiveText(input), expected) << input;
        // The same shapes go from log lines, whose e-mail addresses stay.
        if (input.find("taro@") == std::string::npos) {
            EXPECT_EQ(redactSecrets(input), expected) << input;
        }
    }
}

// The secrets alone, for log lines: paths, numbers and addresses stay.
TEST(Redaction, SecretsOnly) {
    EXPECT_EQ(redactSecrets("GET http://u:pw@h/x?key=abc from /home/hanako/a.pdf, 0123456789 taro@example.com"),
              "GET http://[REDACTED]@h/x?key=[REDACTED] from /home/hanako/a.pdf, 0123456789 taro@example.com");
    EXPECT_EQ(redactSecrets("Authorization: Basic YWxpY2U6c2VjcmV0"), "Authorization: Basic [REDACTED]");
}

// A body from outside: valid UTF-8, redacted, at most 1000 characters.
TEST(Redaction, OutsideText) {
    EXPECT_EQ(redactOutsideText("bad \xff key sk-ant-api03-abcdefghijklmnopqrstuvwxyz"), "bad \uFFFD key [REDACTED_API_KEY]");
    EXPECT_EQ(text::graphemeCount(redactOutsideText(std::string(5000, 'a'))), kOutsideTextCharacters);
}

TEST(Redaction, PathsComeFirstAndTheResultIsCutByCharacters) {
    EXPECT_EQ(redactSensitiveText("/Users/taro.yamada@example.com/a.pdf"), "/Users/[REDACTED]/[REDACTED].pdf");
    std::string longText;
    for (int i = 0; i < 4100; ++i) longText += "語";
    auto out = redactSensitiveText(longText);
    EXPECT_EQ(text::graphemeCount(out), 4000u);
}

TEST(Redaction, AdversarialInputsFinish) {
    // Correctness on the shapes that make backtracking engines slow; the
    // timing is measured by the benchmark.
    std::string text(200000, '@');
    EXPECT_EQ(redactSensitiveText(text).size(), text::graphemePrefix(text, 4000).size());
    std::string runs;
    for (int i = 0; i < 20000; ++i) runs += "a.a@";
    EXPECT_FALSE(redactSensitiveText(runs).empty());
    std::string digits;
    for (int i = 0; i < 20000; ++i) digits += "1 - ";
    EXPECT_EQ(redactSensitiveText(digits).substr(0, 16), "[REDACTED_PHONE]");
}

} // namespace
} // namespace tomelet
