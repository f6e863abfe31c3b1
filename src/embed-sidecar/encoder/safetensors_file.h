// A memory-mapped safetensors weight file: named tensors of 16- and 32-bit
// floats, read in place and widened to 32-bit floats on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tomelet {

enum class TensorDType { float16, bfloat16, float32 };

// One tensor inside a mapped file. `data` stays valid while the file lives.
struct TensorView {
    TensorDType dtype = TensorDType::float32;
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;

    std::int64_t elementCount() const;
    // Widens elements [first, first + count) to 32-bit floats.
    void copyElements(std::size_t first, std::size_t count, float* out) const;
    // The whole tensor as 32-bit floats.
    std::vector<float> toFloat32() const;
};

class SafetensorsFile {
public:
    // Maps the file and reads its header; throws EncoderError for a malformed
    // header, an unsupported element type or offsets outside the file, and
    // FileError when the file can't be opened.
    explicit SafetensorsFile(const std::filesystem::path& path);
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::map<std::string, TensorView>& tensors() const { return tensors_; }
    bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
    // Throws EncoderError when the name is missing.
    const TensorView& tensor(const std::string& name) const;

private:
    std::filesystem::path path_;
    void* mapping_ = nullptr;
    std::size_t size_ = 0;
    std::map<std::string, TensorView> tensors_;
};

// 16-bit float formats to 32-bit floats.
float halfToFloat(std::uint16_t bits);
float bfloat16ToFloat(std::uint16_t bits);

} // namespace tomelet
