/*
 * Checks how a source file for an import is judged, copied into a folder of its job and removed
 * again. The tests write small files below a temporary folder, call the store, and then read the
 * disk, so that both the answer and what is left behind count. They share one layout rule: a job's
 * folder is the root plus the job id in lower case, although the ids are made in upper case. The
 * root does not exist until a test or the store writes into it, which lets a test show that a
 * refused source creates nothing. The last test leaves the fixture's store aside and derives the
 * root from a map of environment values.
 */
#include "ingest/tomelet_import_file_store.h"

#include "model/tomelet_agent_error.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/core/uuid.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// Only the header makes this a PDF for the store; the rest need not be a readable document.
const std::string kPDF = "%PDF-1.7\n% a staged book\n";

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, which a plain char above 127 can have, hence
    // the cast to unsigned char first.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class ImportFileStoreTest : public ::testing::Test {
protected:
    // Creates missing parent folders and replaces an existing file. The stream closes at the end
    // of its statement, so the bytes are written before the path is returned and the call can
    // stand directly inside stageSource().
    fs::path write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A missing file reads as an empty string, just like an empty one.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path jobFolder(const std::string& job) const { return root / lower(job); }

    testing::TemporaryDirectory dir;
    // Built from dir and used by store, so these three members must keep this order.
    fs::path root = dir / "ImportSources";
    TomeletImportFileStore store{root};
    std::string job = makeUUID();  // upper case, as the app makes them
};

TEST_F(ImportFileStoreTest, RejectionWordsFollowTheOrderOfTheTests) {
    write(jobFolder(job) / "book.pdf", kPDF);
    write(jobFolder(job) / "book.txt", kPDF);
    write(jobFolder(job) / "short.pdf", "%PDF");
    write(jobFolder(job) / "sub" / "book.pdf", kPDF);
    const std::string other = makeUUID();
    write(jobFolder(other) / "book.pdf", kPDF);
    fs::create_directories(root / job);  // the upper-case spelling of the folder
    // Where the file system ignores case, this is the same file as the first one; the equal bytes
    // keep that one valid.
    write(root / job / "book.pdf", kPDF);

    struct Case {
        fs::path file;
        std::string jobId;
        const char* word;
    };
    // A file may fail several tests, and the word names the first: missing.txt does not exist
    // either, but its extension is judged earlier. Each row that expects a mismatch names a file
    // that does exist, so only the folder or the job id can be the reason.
    const std::vector<Case> cases = {
        {jobFolder(job) / "book.pdf", job, "unknown"},
        {jobFolder(job) / "book.pdf", lower(job), "unknown"},
        {jobFolder(job) / "sub" / ".." / "book.pdf", job, "unknown"},
        {jobFolder(job) / "book.txt", job, "not-pdf-extension"},
        {jobFolder(job) / "missing.txt", job, "not-pdf-extension"},
        {jobFolder(job) / "sub" / "book.pdf", job, "job-directory-mismatch"},
        {jobFolder(other) / "book.pdf", job, "job-directory-mismatch"},
        // Paths are compared as text, whatever the file system thinks of case.
        {root / job / "book.pdf", job, "job-directory-mismatch"},
        {jobFolder(job) / "book.pdf", "not-a-uuid", "job-directory-mismatch"},
        {jobFolder(job) / "missing.pdf", job, "file-missing"},
        {jobFolder(job) / "short.pdf", job, "invalid-pdf-header"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.rejectionReason(c.file, c.jobId), c.word) << c.file;
        auto valid = store.validatedSource(c.file, c.jobId);
        // "unknown" means that no reason for a rejection was found. Paths compare as text, so the
        // row with sub/.. must come back with those parts still in it.
        if (std::string(c.word) == "unknown") {
            EXPECT_EQ(valid, c.file) << "given back exactly as passed in";
        } else {
            EXPECT_FALSE(valid) << c.file;
        }
    }
}

TEST_F(ImportFileStoreTest, StagingCopiesIntoTheJobFolderUnderTheSameName) {
    auto source = write(dir / "picked" / "X.PDF", kPDF);
    auto staged = store.stageSource(source, job);
    EXPECT_EQ(staged, jobFolder(job) / "X.PDF");
    EXPECT_EQ(read(staged), kPDF);
    EXPECT_EQ(read(source), kPDF);
    EXPECT_EQ(store.validatedSource(staged, job), staged);
    // The mask leaves out file type and similar bits, so that only the permission bits are
    // compared.
    EXPECT_EQ(fs::status(jobFolder(job)).permissions() & fs::perms::all, fs::perms(0700));
    // CACHEDIR.TAG is the usual mark by which backup tools recognise a folder they may skip.
    EXPECT_TRUE(fs::exists(jobFolder(job) / "CACHEDIR.TAG"));

    // A second file of the same name for the same job replaces the first.
    auto second = write(dir / "other" / "X.PDF", kPDF + "second\n");
    EXPECT_EQ(store.stageSource(second, job), staged);
    EXPECT_EQ(read(staged), kPDF + "second\n");

    // A file already lying valid in the job folder is taken as it is.
    auto before = fs::last_write_time(staged);
    // The extra "." spells the staged path differently, yet the plain spelling comes back. The
    // unchanged write time shows that the file was not copied onto itself.
    EXPECT_EQ(store.stageSource(jobFolder(job) / "." / "X.PDF", job), staged);
    EXPECT_EQ(fs::last_write_time(staged), before);
}

TEST_F(ImportFileStoreTest, ASourceThatIsNotAnExistingPDFIsRefusedAndNothingIsCreated) {
    struct Case {
        fs::path source;
        const char* what;
    };
    // The sources are all written while the list is built, and they lie beside the root, so a root
    // that exists afterwards could only come from the store.
    for (const auto& c : std::vector<Case>{
             {dir / "missing.pdf", "a missing file"},
             {write(dir / "book.txt", kPDF), "another extension"},
             {write(dir / "book", kPDF), "no extension"},
         }) {
        try {
            store.stageSource(c.source, job);
            ADD_FAILURE() << c.what << " was staged";
        } catch (const TomeletAgentError& error) {
            EXPECT_EQ(error.errorCase(), TomeletAgentError::Case::invalidArguments);
            EXPECT_EQ(error.text(), "Import source must be an existing PDF") << c.what;
        }
        EXPECT_FALSE(fs::exists(root)) << c.what;
    }
}

TEST_F(ImportFileStoreTest, ACopyWithoutThePDFHeaderLeavesNoJobFolder) {
    for (const std::string& bytes : {std::string("%PDF"), std::string("<html>not a pdf</html>"), std::string()}) {
        auto source = write(dir / "fake.pdf", bytes);
        // These sources exist and end in .pdf, so they are not refused up front as in the test
        // above; the missing header is what fails them, with another type of error.
        EXPECT_THROW(store.stageSource(source, job), TomeletError) << bytes;
        EXPECT_FALSE(fs::exists(jobFolder(job))) << bytes;
        EXPECT_EQ(read(source), bytes);
    }
    // Also when an earlier valid copy was there: the whole folder goes.
    store.stageSource(write(dir / "good.pdf", kPDF), job);
    try {
        store.stageSource(write(dir / "fake.pdf", "nope"), job);
        ADD_FAILURE() << "staged";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidPDF);
    }
    EXPECT_FALSE(fs::exists(jobFolder(job)));
}

TEST_F(ImportFileStoreTest, ADamagedSourceInsideTheJobFolderIsNeverDeleted) {
    // Lying where its copy would go: removing "the earlier copy" would remove
    // the user's only file.
    auto inPlace = write(jobFolder(job) / "book.pdf", "damaged");
    // Source and target are the same path here, so the clean-up after a failed copy must spare it.
    EXPECT_THROW(store.stageSource(inPlace, job), TomeletError);
    EXPECT_EQ(read(inPlace), "damaged");
    // In a sub-folder of the job folder: the failed copy goes, the source stays.
    auto nested = write(jobFolder(job) / "sub" / "nested.pdf", "damaged too");
    EXPECT_THROW(store.stageSource(nested, job), TomeletError);
    EXPECT_EQ(read(nested), "damaged too");
    // Unlike in the test above, the job folder cannot go as a whole, because the source lies
    // inside it; only the copy is removed.
    EXPECT_FALSE(fs::exists(jobFolder(job) / "nested.pdf"));
}

TEST_F(ImportFileStoreTest, RemovingAJobFolderNeverFailsAndStaysInsideTheRoot) {
    auto staged = store.stageSource(write(dir / "book.pdf", kPDF), job);
    store.removeJobDirectory(job);
    EXPECT_FALSE(fs::exists(staged.parent_path()));
    EXPECT_TRUE(fs::exists(root));
    EXPECT_NO_THROW(store.removeJobDirectory(job));
    EXPECT_NO_THROW(store.removeJobDirectory(makeUUID()));
    // Joined to the root as they are, "" and "." would name the root itself, ".." its parent, and
    // "/" would replace the whole path. None of them may remove anything, which the two checks
    // below confirm for the root and for a file beside it.
    for (const char* hostile : {"", "..", ".", "../ImportSources", "/"}) store.removeJobDirectory(hostile);
    EXPECT_TRUE(fs::exists(root));
    EXPECT_TRUE(fs::exists(dir / "book.pdf"));
}

TEST_F(ImportFileStoreTest, TheRootComesFromTheEnvironmentUnlessTheValueIsEmpty) {
    const fs::path data = dir / "data";
    struct Case {
        std::optional<std::string> value;
        fs::path expected;
    };
    // An empty value counts as unset. The third row is resolved as text, though neither folder
    // exists: a/../staged/ becomes staged, without the closing slash, which would make the paths
    // unequal.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, data / "Tomelet" / "ImportSources"},
             {"", data / "Tomelet" / "ImportSources"},
             {(dir / "a" / ".." / "staged" / "").string(), dir / "staged"},
         }) {
        std::map<std::string, std::string> values{{"XDG_DATA_HOME", data.string()}};
        if (c.value) values["TOMELET_AGENT_IMPORT_ROOT"] = *c.value;
        EXPECT_EQ(TomeletImportFileStore(std::nullopt, Environment(values)).rootURL(), c.expected);
    }
}

} // namespace
} // namespace tomelet
