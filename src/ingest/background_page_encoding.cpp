#include "ingest/background_page_encoding.h"

#include "platform/core/error.h"
#include "platform/core/files.h"

#include <algorithm>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace tomelet {

namespace {

namespace fs = std::filesystem;

// The page images waiting, by name ("%06d.jpg"), in page order.
std::vector<std::string> pageImageNames(const fs::path& folder) {
    static const std::regex kPageImageName("[0-9]{6}\\.jpg");
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (std::regex_match(name, kPageImageName)) names.push_back(name);
    }
    if (error) throw FileError::fromErrno(error.value(), folder.string(), false);
    std::sort(names.begin(), names.end());
    return names;
}

// The run's page as a second name of the waiting file: the page stage's
// JPEG stays where the later stages look for it.
void linkIntoRun(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (!error) return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) throw FileError::fromErrno(error.value(), to.string(), true);
}

void emptyRunFolder(const fs::path& runFolder) {
    files::removeQuietly(runFolder);
    files::createDirectories(runFolder, fs::perms(0700));
}

} // namespace

BackgroundEncodingRun nextBackgroundEncodingRun(bool conversionRunning, std::int64_t bookPages,
                                                std::int64_t pagesLeft, std::int64_t profilePageConcurrency,
                                                const BackgroundEncodingLimits& limits) {
    const std::int64_t afterConversion = std::clamp<std::int64_t>(
        profilePageConcurrency + limits.encodersBeyondProfile, 1, limits.mostEncoders);
    const bool narrow = conversionRunning && bookPages > limits.widestBookBesideConversion;
    const std::int64_t encoders = narrow ? std::min(limits.encodersBesideConversion, afterConversion) : afterConversion;
    const std::int64_t pages = std::clamp<std::int64_t>(pagesLeft, 0, encoders * limits.pagesPerEncoder);
    return {std::clamp<std::int64_t>(encoders, 1, std::max<std::int64_t>(pages, 1)), pages};
}

void encodePageImagesInRuns(LocalPageImageEncoding& encoder, const fs::path& jpegFolder, const fs::path& runFolder,
                            const fs::path& webpFolder, std::int64_t profilePageConcurrency,
                            const std::shared_ptr<const std::atomic<bool>>& conversionEnded, std::stop_token stop,
                            const BackgroundEncodingLimits& limits) {
    const auto names = pageImageNames(jpegFolder);
    files::createDirectories(webpFolder, fs::perms(0700));
    std::size_t next = 0;
    while (next < names.size()) {
        if (stop.stop_requested()) throw CancellationError();
        const bool conversionRunning = conversionEnded && !conversionEnded->load();
        const auto run = nextBackgroundEncodingRun(conversionRunning, static_cast<std::int64_t>(names.size()),
                                                   static_cast<std::int64_t>(names.size() - next),
                                                   profilePageConcurrency, limits);
        emptyRunFolder(runFolder);
        const std::size_t end = next + static_cast<std::size_t>(run.pages);
        for (std::size_t i = next; i < end; ++i) linkIntoRun(jpegFolder / names[i], runFolder / names[i]);
        encoder.encodePages(runFolder, webpFolder, run.encoders, false);
        next = end;
    }
    files::removeQuietly(runFolder);
}

} // namespace tomelet
