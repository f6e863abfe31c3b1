/*
 * Checks the SHA-256, MD5 and base64 helpers against fixed expected strings and against the
 * sha256sum and md5sum programs. The streaming test takes the one-shot digest() as its reference,
 * so it shows agreement between the two paths, while the fixed vectors pin the values themselves.
 * The file tests work in a temporary folder and expect a FileError where there is no regular file
 * to read.
 */
#include "platform/crypto/digest.h"

#include "platform/core/error.h"
#include "platform/process/subprocess.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet::crypto {
namespace {

TEST(Digest, KnownVectors) {
    const std::string million(1000000, 'a');
    struct Case {
        std::string input;
        const char* sha256;
        const char* md5;
    };
    for (const auto& c : {
             Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                  "d41d8cd98f00b204e9800998ecf8427e"},
             Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                  "900150983cd24fb0d6963f7d28e17f72"},
             Case{million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                  "7707d6ae4e027c70eea2a935c2296f21"},
         }) {
        EXPECT_EQ(sha256Hex(c.input), c.sha256);
        EXPECT_EQ(md5Hex(c.input), c.md5);
    }
    // The base64 form encodes the 16 raw digest bytes, hence 24 characters ending in ==, not the
    // 32 hex digits.
    EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Digest, StreamingInPiecesEqualsOneShot) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7919);
    for (auto algorithm : {Algorithm::sha256, Algorithm::md5}) {
        Digest d(algorithm);
        // 4093 is no multiple of 64, the block size of both hashes, so pieces end inside blocks;
        // the last one is 100000 - 24 * 4093 = 1768 bytes.
        for (std::size_t offset = 0; offset < data.size(); offset += 4093) {
            d.update(std::string_view(data).substr(offset, 4093));
        }
        EXPECT_EQ(d.finish(), digest(algorithm, data));
    }
}

TEST(Digest, Base64Padding) {
    EXPECT_EQ(base64({}), "");
    EXPECT_EQ(base64({0}), "AA==");
    EXPECT_EQ(base64({0, 0}), "AAA=");
    // The bits split into 62, 63, 62, 63, which pins + and / of the standard alphabet.
    EXPECT_EQ(base64({0xfb, 0xff, 0xbf}), "+/+/");
}

std::string firstWordOf(const std::string& line) { return line.substr(0, line.find(' ')); }

TEST(Digest, FilesAgreeWithTheSystemTools) {
    testing::TemporaryDirectory folder;
    auto path = folder / "data.bin";
    {
        // The block closes the stream, so the buffered tail is on disk before the file is hashed.
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) out.put(static_cast<char>((i * 31) ^ (i >> 9)));
    }
    process::Options sha;
    sha.arguments = {"sha256sum", path.string()};
    EXPECT_EQ(sha256HexOfFile(path), firstWordOf(process::run(sha).standardOutput));
    process::Options md5;
    md5.arguments = {"md5sum", path.string()};
    auto md5Line = firstWordOf(process::run(md5).standardOutput);
    EXPECT_EQ(hexString(digestOfFile(Algorithm::md5, path)), md5Line);

    std::ifstream in(path, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(md5Base64OfFile(path), md5Base64(contents));
}

TEST(Digest, MissingFileIsAFileError) {
    testing::TemporaryDirectory folder;
    EXPECT_THROW(sha256HexOfFile(folder / "missing"), FileError);
    EXPECT_THROW(sha256HexOfFile(folder.path()), FileError);  // a folder is no file
}

} // namespace
} // namespace tomelet::crypto
