#include "fake_model_hub.h"

#include <nlohmann/json.hpp>

namespace tomelet::testing {

namespace {

// Escapes regex metacharacters of a repository identifier.
std::string literal(const std::string& text) {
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
    server_.on("GET", "/api/models/" + literal(repository_) + "/revision/([^/]+)",
               [this](const httplib::Request&, httplib::Response& response) {
                   nlohmann::json body{{"id", repository_}, {"siblings", nlohmann::json::array()}};
                   if (!commit_.empty()) body["sha"] = commit_;
                   for (const auto& [path, content] : files_) body["siblings"].push_back({{"rfilename", path}});
                   response.set_content(body.dump(), "application/json");
               });
    server_.on("GET", "/" + literal(repository_) + "/resolve/([^/]+)/(.+)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const std::string path = request.matches[2];
                   int now = ++inFlight_;
                   for (int seen = largest_.load(); now > seen && !largest_.compare_exchange_weak(seen, now);) {}
                   {
                       std::lock_guard lock(mutex_);
                       transferred_.push_back(path);
                   }
                   if (delay_.count() > 0) server_.pause(delay_);
                   auto failure = failures_.find(path);
                   auto file = files_.find(path);
                   if (failure != failures_.end()) {
                       response.status = failure->second;
                       response.set_content(R"({"error":"refused by the test"})", "application/json");
                   } else if (file == files_.end()) {
                       response.status = 404;
                       response.set_content(R"({"error":"Entry not found"})", "application/json");
                   } else {
                       response.set_content(file->second, "application/octet-stream");
                   }
                   --inFlight_;
               });
}

void FakeModelHub::failFile(const std::string& path, int status) { failures_[path] = status; }

std::vector<std::string> FakeModelHub::transferredFiles() const {
    std::lock_guard lock(mutex_);
    return transferred_;
}

} // namespace tomelet::testing
