#include "faults.h"

#include "codec.h"

#include <memory>

namespace devbackend {

Fault Fault::fromJSON(const nlohmann::json& j) {
    Fault f;
    f.method = j.value("method", "");
    f.path = j.value("path", "");
    f.pathPrefix = j.value("pathPrefix", "");
    f.pathSuffix = j.value("pathSuffix", "");
    if (j.contains("header")) {
        f.headerName = j["header"].value("name", "");
        f.headerPrefix = j["header"].value("prefix", "");
    }
    f.count = j.value("count", 1);
    f.skip = j.value("skip", 0);
    if (j.contains("status")) f.status = j["status"].get<int>();
    f.body = j.value("body", "");
    // Bodies that aren't UTF-8 text come base64-encoded.
    if (j.contains("bodyBase64")) {
        std::string raw = j["bodyBase64"].get<std::string>();
        for (char& c : raw) {
            if (c == '+') c = '-';
            else if (c == '/') c = '_';
        }
        while (!raw.empty() && raw.back() == '=') raw.pop_back();
        decodeBase64URL(raw, f.body);
    }
    if (j.contains("headers")) f.headers = j["headers"].get<std::map<std::string, std::string>>();
    f.delayMilliseconds = j.value("delayMilliseconds", 0);
    if (j.contains("cutAfterBytes")) f.cutAfterBytes = j["cutAfterBytes"].get<long long>();
    return f;
}

bool Fault::matches(const std::string& m, const std::string& rawPath, const httplib::Request& request) const {
    if (!method.empty() && method != m) return false;
    if (!path.empty() && path != rawPath) return false;
    if (!pathPrefix.empty() && rawPath.rfind(pathPrefix, 0) != 0) return false;
    if (!pathSuffix.empty() &&
        (rawPath.size() < pathSuffix.size() || rawPath.compare(rawPath.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) != 0))
        return false;
    if (!headerName.empty()) {
        if (!request.has_header(headerName.c_str())) return false;
        if (request.get_header_value(headerName.c_str()).rfind(headerPrefix, 0) != 0) return false;
    }
    return true;
}

void FaultInjector::add(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultInjector::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultInjector::take(const std::string& method, const std::string& rawPath,
                                         const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->matches(method, rawPath, request)) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        Fault found = *it;
        if (--it->count <= 0) faults_.erase(it);
        return found;
    }
    return std::nullopt;
}

void RequestLog::append(nlohmann::json entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

nlohmann::json RequestLog::entries() const {
    std::lock_guard lock(mutex_);
    return nlohmann::json(entries_);
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void cutResponseAfter(httplib::Response& response, long long bytes) {
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    std::string type = response.get_header_value("Content-Type");
    if (type.empty()) type = "application/octet-stream";
    auto limit = static_cast<std::size_t>(std::max(0LL, bytes));
    response.set_content_provider(body->size(), type,
                                  [body, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      if (offset >= limit) return false;
                                      std::size_t n = std::min(length, limit - offset);
                                      sink.write(body->data() + offset, n);
                                      return offset + n < body->size() && offset + n < limit ? true : false;
                                  });
}

} // namespace devbackend
