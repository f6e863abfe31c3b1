#include "ingest/tomelet_import_file_store.h"

#include "model/tomelet_agent_error.h"
#include "model/tomelet_error.h"
#include "offline/source_pdf_cache.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <cctype>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotAnExistingPDF = "Import source must be an existing PDF";

bool hasPDFExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pdf";
}

bool fileExists(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec);
}

std::string lowercaseASCII(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

fs::path chooseRoot(const std::optional<fs::path>& location, const Environment& env) {
    if (location) return standardizedPath(*location);
    if (auto value = env.get("TOMELET_AGENT_IMPORT_ROOT"); value && !value->empty()) {
        return standardizedPath(fs::path(*value));
    }
    return standardizedPath(storage::applicationSupportDirectory(env) / "ImportSources");
}

} // namespace

bool isPDFFile(const fs::path& file) noexcept { return isValidPDFFile(file); }

fs::path standardizedPath(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path normal = absolute.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

TomeletImportFileStore::TomeletImportFileStore(std::optional<fs::path> location, const Environment& env)
    : rootURL_(chooseRoot(location, env)) {}

TomeletImportFileStore& TomeletImportFileStore::shared() {
    static TomeletImportFileStore store;
    return store;
}

// Only a UUID names a job folder: any other text could name a path outside
// the root ("..", "a/b").
std::optional<fs::path> TomeletImportFileStore::jobDirectory(std::string_view jobId) const {
    if (!isUUID(jobId)) return std::nullopt;
    return rootURL_ / lowercaseASCII(jobId);
}

std::string TomeletImportFileStore::rejectionReason(const fs::path& file, std::string_view jobId) const {
    fs::path standardized = standardizedPath(file);
    if (!hasPDFExtension(standardized)) return "not-pdf-extension";
    auto folder = jobDirectory(jobId);
    if (!folder || standardized.parent_path().native() != folder->native()) return "job-directory-mismatch";
    if (!fileExists(standardized)) return "file-missing";
    if (!isPDFFile(standardized)) return "invalid-pdf-header";
    return "unknown";
}

std::optional<fs::path> TomeletImportFileStore::validatedSource(const fs::path& file, std::string_view jobId) const {
    if (rejectionReason(file, jobId) != "unknown") return std::nullopt;
    return file;
}

fs::path TomeletImportFileStore::stageSource(const fs::path& sourceURL, std::string_view jobId) {
    std::lock_guard lock(mutex_);
    fs::path source = standardizedPath(sourceURL);
    if (validatedSource(source, jobId)) return source;
    if (!hasPDFExtension(source) || !fileExists(source)) throw TomeletAgentError::invalidArguments(kNotAnExistingPDF);
    auto folder = jobDirectory(jobId);
    if (!folder) throw TomeletAgentError::invalidArguments("Import job identifier must be a UUID");

    // Staged PDFs are the user's books: the job folder is theirs alone.
    files::createDirectories(*folder, fs::perms(0700));
    files::markExcludedFromBackup(*folder);

    fs::path destination = *folder / source.filename();
    std::error_code ec;
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
        // The source itself may be what lies there (through a link, or as a
        // file with a damaged header): removing it would lose the user's
        // file, so it is taken or refused as it stands.
        if (fs::equivalent(source, destination, ec)) {
            if (isPDFFile(destination)) return destination;
            throw TomeletError::invalidPDF();
        }
        fs::remove_all(destination, ec);
        if (ec) throw FileError::fromErrno(ec.value(), destination.string(), true);
    }

    // The copy reaches its name only whole, so a crash mid-copy leaves no
    // truncated PDF that would pass the header test.
    fs::path partial = *folder / (".staging-" + makeUUID());
    // A failed staging leaves no job folder behind, unless the source lies
    // inside it (in a sub-folder): then only our copy goes.
    const std::string inside = folder->native() + "/";
    const bool sourceInFolder = source.native().compare(0, inside.size(), inside) == 0;
    auto discard = [&] { files::removeQuietly(sourceInFolder ? partial : *folder); };
    fs::copy_file(source, partial, ec);
    if (ec) {
        discard();
        throw FileError::fromErrno(ec.value(), source.string(), true);
    }
    if (!isPDFFile(partial)) {
        discard();
        throw TomeletError::invalidPDF();
    }
    fs::permissions(partial, fs::perms(0600), ec);
    fs::rename(partial, destination, ec);
    if (ec) {
        discard();
        throw FileError::fromErrno(ec.value(), destination.string(), true);
    }
    return destination;
}

void TomeletImportFileStore::removeJobDirectory(std::string_view jobId) {
    std::lock_guard lock(mutex_);
    if (auto folder = jobDirectory(jobId)) files::removeQuietly(*folder);
}

} // namespace tomelet
