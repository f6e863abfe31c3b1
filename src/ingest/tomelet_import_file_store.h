// TomeletImportFileStore: the staged copies of the PDFs in the processing
// queue, one folder per import job (<root>/<job uuid in lower case>/<file>),
// so a queued import doesn't depend on the user's file staying where it was,
// and the command line and the window app can agree on a file through its
// job identifier.
//
// Thread-safe: operations run one at a time (a private mutex). Between
// processes there is no lock: the command line only tests files, and the app
// tests a handed-off file again when it takes it.
#pragma once

#include "platform/core/environment.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// Whether the file's first five bytes are "%PDF-" (a shorter file is not a PDF).
bool isPDFFile(const std::filesystem::path& file) noexcept;

class TomeletImportFileStore {
public:
    // The root: `location` when given, else $TOMELET_AGENT_IMPORT_ROOT when set
    // and not empty, else <data folder>/ImportSources; made absolute with "."
    // and ".." resolved. Creates nothing.
    explicit TomeletImportFileStore(std::optional<std::filesystem::path> location = std::nullopt,
                                    const Environment& env = Environment::process());
    static TomeletImportFileStore& shared();

    const std::filesystem::path& rootURL() const { return rootURL_; }
    // <root>/<job uuid in lower case>; nothing for a text that isn't a UUID.
    std::optional<std::filesystem::path> jobDirectory(std::string_view jobId) const;

    // Copies `source` into the job's folder (replacing an earlier copy of the
    // same name) and gives the copy; a source already lying valid in that
    // folder is given back as it is. Throws
    // TomeletAgentError::invalidArguments("Import source must be an existing
    // PDF") for a missing file or one not named ".pdf" in any case,
    // TomeletError::invalidPDF when the copy doesn't start with "%PDF-", and
    // the file error of creating the folder or copying. After a failed copy
    // or header test no job folder is left; the source is never changed.
    std::filesystem::path stageSource(const std::filesystem::path& source, std::string_view jobId);

    // `file` exactly as given when it is a valid staged source of the job: a
    // ".pdf" (any case) right inside the job's folder (paths compared as
    // text, after "." and ".." are resolved), existing, starting with "%PDF-".
    std::optional<std::filesystem::path> validatedSource(const std::filesystem::path& file,
                                                         std::string_view jobId) const;
    // Why `file` is not a valid staged source of the job: "not-pdf-extension",
    // "job-directory-mismatch", "file-missing", "invalid-pdf-header", or
    // "unknown" when it is one.
    std::string rejectionReason(const std::filesystem::path& file, std::string_view jobId) const;

    // Removes the job's folder with everything in it; never fails.
    void removeJobDirectory(std::string_view jobId);

private:
    std::filesystem::path rootURL_;
    std::mutex mutex_;
};

// The platform's standard form of a path: absolute, "." and ".." resolved
// lexically, no trailing separator. Links are not followed.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

} // namespace tomelet
