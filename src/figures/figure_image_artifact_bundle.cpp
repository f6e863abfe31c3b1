// The WebP images of a run's figures, encoded in one run of the page encoder
// in a folder of their own that the caller takes over.
#include "figures/figure_description_analyzer.h"

#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/image/bitmap_operations.h"

#include <algorithm>
#include <cstdio>

namespace tomelet {

namespace {

// Position 1 gives "000001.jpg" and "000001.webp"; the shared number is what links an encoded
// image to its candidate.
std::string numbered(std::size_t position, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.%s", position, extension);
    return name;
}

// Strict about a missing folder: removing the same one twice throws noSuchFile, a case remove_all
// alone would pass over silently.
void removeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        throw FileError(FileErrorCode::noSuchFile, folder.string());
    }
    std::filesystem::remove_all(folder, error);
    if (error) throw FileError::fromErrno(error.value(), folder.string(), true);
}

} // namespace

// On success the folder belongs to the caller, who ends its life with removeTemporaryDirectory; on
// failure it is removed here.
FigureImageArtifactBundle FigureImageArtifactBundle::make(const std::vector<FigureAnalysisCandidate>& candidates,
                                                          bool lossless, LocalPageImageEncoding* encoder,
                                                          std::int64_t processors) {
    const auto folder = files::temporaryDirectory() / ("Tomelet-FigureArtifacts-" + makeUUID());
    const auto source = folder / "jpeg";
    const auto output = folder / "webp";
    try {
        files::createDirectories(source, std::filesystem::perms(0700));
        std::error_code ignored;
        // The mode is set on the parent folder separately from the one passed for the source
        // folder; a failure to set it is ignored.
        std::filesystem::permissions(folder, std::filesystem::perms(0700), ignored);
        files::markWorkFolder(folder);
        FigureImageArtifactBundle bundle;
        bundle.temporaryDirectory = folder;
        // The folder exists even for an empty bundle, so the caller can remove it like any other
        // without a noSuchFile error.
        if (candidates.empty()) return bundle;

        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto& jpeg = candidates[i].jpeg;
            files::writeFileAtomically(source / numbered(i + 1, "jpg"),
                                       std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()),
                                       std::filesystem::perms(0600));
        }
        const auto count = static_cast<std::int64_t>(candidates.size());
        // Never more workers than images and at least one: 3 candidates with 8 processors give 3,
        // and 0 processors give 1.
        const auto workers = processors < 1 ? 1 : std::min(count, processors);
        (encoder ? *encoder : LocalPageWebPEncoder::shared()).encodePages(source, output, workers, lossless);

        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto webp = output / numbered(i + 1, "webp");
            // A normal return from the encoder isn't taken as proof of output; one missing image
            // fails the whole bundle.
            if (!std::filesystem::is_regular_file(webp)) throw TomeletError::invalidFigureDescriptions();
            // The recorded width and height come from the candidate's JPEG, not from the WebP
            // file.
            const auto image = image::decodeJPEG(candidates[i].jpeg);
            if (!image || image->width <= 0 || image->height <= 0) throw TomeletError::invalidFigureDescriptions();
            bundle.images.push_back({candidates[i].figure.id, webp, image->width, image->height});
        }
        return bundle;
    } catch (...) {
        // The caller never learns the path when this throws, so nobody else could remove the
        // folder.
        files::removeQuietly(folder);
        throw;
    }
}

void FigureImageArtifactBundle::removeTemporaryDirectory() const { removeFolder(temporaryDirectory); }

void removeTemporaryDirectory(const FigureDescriptionAnalysis& analysis) { removeFolder(analysis.temporaryDirectory); }

} // namespace tomelet
