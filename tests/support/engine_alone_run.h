// The Tesseract program alone on a gray page image, as a reader would run it
// by hand: the peer both the OCR tests and the scan benchmark hold a stored
// page to. Free of the test framework, so a benchmark can include it.
#pragma once

#include "platform/core/configuration.h"
#include "platform/core/files.h"
#include "platform/pdf/bitmap.h"
#include "platform/process/subprocess.h"

#include <filesystem>
#include <string>

namespace tomelet::testing {

// Runs `tesseract IMAGE - -l LANGUAGE --psm MODE --dpi DPI` on the gray
// image, written into `folder` (`-l jpn --psm 3` for horizontal pages,
// `-l jpn_vert --psm 5` for vertical ones), its OpenMP runtime held to one
// thread as the application holds its own.
inline process::RunResult runEngineAlone(const pdf::Bitmap& gray, const std::string& language, int mode, int dpi,
                                         const std::filesystem::path& folder) {
    const auto image = folder / "page.pgm";
    std::string pgm = "P5\n" + std::to_string(gray.width) + " " + std::to_string(gray.height) + "\n255\n";
    for (int y = 0; y < gray.height; ++y) pgm.append(reinterpret_cast<const char*>(gray.row(y)), gray.width);
    files::writeFileAtomically(image, pgm);
    process::Options options;
    options.arguments = {"tesseract", image.string(), "-", "-l", language, "--psm", std::to_string(mode),
                         "--dpi", std::to_string(dpi)};
    options.standardInput = process::Redirect::discard;
    auto environment = Environment::process().all();
    environment["OMP_THREAD_LIMIT"] = "1";
    options.environment = std::move(environment);
    return process::run(options);
}

} // namespace tomelet::testing
