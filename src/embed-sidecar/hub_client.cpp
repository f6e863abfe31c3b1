/*
 * Turns a model repository at a revision into a local snapshot folder, from the cache alone or by
 * parallel downloads in ranges. A networked call asks the hub for the commit and its file list,
 * stores both in the cache, then locks the repository folder and fetches the selected files the
 * snapshot lacks. Each file grows as a partial download among the blobs, is renamed after the hash
 * of its content and appears in the snapshot as a symlink to that blob. The stored list later
 * tells the cache-only path whether a snapshot is complete. Worker threads share their counters
 * and the first failure with the calling thread under one mutex.
 */
#include "embed-sidecar/hub_client.h"

#include "embed-sidecar/content_range.h"
#include "embed-sidecar/runtime_error.h"
#include "platform/core/bounded_json.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"
#include "platform/http/http_client.h"
#include "platform/http/url.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

namespace tomelet::embed {

namespace {

// A relative path of plain segments: nothing absolute, empty, "." or "..",
// so a name from the hub's listing can't reach outside the snapshot folder.
bool isSafeRelativePath(std::string_view path) {
    // An embedded NUL would cut the path short once it is passed on as a C string.
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    // The bound is inclusive so that a trailing slash is caught: for "a/" the start becomes 2, the
    // size, and the empty segment there is refused.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

bool isSafeSegment(std::string_view name) { return isSafeRelativePath(name) && name.find('/') == std::string_view::npos; }

// A commit as the cache stores it: a folder name, and the text of a refs file
// that is read back trimmed, so no white space or control character either.
bool isCommitName(std::string_view name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    return isSafeSegment(name) && std::none_of(name.begin(), name.end(), [](char c) {
               return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
           });
}

// No patterns select every file. Without FNM_PATHNAME a "*" also matches slashes, so "*.json"
// selects "sub/config.json" too.
bool matchesAny(const std::string& path, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return true;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), path.c_str(), 0) == 0; });
}

// Encodes one segment at a time, so the slashes between them stay separators in the URL.
std::string encodePath(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out += http::percentEncodePathSegment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

// Only "~" alone or a leading "~/" is expanded; "~name/x" is returned as it is. The slash is cut
// off with the tilde because appending an absolute path would replace the home folder.
fs::path expandTilde(const std::string& path, const Environment& env) {
    if (path == "~") return storage::homeDirectory(env);
    if (path.starts_with("~/")) return storage::homeDirectory(env) / path.substr(2);
    return path;
}

// Case and surrounding white space don't matter; an unset variable or any other word counts as
// false.
bool isTruthy(std::optional<std::string> value) {
    if (!value) return false;
    auto lower = text::lowercased(text::trimmed(*value));
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

// Slashes left in the name are replaced as well: namespace "a" with name "b/c" gives
// "models--a--b--c". The step of 2 moves past the dashes just put in.
std::string repositoryFolderName(const RepositoryID& repository) {
    std::string name = repository.name;
    for (std::size_t at = 0; (at = name.find('/', at)) != std::string::npos; at += 2) name.replace(at, 1, "--");
    return "models--" + repository.nameSpace + "--" + name;
}

bool isSuccess(long status) { return status >= 200 && status < 300; }

// The hub's file list of each commit downloaded, beside the snapshots, so a
// snapshot can be judged complete without asking the hub again.
fs::path listingFile(const fs::path& repositoryFolder, const std::string& commit) {
    return repositoryFolder / ".listings" / commit;
}

// Whether every file of the stored listing that the patterns select is in
// the snapshot folder; a snapshot without a listing counts as complete.
bool holdsListedFiles(const fs::path& repositoryFolder, const std::string& commit, const fs::path& folder,
                      const std::vector<std::string>& patterns) {
    std::error_code ec;
    const auto listing = listingFile(repositoryFolder, commit);
    // The caller still looks for one matching file, so a snapshot without a listing doesn't pass
    // on this alone.
    if (!fs::is_regular_file(listing, ec)) return true;
    const auto names = files::readFile(listing);
    std::size_t start = 0;
    while (start < names.size()) {
        auto end = names.find('\n', start);
        // A last name without a line break runs to the end of the text, and the next start then
        // lies past it and ends the loop.
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty() || !isSafeRelativePath(name) || !matchesAny(name, patterns)) continue;
        // The test follows symlinks, so a link whose blob is gone counts as missing.
        if (!fs::exists(folder / name, ec)) return false;
    }
    return true;
}

// A file the hub lists without its size: far above any model's weights.
constexpr std::uint64_t kMaximumUnlistedFileBytes = std::uint64_t{64} << 30;

// Adds the hub's own "error" text when the reply is a JSON object that has one. The status travels
// with the error.
HubError failedRequest(const http::Response& response, const std::string& url) {
    std::string message = "the model hub answered " + std::to_string(response.status) + " for " + url;
    auto body = parseBoundedJSON(response.body);
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
        message += ": " + body["error"].get<std::string>();
    }
    return HubError(message, response.status);
}

// Throws when either file can't be opened or a write fails. An empty source ends in an error too,
// because inserting a stream buffer that yields nothing sets the fail bit. EIO stands in where the
// streams left errno at 0.
void appendFile(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::app);
    if (!in || !out) throw FileError::fromErrno(errno ? errno : EIO, to.string(), true);
    out << in.rdbuf();
    // Flushing here brings out a late write failure, which the destructor would swallow.
    out.flush();
    if (!out) throw FileError::fromErrno(errno ? errno : EIO, to.string(), true);
}

// Holds an exclusive lock on a repository's cache folder: downloads into it
// and the clean-up of what interrupted runs left there never overlap.
class RepositoryLock {
public:
    // Blocks until the lock is granted. The lock belongs to this opening of the file, so two
    // holders within one process exclude each other as well. O_CLOEXEC keeps a program started
    // meanwhile from inheriting the descriptor and with it the lock.
    explicit RepositoryLock(const fs::path& repositoryFolder) {
        files::createDirectories(repositoryFolder);
        const auto path = repositoryFolder / ".lock";
        fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd_ < 0) throw FileError::fromErrno(errno, path.string(), true);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // A constructor that throws runs no destructor, so the descriptor is closed here;
                // errno is saved first because close may change it.
                const int e = errno;
                ::close(fd_);
                throw FileError::fromErrno(e, path.string(), true);
            }
        }
    }
    // Closing the only descriptor releases the lock; the lock file itself stays for the next
    // holder.
    ~RepositoryLock() { ::close(fd_); }
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

private:
    int fd_ = -1;
};

// Removes from the blob folder what interrupted runs left: transfer
// temporaries (hidden files) and unfinished ranges; with `partials`, also
// partial downloads, which a run that finished has no more use for.
void removeLeftovers(const fs::path& blobs, bool partials) {
    // Errors only end the loop: a clean-up that fails doesn't fail the download.
    std::error_code ec;
    for (fs::directory_iterator it(blobs, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // Without `partials`, "<hash>.incomplete" stays for resuming while
        // "<hash>.incomplete.range" goes; the next run asks again from the length of the partial.
        if (name.starts_with(".") || name.ends_with(".range") ||
            (partials && name.find(".incomplete") != std::string::npos)) {
            files::removeQuietly(it->path());
        }
    }
}

} // namespace

// Later slashes stay in the name: "a/b/c" gives "a" and "b/c", while "/b" and "a/" are refused.
RepositoryID parseRepositoryID(const std::string& identifier) {
    auto slash = identifier.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == identifier.size()) {
        throw RuntimeError("Invalid Hugging Face repository ID: '" + identifier +
                           "'. Expected format 'namespace/name'.");
    }
    return {identifier.substr(0, slash), identifier.substr(slash + 1)};
}

HubError::HubError(std::string message, std::int64_t status)
    : Error("HubError", kDomain, status, std::move(message)) {}
// Copying and throwing from the concrete class keeps the type, so a handler for HubError still
// catches it.
std::shared_ptr<const Error> HubError::clone() const { return std::make_shared<HubError>(*this); }
void HubError::rethrow() const { throw *this; }

// A variable set to an empty string counts as unset, and the next choice applies.
HubClientOptions hubClientOptions(const Environment& env) {
    HubClientOptions options;
    if (auto cache = env.get("HF_HUB_CACHE"); cache && !cache->empty()) {
        options.cacheDirectory = expandTilde(*cache, env);
    } else if (auto home = env.get("HF_HOME"); home && !home->empty()) {
        options.cacheDirectory = expandTilde(*home, env) / "hub";
    } else {
        options.cacheDirectory = storage::homeDirectory(env) / ".cache" / "huggingface" / "hub";
    }
    if (auto endpoint = env.get("HF_ENDPOINT"); endpoint && !endpoint->empty()) {
        // Request URLs add their own slash after the endpoint, so trailing ones are dropped.
        options.endpoint = *endpoint;
        while (options.endpoint.ends_with('/')) options.endpoint.pop_back();
    }
    options.offline = isTruthy(env.get("HF_HUB_OFFLINE"));
    return options;
}

HubClient::HubClient(HubClientOptions options) : HubClient(std::move(options), http::HttpClient::shared()) {}
// The HTTP client is held by reference and must outlive this object.
HubClient::HubClient(HubClientOptions options, http::HttpClient& http) : options_(std::move(options)), http_(http) {}

// Resolves the revision through its refs file, or takes it as the commit itself when there is
// none. Whatever is lacking, the caller gets the same HubError.
fs::path HubClient::cachedSnapshot(const SnapshotRequest& request, const fs::path& repositoryFolder) const {
    const auto missing = HubError("the snapshot of " + request.repository.identifier() + " at revision \"" +
                                  request.revision + "\" is not in the model hub cache " +
                                  options_.cacheDirectory.string());
    std::string commit = request.revision;
    std::error_code ec;
    // A revision may contain slashes and then names a nested file under refs.
    if (isSafeRelativePath(request.revision)) {
        auto ref = repositoryFolder / "refs" / request.revision;
        if (fs::is_regular_file(ref, ec)) commit = text::trimmed(files::readFile(ref));
    }
    // The text of a ref, or a revision with slashes but no ref, need not be a single folder name.
    if (!isSafeSegment(commit)) throw missing;
    auto folder = repositoryFolder / "snapshots" / commit;
    if (!holdsListedFiles(repositoryFolder, commit, folder, request.patterns)) throw missing;
    // The listing test also passes when no listed name matches the patterns, so one matching file
    // must really be found. A folder that doesn't exist sets the error code and skips the loop.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        if (matchesAny(it->path().lexically_relative(folder).string(), request.patterns)) return folder;
    }
    throw missing;
}

HubListing parseHubListing(std::string_view body, const std::string& revision, const std::string& repository) {
    auto reply = parseBoundedJSON(body);
    if (!reply.is_object() || !reply.contains("siblings") || !reply["siblings"].is_array()) {
        throw HubError("the model hub's description of " + repository + " lists no files");
    }
    // Pin the revision to the commit the hub reports, so every file comes
    // from the same commit even if the branch moves meanwhile.
    HubListing listing;
    listing.commit = revision;
    if (reply.contains("sha") && reply["sha"].is_string() && isCommitName(reply["sha"].get<std::string>())) {
        listing.commit = reply["sha"].get<std::string>();
    }
    // Checks the fallback too: revision "feature/x" without a usable reported commit throws, since
    // a slash can't be part of one folder name.
    if (!isCommitName(listing.commit)) throw HubError("unusable revision for the model hub cache: " + listing.commit);
    for (const auto& sibling : reply["siblings"]) {
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string()) continue;
        auto name = sibling["rfilename"].get<std::string>();
        // The stored list holds one name per line, so a name with a line break would be read back
        // as two.
        if (!isSafeRelativePath(name) || name.find('\n') != std::string::npos) continue;
        // A size that is absent, negative or not an integer is left out, and the download then
        // gets the general limit.
        if (sibling.contains("size") && sibling["size"].is_number_unsigned()) {
            listing.sizes[name] = sibling["size"].get<std::uint64_t>();
        }
        // The move comes last because the name is still needed as the key above.
        listing.files.push_back(std::move(name));
    }
    return listing;
}

fs::path HubClient::snapshot(const SnapshotRequest& request, const ProgressHandler& progress) {
    const auto& repository = request.repository;
    const auto repositoryFolder = options_.cacheDirectory / repositoryFolderName(repository);
    if (request.cacheOnly || options_.offline) return cachedSnapshot(request, repositoryFolder);

    const std::string repositoryPath = http::percentEncodePathSegment(repository.nameSpace) + "/" +
                                       encodePath(repository.name);
    http::Request infoRequest;
    // The revision goes through as one segment, while the repository name is split at its slashes
    // first.
    infoRequest.url = options_.endpoint + "/api/models/" + repositoryPath + "/revision/" +
                      http::percentEncodePathSegment(request.revision);
    infoRequest.timeoutSeconds = options_.timeoutSeconds;
    // When the hub can't be asked (no network, a failing server), a complete
    // snapshot already cached for the revision is used as it is; only a
    // missing or incomplete one leaves the failure standing.
    auto cachedOr = [&](std::exception_ptr failure) -> fs::path {
        try {
            return cachedSnapshot(request, repositoryFolder);
        } catch (const HubError&) {
            // The caller learns why the hub couldn't be asked, not just that the cache has no
            // snapshot.
            std::rethrow_exception(failure);
        }
    };
    http::Response info;
    try {
        info = http_.send(infoRequest);
    } catch (const URLError& e) {
        // A cancelled request is the caller's wish, so the cache doesn't answer in its place.
        if (e.urlCode() == URLErrorCode::cancelled) throw;
        return cachedOr(std::current_exception());
    }
    // Only server errors and 429 fall back to the cache; another refusal, such as 404, is reported
    // even if a snapshot is cached.
    if (info.status >= 500 || info.status == 429) {
        return cachedOr(std::make_exception_ptr(failedRequest(info, infoRequest.url)));
    }
    if (!isSuccess(info.status)) throw failedRequest(info, infoRequest.url);
    const auto listing = parseHubListing(info.body, request.revision, repository.identifier());
    const std::string& commit = listing.commit;
    std::vector<std::string> files;
    std::string listed;
    for (const auto& name : listing.files) {
        // The list keeps the files the patterns leave out as well, so a later call with other
        // patterns can be judged by it.
        listed += name + "\n";
        if (matchesAny(name, request.patterns)) files.push_back(name);
    }
    const auto& listedSizes = listing.sizes;

    const auto snapshotFolder = repositoryFolder / "snapshots" / commit;
    const auto blobs = repositoryFolder / "blobs";
    files::createDirectories(snapshotFolder);
    files::createDirectories(blobs);
    files::createDirectories(listingFile(repositoryFolder, commit).parent_path());
    // Written before the ref and before any download: if this run is interrupted, the cached path
    // sees which files are missing and refuses the snapshot.
    files::writeFileAtomically(listingFile(repositoryFolder, commit), listed);
    if (commit != request.revision && isSafeRelativePath(request.revision)) {
        files::writeFileAtomically(repositoryFolder / "refs" / request.revision, commit);
    }

    // Held until this call returns or throws. What is missing is worked out only after the lock is
    // granted, so files another run fetched during the wait aren't fetched twice.
    RepositoryLock lock(repositoryFolder);
    removeLeftovers(blobs, false);
    std::vector<std::string> pending;
    std::error_code ec;
    for (const auto& file : files) {
        // A link whose blob has gone counts as missing, and the new link later replaces it.
        if (!fs::exists(snapshotFolder / file, ec)) pending.push_back(file);
    }
    // Returning here also keeps the clamp below valid, as its upper bound must not fall under 1.
    if (pending.empty()) {
        removeLeftovers(blobs, true);
        return snapshotFolder;
    }

    // Runs on a worker thread. Appends ranges to the partial until it is complete, then moves it
    // to its blob name and links it into the snapshot.
    auto downloadOne = [&](const std::string& file, std::stop_token stop) {
        const std::string url = options_.endpoint + "/" + repositoryPath + "/resolve/" +
                                http::percentEncodePathSegment(commit) + "/" + encodePath(file);
        // The partial download keeps its name across runs, so a later run
        // goes on from where an interrupted one stopped.
        const auto partial = blobs / (crypto::sha256Hex(commit + "/" + file) + ".incomplete");
        // Each answer lands in its own file first, so an error page or an unrequested whole file
        // is never appended to the partial.
        const auto range = fs::path(partial.string() + ".range");
        bool whole = false;
        for (;;) {
            std::error_code sizeError;
            // The length of the partial is the offset to go on from, 0 for a fresh download.
            const std::uint64_t have = fs::exists(partial, sizeError) ? fs::file_size(partial, sizeError) : 0;
            http::Request fileRequest;
            fileRequest.url = url;
            fileRequest.timeoutSeconds = options_.timeoutSeconds;
            fileRequest.responseFile = range;
            const auto size = listedSizes.find(file);
            // The limit is that of the whole file even for a range request, since a server may
            // ignore the range and send everything.
            fileRequest.maximumFileBytes =
                size != listedSizes.end() ? std::max<std::uint64_t>(size->second, 1) : kMaximumUnlistedFileBytes;
            if (!whole) {
                // Both ends of an HTTP range are inclusive. With 16 MiB ranges the first request
                // is bytes=0-16777215 and the next bytes=16777216-33554431. Raising a setting of 0
                // to 1 keeps the end from falling before the start.
                const auto last = have + std::max<std::uint64_t>(options_.downloadRangeBytes, 1) - 1;
                fileRequest.headers = {{"Range", "bytes=" + std::to_string(have) + "-" + std::to_string(last)}};
            }
            http::Response response;
            try {
                response = http_.send(fileRequest, stop);
            } catch (...) {
                // Only the range in transit is dropped; the partial keeps the ranges before it for
                // a later run.
                files::removeQuietly(range);
                throw;
            }
            // A partial that was already complete when its run stopped also comes here, because no
            // byte lies at an offset equal to the file's length.
            if (response.status == 416 && !whole) {
                // Nothing lies at that offset (an empty file, or a partial
                // download that isn't this file's): take the file whole.
                files::removeQuietly(partial);
                // The next request carries no Range header, and a second 416 then counts as a
                // failure instead of looping.
                whole = true;
                continue;
            }
            if (!isSuccess(response.status)) {
                files::removeQuietly(range);
                throw failedRequest(response, url);
            }
            if (response.status != 206) {
                // The whole file: a server that ignores ranges replaces
                // whatever an earlier run left.
                if (!fs::exists(range, sizeError)) files::writeFileAtomically(range, "");
                fs::rename(range, partial);
                break;
            }
            const auto answered = parseContentRange(response.header("Content-Range").value_or(""));
            // Bytes from another offset would corrupt the partial, so it is dropped too and a
            // later run starts from 0.
            if (!answered || answered->first != have) {
                files::removeQuietly(range);
                files::removeQuietly(partial);
                throw HubError("the model hub answered an unusable range (" +
                               response.header("Content-Range").value_or("none") + ") for " + url);
            }
            appendFile(range, partial);
            files::removeQuietly(range);
            // The length on disk decides, so a short answer just leads to another request. A 40
            // MiB file grows to 16, 32 and 40 MiB in three rounds.
            if (fs::file_size(partial) >= answered->total) break;
        }
        // Blobs are named by content, so identical files share one blob.
        const auto blob = blobs / crypto::sha256HexOfFile(partial);
        // The blob is in place before the link, so a file that shows up in the snapshot is
        // complete. An existing blob of that name is replaced by the same content.
        fs::rename(partial, blob);
        const auto target = snapshotFolder / file;
        files::createDirectories(target.parent_path());
        // Creating a symlink fails where a name is taken, even by a dangling link, while a rename
        // replaces it in one step. The UUID keeps temporary names apart.
        const auto link = target.parent_path() / ("." + target.filename().string() + "." + makeUUID() + ".tmp");
        // The link is relative, so the cache folder can be moved: "snapshots/<commit>/sub/a.json"
        // points to "../../../blobs/<hash>".
        fs::create_symlink(blob.lexically_relative(target.parent_path()), link);
        fs::rename(link, target);
    };

    // Guarded by its mutex. `finished` counts every task that ended, failed and skipped ones
    // included; `downloaded` counts only successes.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t finished = 0;
        std::size_t downloaded = 0;
        std::exception_ptr failure;
    } shared;
    std::stop_source stopping;
    // Files already present count as done: with 10 files of which 4 are cached, the first report
    // says 5 of 10.
    const auto alreadyCached = static_cast<std::int64_t>(files.size() - pending.size());
    {
        // Never more threads than files: 8 allowed and 3 pending gives 3. A negative setting
        // becomes 1 before the cast, which would otherwise make it huge.
        WorkerPool pool(std::clamp<std::size_t>(static_cast<std::size_t>(std::max(request.maxConcurrentDownloads, 1)),
                                                1, pending.size()));
        for (const auto& file : pending) {
            pool.submit([&, file] {
                bool succeeded = false;
                // Tasks that start after a failure skip the download but still count as finished,
                // or the wait below would never end.
                if (!stopping.stop_requested()) {
                    try {
                        downloadOne(file, stopping.get_token());
                        succeeded = true;
                    } catch (...) {
                        // The first failure is the one reported; the
                        // transfers it cancels fail after it.
                        {
                            std::lock_guard lock(shared.mutex);
                            if (!shared.failure) shared.failure = std::current_exception();
                        }
                        // Comes after the lock is released because stop callbacks run inside this
                        // call.
                        stopping.request_stop();
                    }
                }
                std::lock_guard lock(shared.mutex);
                ++shared.finished;
                if (succeeded) ++shared.downloaded;
                shared.changed.notify_all();
            });
        }
        std::size_t reported = 0;
        std::unique_lock lock(shared.mutex);
        while (true) {
            shared.changed.wait(lock, [&] { return shared.finished == pending.size() || shared.downloaded > reported; });
            if (shared.downloaded > reported && !shared.failure) {
                // One report per finished file, even when several finished
                // while the previous report was being handled.
                ++reported;
                // The handler runs without the lock, so workers can go on recording results
                // meanwhile.
                lock.unlock();
                if (progress) {
                    progress({static_cast<std::int64_t>(files.size()),
                              alreadyCached + static_cast<std::int64_t>(reported)});
                }
                lock.lock();
                continue;
            }
            // Tested only after the reports: with 3 finished and 1 reported, the loop goes round
            // twice more before it ends.
            if (shared.finished == pending.size()) break;
            // Reached only after a failure while other tasks still run. Counting their successes
            // as reported keeps the wait from returning at once over and over.
            reported = shared.downloaded;
        }
    }
    // Every task has finished by now, so the failure can be read without the lock. Throwing before
    // the clean-up keeps the partials for the next run.
    if (shared.failure) std::rethrow_exception(shared.failure);
    removeLeftovers(blobs, true);
    return snapshotFolder;
}

} // namespace tomelet::embed
