// Checking that bytes are a whole image any common decoder reads (PNG, JPEG,
// WebP, GIF, TIFF, …), and turning such an image into JPEG bytes (libvips).
// Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tomelet::image {

// Whether an image decoder can decode `bytes` completely; a truncated image
// is refused.
bool isDecodableImage(std::string_view bytes);

// `bytes` decoded completely and written again as a baseline JPEG at the
// highest quality, transparency laid over white; nothing when they don't
// decode.
std::optional<std::vector<std::uint8_t>> reencodeAsJPEG(std::string_view bytes);

} // namespace tomelet::image
