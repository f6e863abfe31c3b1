/*
 * Builds small safetensors files byte by byte, writes them to a temporary folder and checks what
 * the reader makes of them. One test covers the conversion of three number formats to 32-bit
 * floats, the other the ways a file can be malformed. The helpers do no checking themselves, which
 * lets the second test produce inconsistent files.
 */
#include "embed-sidecar/encoder/safetensors_file.h"

#include "embed-sidecar/encoder/encoder_error.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tomelet {
namespace {

std::string fileWith(const std::string& header, const std::string& data) {
    std::string out(8, '\0');
    // The file starts with the header length as a 64-bit little-endian number; the copy uses the
    // host's byte order, so the helper assumes a little-endian machine.
    const std::uint64_t n = header.size();
    std::memcpy(out.data(), &n, 8);
    return out + header + data;
}

template <class T>
std::string bytesOf(std::initializer_list<T> values) {
    std::string out;
    for (T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

TEST(SafetensorsFileTest, ReadsHalfBrainAndSingleFloats) {
    testing::TemporaryDirectory dir;
    // 1.0, -2.5, 65504 (largest half), 2^-24 (smallest subnormal half)
    const auto half = bytesOf<std::uint16_t>({0x3c00, 0xc100, 0x7bff, 0x0001});
    // 1.0, -0.5 in bfloat16
    const auto brain = bytesOf<std::uint16_t>({0x3f80, 0xbf00});
    const auto single = bytesOf<float>({0.25f, 3.0f, -7.0f});
    const std::string header =
        R"({"__metadata__": {"format": "pt"}, "h": {"dtype": "F16", "shape": [2, 2], "data_offsets": [0, 8]},)"
        R"( "b": {"dtype": "BF16", "shape": [2], "data_offsets": [8, 12]},)"
        R"( "s": {"dtype": "F32", "shape": [3], "data_offsets": [12, 24]}})";
    // Offsets count from the end of the header. The three blocks take 4 × 2, 2 × 2 and 3 × 4
    // bytes, which gives the bounds 8, 12 and 24.
    files::writeFileAtomically(dir / "w.safetensors", fileWith(header, half + brain + single));

    SafetensorsFile file(dir / "w.safetensors");
    // The metadata entry is not counted as a tensor.
    EXPECT_EQ(file.tensors().size(), 3u);
    EXPECT_EQ(file.tensor("h").shape, (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(file.tensor("h").toFloat32(), (std::vector<float>{1.0f, -2.5f, 65504.0f, 5.9604645e-8f}));
    EXPECT_EQ(file.tensor("b").toFloat32(), (std::vector<float>{1.0f, -0.5f}));
    EXPECT_EQ(file.tensor("s").toFloat32(), (std::vector<float>{0.25f, 3.0f, -7.0f}));
    float row[2];
    // Starts at element 2 and copies two, so row receives the second row of the 2 × 2 tensor.
    file.tensor("h").copyElements(2, 2, row);
    EXPECT_EQ(row[0], 65504.0f);
    EXPECT_THROW(file.tensor("missing"), EncoderError);
}

TEST(SafetensorsFileTest, RejectsMalformedFiles) {
    testing::TemporaryDirectory dir;
    const std::string data(16, '\0');
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks one rule. The second claims a header of 65535 bytes with two present, the
    // fourth ends at byte 32 of 16, and the fifth needs 12 bytes but spans 16. The integer tensor
    // has a matching size, so only its type can be the reason for rejection.
    const Case cases[] = {
        {"too short", "abc"},
        {"header past the end", std::string("\xff\xff\x00\x00\x00\x00\x00\x00", 8) + "{}"},
        {"not JSON", fileWith("not json", data)},
        {"offsets outside", fileWith(R"({"x": {"dtype": "F32", "shape": [8], "data_offsets": [0, 32]}})", data)},
        {"size differs from shape", fileWith(R"({"x": {"dtype": "F32", "shape": [3], "data_offsets": [0, 16]}})", data)},
        {"integer tensor", fileWith(R"({"x": {"dtype": "I64", "shape": [2], "data_offsets": [0, 16]}})", data)},
    };
    for (const auto& c : cases) {
        files::writeFileAtomically(dir / "bad.safetensors", c.bytes);
        EXPECT_THROW(SafetensorsFile(dir / "bad.safetensors"), EncoderError) << c.what;
    }
    // A file that can't be opened is reported as FileError, distinct from the EncoderError for bad
    // contents.
    EXPECT_THROW(SafetensorsFile(dir / "absent.safetensors"), FileError);
}

} // namespace
} // namespace tomelet
