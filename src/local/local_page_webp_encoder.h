// WebP page and figure images: a folder of "%06d.jpg" files becomes a folder
// of "%06d.webp" files in one run of the document script's "encode-pages".
#pragma once

#include "local/docling_runtime.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tomelet {

// How the pipeline holds the encoder.
class LocalPageImageEncoding {
public:
    virtual ~LocalPageImageEncoding() = default;
    virtual void encodePages(const std::filesystem::path& input, const std::filesystem::path& output,
                             std::int64_t workers, bool lossless) = 0;
};

class LocalPageWebPEncoder final : public LocalPageImageEncoding {
public:
    explicit LocalPageWebPEncoder(DoclingRuntime runtime = DoclingRuntime());
    static LocalPageWebPEncoder& shared();

    // Creates `output`, then converts every "%06d.jpg" of `input`. A started
    // encoding runs to its end. Throws the folder's FileError,
    // TomeletError.localDoclingRuntimeUnavailable, .localDoclingFailed or the
    // launch error.
    void encodePages(const std::filesystem::path& input, const std::filesystem::path& output, std::int64_t workers,
                     bool lossless) override;

    // The command line and environment of an encoding.
    DoclingLaunch encodeLaunch(const std::filesystem::path& input, const std::filesystem::path& output,
                               std::int64_t workers, bool lossless) const;

private:
    DoclingRuntime runtime_;
};

} // namespace tomelet
