// Settings read by the program and the search for a local model folder.
#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/model_preparation.h"
#include "embed-sidecar/runtime_error.h"
#include "embed-sidecar/sidecar_settings.h"
#include "platform/core/files.h"
#include "failure_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tomelet;
using namespace tomelet::embed;
using namespace tomelet::testing;
namespace fs = std::filesystem;

namespace {

// Writes the files that the completeness check looks for; their contents are dummies because these
// tests depend only on which entries exist. With `weights` false the folder gets no
// model.safetensors, and an existing one is not removed. A second call on the same folder with
// weights completes it.
void makeModelFolder(const fs::path& folder, bool weights = true) {
    files::writeFileAtomically(folder / "config.json", "{}");
    files::writeFileAtomically(folder / "tokenizer.json", "{}");
    if (weights) files::writeFileAtomically(folder / "model.safetensors", "x");
}

// A program folder bin/ beside share/tomelet/Models/bge-m3-mlx-fp16.
struct Installation {
    // Must stay the first member: the two paths below are built from it during initialisation,
    // which follows declaration order.
    TemporaryDirectory root;
    fs::path executable = root / "bin" / "tomelet-mlx-embed";
    fs::path resourceModel = root / "share" / "tomelet" / "Models" / "bge-m3-mlx-fp16";
    // An empty file is enough, since the tests resolve this path but do not run it. The model
    // folder is not created here, so an installation starts without a shipped model.
    Installation() { files::writeFileAtomically(executable, ""); }
};

} // namespace

TEST(Settings, positiveIntegersAreReadUntrimmed) {
    // Whatever is not wholly a positive integer falls back to the default of 32, including values
    // with a space on either side. One leading plus is accepted, so "+16" gives 16, but "+-3" must
    // not slip through as a signed number. The twenty-digit value exceeds the 64-bit range and
    // also gives 32 rather than a clamped maximum.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {std::nullopt, 32}, {"", 32},     {" 16", 32}, {"16 ", 32}, {"0", 32},  {"-4", 32},
        {"abc", 32},        {"+16", 16},  {"16", 16},  {"1", 1},    {"99999999999999999999", 32},
        {"+-3", 32},        {"4096", 4096}};
    for (const auto& [value, expected] : cases) {
        std::map<std::string, std::string> values;
        // The key is left out for nullopt, so an unset variable and an empty one are separate
        // cases.
        if (value) values["TOMELET_MLX_EMBEDDING_BATCH_SIZE"] = *value;
        EXPECT_EQ(readEmbedderSettings(Environment(values)).maxBatchSize, expected) << value.value_or("(unset)");
    }
    EXPECT_EQ(readEmbedderSettings(Environment::empty()).maxBatchTokens, 32768);
    EXPECT_EQ(readEmbedderSettings(Environment({{"TOMELET_MLX_EMBEDDING_BATCH_TOKENS", "100"}})).maxBatchTokens, 100);
}

TEST(Settings, modeFlagsAndModelIdentifier) {
    EXPECT_EQ(modelIdentifier(Environment::empty()), "mlx-community/bge-m3-mlx-fp16");
    // The identifier is taken as it stands: spaces survive, and an empty value stays empty. The
    // default applies only when the variable is unset.
    EXPECT_EQ(modelIdentifier(Environment({{"TOMELET_MLX_EMBEDDING_MODEL_ID", " a/b "}})), " a/b ");
    EXPECT_EQ(modelIdentifier(Environment({{"TOMELET_MLX_EMBEDDING_MODEL_ID", ""}})), "");
    // The flags accept exactly "1"; "true" and a "1" with a leading space both count as off.
    EXPECT_TRUE(offlineLock(Environment({{"TOMELET_MLX_OFFLINE_LOCK", "1"}})));
    EXPECT_FALSE(offlineLock(Environment({{"TOMELET_MLX_OFFLINE_LOCK", "true"}})));
    EXPECT_FALSE(localFilesOnly(Environment({{"TOMELET_MLX_LOCAL_FILES_ONLY", " 1"}})));
    // Unlike the batch settings, a wrong token maximum does not fall back to a default: 8193 is an
    // error, and 8192 is accepted.
    EXPECT_EQ(failureOf([] { readEmbedderSettings(Environment({{"TOMELET_MLX_EMBEDDING_MAX_TOKENS", "8193"}})); }),
              "BGE-M3 corpus policy requires exactly 8192 maximum tokens");
    EXPECT_EQ(readEmbedderSettings(Environment({{"TOMELET_MLX_EMBEDDING_MAX_TOKENS", "8192"}})).maxTokenCount, 8192);
}

TEST(ModelFolder, completenessNeedsConfigTokenizerAndWeights) {
    TemporaryDirectory dir;
    EXPECT_FALSE(isCompleteModelDirectory(dir / "missing"));
    makeModelFolder(dir.path(), false);
    EXPECT_FALSE(isCompleteModelDirectory(dir.path()));
    // Entries count whatever their kind: a folder named like weights will do.
    fs::create_directory(dir / "shard.safetensors");
    EXPECT_TRUE(isCompleteModelDirectory(dir.path()));
    // Leaves the config and the weights entry in place, so the missing tokenizer alone must make
    // the folder incomplete.
    fs::remove(dir / "tokenizer.json");
    EXPECT_FALSE(isCompleteModelDirectory(dir.path()));
}

TEST(ModelFolder, configuredPathMustBeComplete) {
    Installation install;
    makeModelFolder(install.resourceModel);
    TemporaryDirectory other;
    // The shipped folder is complete and this one is not, so each result below shows which of the
    // two was consulted.
    makeModelFolder(other.path(), false);

    // Blank is ignored and the shipped folder is found.
    auto blank = resolveLocalModelDirectory(Environment({{"TOMELET_MLX_EMBEDDING_MODEL_PATH", " \t\n"}}),
                                            install.executable);
    EXPECT_EQ(blank, install.resourceModel);

    // No weights: fails although the shipped folder is complete; "." and ".."
    // are resolved away in the message.
    auto dotted = (other.path() / "." / "sub" / "..").string();
    // The "sub" folder is not created, so the path has to be reduced as text, not by asking the
    // file system. The expected message also has no trailing slash after the folder.
    EXPECT_EQ(failureOf([&] {
                  resolveLocalModelDirectory(Environment({{"TOMELET_MLX_EMBEDDING_MODEL_PATH", dotted}}),
                                             install.executable);
              }),
              "preinstalled BGE-M3 model is incomplete: " + other.path().string());

    // Adds the missing weights, after which the same folder is accepted. The configured value
    // below carries spaces and a line feed that must be trimmed first.
    makeModelFolder(other.path());
    auto configured = resolveLocalModelDirectory(
        Environment({{"TOMELET_MLX_EMBEDDING_MODEL_PATH", "  " + other.path().string() + "\n"}}), install.executable);
    EXPECT_EQ(configured, other.path());
}

TEST(ModelFolder, shippedFolderIsFoundFromTheRealExecutable) {
    Installation install;
    TemporaryDirectory elsewhere;
    // Nothing like share/tomelet/Models lies near the link, so the model can be found only by
    // following the link to bin/tomelet-mlx-embed and searching from there.
    fs::create_symlink(install.executable, elsewhere / "linked");
    // Without a configured path, a shipped folder that is absent or lacks weights gives nullopt
    // rather than an error. Only the complete folder is returned.
    EXPECT_EQ(resolveLocalModelDirectory(Environment::empty(), elsewhere / "linked"), std::nullopt);
    makeModelFolder(install.resourceModel, false);
    EXPECT_EQ(resolveLocalModelDirectory(Environment::empty(), elsewhere / "linked"), std::nullopt);
    makeModelFolder(install.resourceModel);
    EXPECT_EQ(resolveLocalModelDirectory(Environment::empty(), elsewhere / "linked"), install.resourceModel);
}

TEST(ModelPreparation, repositoryIdentifiers) {
    auto id = parseRepositoryID("mlx-community/bge-m3-mlx-fp16");
    EXPECT_EQ(id.nameSpace, "mlx-community");
    EXPECT_EQ(id.name, "bge-m3-mlx-fp16");
    // The split is at the first slash; later slashes stay in the name.
    EXPECT_EQ(parseRepositoryID("a/b/c").name, "b/c");
    // These cover no slash at all and an empty part on either side of it. The message quotes the
    // input unchanged.
    for (std::string bad : {"", "plain", "/name", "space/"}) {
        EXPECT_EQ(failureOf([&] { parseRepositoryID(bad); }),
                  "Invalid Hugging Face repository ID: '" + bad + "'. Expected format 'namespace/name'.");
    }
}

TEST(ModelPreparation, progressLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The total comes first, then the completed count. A total of zero has no percentage, so this
    // call writes nothing. 999 of 1000 is 99.9 percent and is cut to 99, so rounding cannot
    // announce 100 early. Calls are independent: 33 may follow 100.
    logDownloadProgress({0, 0}, fds[1]);
    logDownloadProgress({1000, 999}, fds[1]);
    logDownloadProgress({3, 3}, fds[1]);
    logDownloadProgress({3, 1}, fds[1]);
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    // The loop ends when read returns 0, which requires the write end to be closed already; with
    // it open, read would block once the pipe was empty.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(text, "[tomelet-mlx] download 99%\n[tomelet-mlx] download 100%\n[tomelet-mlx] download 33%\n");
}
