/*
 * Maps a safetensors file into memory, checks its JSON header and hands out views of its tensors,
 * widening 16-bit elements to 32-bit floats when they are copied out. The file is an 8-byte header
 * length, the header, then the data, from whose start the tensor offsets count. Views point
 * straight into the mapping, so they are valid only while the SafetensorsFile lives. The
 * constructor compares each tensor's byte range with its shape; copying does no bounds checks of
 * its own.
 */
#include "embed-sidecar/encoder/safetensors_file.h"

#include "embed-sidecar/encoder/encoder_error.h"

#include <simdjson.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tomelet {

namespace {

std::size_t elementSize(TensorDType dtype) { return dtype == TensorDType::float32 ? 4 : 2; }

[[noreturn]] void malformed(const std::filesystem::path& path, const std::string& why) {
    throw EncoderError("invalid safetensors file " + path.string() + ": " + why);
}

} // namespace

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1f;
    std::uint32_t mantissa = h & 0x3ff;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        // Infinity and NaN have all exponent bits set in both formats; a nonzero mantissa stays
        // nonzero, so NaN stays NaN.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The exponent bias goes from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes
        // 127 and gives 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise it for the wider format.
        exponent = 113;
        // Each doubling of the mantissa is paid for by one step of the exponent. Mantissa 1 shifts
        // ten times and ends at exponent 103, which is 2^-24. The mantissa isn't zero here, so the
        // loop ends.
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        // The bit at 0x400 is now the leading one that the wider format implies, so it is masked
        // off.
        bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
    }
    return std::bit_cast<float>(bits);
}

// A bfloat16 is the upper half of a 32-bit float: 0x3F80 becomes 0x3F800000, which is 1.0.
float bfloat16ToFloat(std::uint16_t bits) { return std::bit_cast<float>(std::uint32_t(bits) << 16); }

// An empty shape gives 1, the single element of a scalar; a zero dimension gives 0.
std::int64_t TensorView::elementCount() const {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

// The range is counted in elements, not bytes, and the caller must keep it within elementCount.
void TensorView::copyElements(std::size_t first, std::size_t count, float* out) const {
    switch (dtype) {
    case TensorDType::float32:
        std::memcpy(out, data + first * 4, count * 4);
        return;
    case TensorDType::float16:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t v;
            // Copied bytewise because a tensor's data need not start at an even address.
            std::memcpy(&v, data + (first + i) * 2, 2);
            out[i] = halfToFloat(v);
        }
        return;
    case TensorDType::bfloat16:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, data + (first + i) * 2, 2);
            out[i] = bfloat16ToFloat(v);
        }
        return;
    }
}

std::vector<float> TensorView::toFloat32() const {
    std::vector<float> out(static_cast<std::size_t>(elementCount()));
    copyElements(0, out.size(), out.data());
    return out;
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError::fromErrno(errno, path.string(), false);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(fd);
        throw FileError::fromErrno(e, path.string(), false);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // The header length alone takes 8 bytes. This also stops an empty file before mmap, which
    // refuses a length of zero.
    if (size_ < 8) {
        ::close(fd);
        malformed(path, "too short");
    }
    mapping_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid once the descriptor is closed, but close may overwrite errno.
    const int mapErrno = errno;
    ::close(fd);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw FileError::fromErrno(mapErrno, path.string(), false);
    }
    // The destructor doesn't run when the constructor throws, so the catch block has to release
    // the mapping itself.
    try {
        const auto* bytes = static_cast<const std::byte*>(mapping_);
        std::uint64_t headerLength = 0;
        std::memcpy(&headerLength, bytes, 8);  // little-endian, like the host
        // Adding 8 to a huge 64-bit length could wrap, so the subtraction is done on size_, which
        // is at least 8 here.
        if (headerLength > size_ - 8) malformed(path, "header longer than the file");
        const std::byte* dataStart = bytes + 8 + headerLength;
        const std::size_t dataSize = size_ - 8 - headerLength;

        simdjson::dom::parser parser;
        // simdjson may read a little past the end of its input, so the header is copied into a
        // padded buffer.
        simdjson::padded_string header(reinterpret_cast<const char*>(bytes + 8), headerLength);
        simdjson::dom::object root;
        if (parser.parse(header).get(root)) malformed(path, "header is not a JSON object");
        for (auto field : root) {
            const std::string name(field.key);
            if (name == "__metadata__") continue;
            simdjson::dom::object entry;
            std::string_view dtypeName;
            simdjson::dom::array shape, offsets;
            // Each get returns an error code that is zero on success, so the first missing or
            // mistyped field ends the chain.
            if (field.value.get(entry) || entry["dtype"].get(dtypeName) || entry["shape"].get(shape) ||
                entry["data_offsets"].get(offsets)) {
                malformed(path, "bad entry for " + name);
            }
            TensorView view;
            if (dtypeName == "F16") view.dtype = TensorDType::float16;
            else if (dtypeName == "BF16") view.dtype = TensorDType::bfloat16;
            else if (dtypeName == "F32") view.dtype = TensorDType::float32;
            else throw EncoderError("unsupported tensor type " + std::string(dtypeName) + " for " + name);
            for (auto d : shape) {
                std::int64_t v;
                if (d.get(v) || v < 0) malformed(path, "bad shape for " + name);
                view.shape.push_back(v);
            }
            std::vector<std::uint64_t> range;
            for (auto o : offsets) {
                std::uint64_t v;
                if (o.get(v)) malformed(path, "bad offsets for " + name);
                range.push_back(v);
            }
            if (range.size() != 2 || range[0] > range[1] || range[1] > dataSize) {
                malformed(path, "offsets of " + name + " outside the file");
            }
            // An F16 tensor of shape 2 by 3 must span 6 x 2 = 12 bytes.
            if (range[1] - range[0] != std::uint64_t(view.elementCount()) * elementSize(view.dtype)) {
                malformed(path, "size of " + name + " does not match its shape");
            }
            view.data = dataStart + range[0];
            tensors_.emplace(name, std::move(view));
        }
    } catch (...) {
        ::munmap(mapping_, size_);
        mapping_ = nullptr;
        throw;
    }
}

SafetensorsFile::~SafetensorsFile() {
    if (mapping_) ::munmap(mapping_, size_);
}

const TensorView& SafetensorsFile::tensor(const std::string& name) const {
    auto it = tensors_.find(name);
    if (it == tensors_.end()) throw EncoderError("missing tensor " + name + " in " + path_.string());
    return it->second;
}

} // namespace tomelet
