/*
 * Serves a model repository from memory over HTTP, to test how a client lists and downloads its
 * files. One route gives the file names and the commit; the other sends a file's bytes, whole or
 * as a range, unless the test asked for a failure. Along the way it records each path requested
 * and the largest number of transfers handled at once. Handlers run on several threads, so the
 * record of paths and the one-time failures are kept under a mutex.
 */
#include "fake_model_hub.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace tomelet::testing {

namespace {

// Escapes regex metacharacters of a repository identifier.
std::string literal(const std::string& text) {
    // The result becomes part of a route's pattern, where the dot in "a/b-1.5" would otherwise
    // match any character; it comes out as "a/b-1\.5".
    std::string out;
    for (char c : text) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace

FakeModelHub::FakeModelHub(std::string repository, std::string commit, std::map<std::string, std::string> files)
    : repository_(std::move(repository)), commit_(std::move(commit)), files_(std::move(files)) {
    // More server threads than the client may use, so a client exceeding its
    // limit would show as more transfers at once.
    server_.server().new_task_queue = [] { return new httplib::ThreadPool(24); };
    // Any revision is accepted and gets the same listing.
    server_.on("GET", "/api/models/" + literal(repository_) + "/revision/([^/]+)",
               [this](const httplib::Request&, httplib::Response& response) {
                   nlohmann::json body{{"id", repository_}, {"siblings", nlohmann::json::array()}};
                   // With an empty commit the reply has no "sha" at all, so a client can be tested
                   // without one.
                   if (!commit_.empty()) body["sha"] = commit_;
                   for (const auto& [path, content] : files_) body["siblings"].push_back({{"rfilename", path}});
                   response.set_content(body.dump(), "application/json");
               });
    server_.on("GET", "/" + literal(repository_) + "/resolve/([^/]+)/(.+)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const std::string path = request.matches[2];
                   int now = ++inFlight_;
                   // Raises the maximum to now without a lock. A failed exchange reloads seen:
                   // with now at 3 and seen at 2 it stores 3, but if another thread has stored 4
                   // meanwhile, seen becomes 4 and the loop ends.
                   for (int seen = largest_.load(); now > seen && !largest_.compare_exchange_weak(seen, now);) {}
                   bool failOnce = false;
                   {
                       std::lock_guard lock(mutex_);
                       // Noted before the outcome is decided, so refused, failed and repeated
                       // requests are listed too.
                       transferred_.push_back(path);
                       auto at = failTransferAt_.find(path);
                       // Transfers are counted just for paths with an entry here. With 2 set, the
                       // first request passes, the second fails and removes the entry, and the
                       // third passes again.
                       if (at != failTransferAt_.end() && ++transfersOf_[path] == at->second) {
                           failOnce = true;
                           failTransferAt_.erase(at);
                       }
                   }
                   // Waits outside the lock, so that delayed transfers can overlap and show in the
                   // maximum.
                   if (delay_.count() > 0) server_.pause(delay_);
                   auto failure = failures_.find(path);
                   auto file = files_.find(path);
                   std::size_t first = 0, last = 0;
                   const bool ranged =
                       !ignoreRanges_ && request.has_header("Range") &&
                       std::sscanf(request.get_header_value("Range").c_str(), "bytes=%zu-%zu", &first, &last) >= 1;
                   if (failOnce) {
                       response.status = 500;
                       response.set_content(R"({"error":"interrupted by the test"})", "application/json");
                   } else if (failure != failures_.end()) {
                       response.status = failure->second;
                       response.set_content(R"({"error":"refused by the test"})", "application/json");
                   } else if (file == files_.end()) {
                       response.status = 404;
                       response.set_content(R"({"error":"Entry not found"})", "application/json");
                   } else if (ranged && first >= file->second.size()) {
                       response.status = 416;
                       response.set_header("Content-Range", "bytes */" + std::to_string(file->second.size()));
                   } else if (ranged) {
                       // Both ends of a range are inclusive. For a file of 10 bytes, "bytes=4-"
                       // gives 4-9/10 and six bytes, and "bytes=4-99" is cut to the same.
                       last = std::min(last == 0 ? file->second.size() - 1 : last, file->second.size() - 1);
                       response.status = 206;
                       response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                std::to_string(last) + "/" +
                                                                std::to_string(file->second.size()));
                       response.set_content(file->second.substr(first, last - first + 1), "application/octet-stream");
                   } else {
                       response.set_content(file->second, "application/octet-stream");
                   }
                   // The answer is sliced here; httplib's own range handling
                   // would slice it again.
                   const_cast<httplib::Request&>(request).ranges.clear();
                   // Each branch above must fall through to here; an early return would leave the
                   // count too high for the rest of the test.
                   --inFlight_;
               });
}

// The status holds for every later request for the path and wins over the file's content, even for
// a path that isn't in the repository. The handlers read this map without the lock, so set it
// before the client starts.
void FakeModelHub::failFile(const std::string& path, int status) { failures_[path] = status; }

std::vector<std::string> FakeModelHub::transferredFiles() const {
    std::lock_guard lock(mutex_);
    return transferred_;
}

} // namespace tomelet::testing
