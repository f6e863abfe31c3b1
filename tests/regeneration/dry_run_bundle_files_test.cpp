// A dry run's document files, copied out of a rebuilt bundle, on a disk that
// fills up midway.
#include "agent/regeneration/dry_run_bundle_files.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// The checks depend on the copy order of base, enrichment, document. When the second copy fails,
// the first is already in place, the second keeps its earlier content and the third has not been
// started.
TEST(DryRunBundleFiles, ACopyCutShortLeavesTheEarlierFileWholeAndNothingBeside) {
    testing::TemporaryDirectory dir;
    const auto sources = dir.path() / "bundle";
    const auto output = dir.path() / "out";
    fs::create_directories(sources);
    fs::create_directories(output);
    LocalDoclingBundle bundle;
    bundle.baseDocumentURL = sources / "base.json";
    bundle.enrichmentURL = sources / "enrichment.json";
    bundle.documentURL = sources / "document.json";
    files::writeFileAtomically(bundle.baseDocumentURL, std::string(1000, 'b'));
    // At 200,000 bytes this is the only file above the 49,152-byte limit set below; the other two
    // have 1,000 bytes each and fit.
    files::writeFileAtomically(bundle.enrichmentURL, std::string(200'000, 'e'));
    files::writeFileAtomically(bundle.documentURL, std::string(1000, 'd'));
    const std::string earlier = R"({"earlier": "dry run"})";
    files::writeFileAtomically(output / "enrichment.json", earlier);

    {
        // No file may grow past 48 KiB: the disk fills while the
        // enrichment is copied.
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // By default this signal ends the process when a write crosses the limit. While it is
        // ignored, the write fails with an error instead, which can surface as an exception.
        auto* previous = ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit keeps its old value, because an
        // unprivileged process could not raise it again afterwards.
        rlimit small{48 * 1024, old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // An EXPECT and not an ASSERT, so the limit and the signal handler are put back even when
        // nothing is thrown.
        EXPECT_THROW(copyBundleDocuments(bundle, output), FileError);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(files::readFile(output / "base.json"), std::string(1000, 'b'));
    const auto left = files::readFile(output / "enrichment.json");
    // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 200,000
    // characters.
    EXPECT_TRUE(left == earlier) << "enrichment.json holds " << left.size() << " bytes";
    EXPECT_FALSE(fs::exists(output / "document.json"));
    // A partly written temporary file would show up in this listing under a name of its own.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(output)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"base.json", "enrichment.json"}));

    // The same copy into the same folder now has room, so it must replace the files left from
    // before.
    copyBundleDocuments(bundle, output);
    EXPECT_TRUE(files::readFile(output / "enrichment.json") == std::string(200'000, 'e'));
    EXPECT_EQ(files::readFile(output / "document.json"), std::string(1000, 'd'));
    // Exactly read and write for the owner, with no access for group or others.
    EXPECT_EQ(fs::status(output / "enrichment.json").permissions(), fs::perms(0600));
}

} // namespace
} // namespace tomelet
