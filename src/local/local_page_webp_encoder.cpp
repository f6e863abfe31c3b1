/*
 * Assembles a script command line from the runtime's script path and environment, then hands it to
 * a child process, so no image is decoded here.
 */
#include "local/local_page_webp_encoder.h"

#include "platform/core/files.h"

namespace tomelet {

LocalPageWebPEncoder::LocalPageWebPEncoder(DoclingRuntime runtime) : runtime_(std::move(runtime)) {}

LocalPageWebPEncoder& LocalPageWebPEncoder::shared() {
    // Built on the first call; C++ runs that construction once even when threads race to it.
    static LocalPageWebPEncoder encoder;
    return encoder;
}

DoclingLaunch LocalPageWebPEncoder::encodeLaunch(const std::filesystem::path& input,
                                                 const std::filesystem::path& output, std::int64_t workers,
                                                 bool lossless) const {
    // Zero, negative and one all become a single worker, while 4 is passed on as 4.
    std::vector<std::string> arguments = {
        "encode-pages", "--input", input.string(), "--output", output.string(),
        "--workers", std::to_string(workers >= 2 ? workers : 1),
    };
    if (lossless) arguments.push_back("--lossless");
    return runtime_.launch(runtime_.scriptURL(), arguments, runtime_.baseEnvironment(), {"pillow>=11,<13"}, false);
}

void LocalPageWebPEncoder::encodePages(const std::filesystem::path& input, const std::filesystem::path& output,
                                       std::int64_t workers, bool lossless) {
    // Comes first, so a folder that can't be created throws before a child is started.
    files::createDirectories(output);
    runDoclingChild(encodeLaunch(input, output, workers, lossless));
}

} // namespace tomelet
