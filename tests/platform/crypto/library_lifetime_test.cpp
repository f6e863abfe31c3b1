// OpenSSL's state lives until the process ends: a static object made before
// the first hash, whose destructor (as a store's writer joined at exit) still
// hashes, ends the process cleanly. Played by a copy of this program.
#include "platform/crypto/library_lifetime.h"

#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace tomelet::crypto {
namespace {

constexpr const char* kChildVariable = "TOMELET_OPENSSL_LIFETIME_CHILD";

TEST(OpenSSLLifetime, AHashInAStaticDestructorEndsTheProcessCleanly) {
    if (std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the outer test";
    process::Options options;
    options.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=OpenSSLLifetime.Inner"};
    options.environment = std::map<std::string, std::string>{{kChildVariable, "1"}};
    const auto result = process::run(options, {}, {}, std::chrono::seconds(60));
    EXPECT_EQ(result.status.signal, 0);
    EXPECT_EQ(result.status.code, 0) << result.standardOutput << result.standardError;
    // The destructor's hash, after what the test framework printed.
    EXPECT_TRUE(result.standardOutput.ends_with("\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"))
        << result.standardOutput;
}

// SHA-256 through OpenSSL itself (the digests of digest.h no longer use it;
// TLS and the window application's libraries still do).
std::string openSSLSHA256Hex(std::string_view text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), out, &size, EVP_sha256(), nullptr) != 1) return "failed";
    return hexString(Bytes(out, out + size));
}

TEST(OpenSSLLifetime, Inner) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the copy the outer test starts";
    keepOpenSSLUntilProcessEnd();
    struct HashesAtExit {
        ~HashesAtExit() { std::printf("%s\n", openSSLSHA256Hex("abc").c_str()); }
    };
    // Made before OpenSSL's first use, so it goes after whatever that use
    // registers for the exit.
    static HashesAtExit hashesAtExit;
    (void)openSSLSHA256Hex("first use");
    std::exit(0);
}

} // namespace
} // namespace tomelet::crypto
