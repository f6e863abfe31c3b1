// Annotation engines and backend clients over the shared development backend,
// each engine with a cache folder of its own.
#pragma once

#include "annotations/annotation_sync_engine.h"
#include "backend/api_client.h"
#include "backend/backend_path.h"
#include "dev_backend_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tomelet::testing {

// The '|'-separated fields of the variable that tells a child copy of a test
// program what to do; none when it isn't set (the program is the parent).
inline std::vector<std::string> childArgumentFields(const char* variable) {
    std::vector<std::string> out;
    const char* raw = std::getenv(variable);
    if (!raw) return out;
    std::string s = raw;
    for (std::size_t at = 0;;) {
        auto bar = s.find('|', at);
        out.push_back(s.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return out;
        at = bar + 1;
    }
}

// A client of the backend at `baseURL` that signs in as nobody: the
// development backend takes any request.
inline APIClient backendClient(const std::string& baseURL) {
    return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
}
// A client whose backend is never there (a closed port): edits stay queued.
inline APIClient offlineClient() { return backendClient("http://127.0.0.1:9"); }

// A highlight made now (on page 1 unless told), as a reader's edit in another
// launch is: its quote and selector text are its id, so each one can be told
// apart.
inline AnnotationHighlight highlightNow(const std::string& book, const std::string& id,
                                        HighlightColor color = HighlightColor::yellow, std::int64_t page = 1) {
    auto now = AnnotationTimestamp(std::chrono::system_clock::now());
    return AnnotationHighlight{id, book, page, color, {AnnotationSelector{"TextQuoteSelector", {}, {}, id}}, id, now, now};
}
inline UpsertHighlightBody bodyOf(const AnnotationHighlight& h) {
    return UpsertHighlightBody{h.pageNumber, h.color, h.selectors, h.quote};
}

class AnnotationSyncTest : public DevBackendTest {
protected:
    static APIClient clientFor(const std::string& baseURL) { return backendClient(baseURL); }
    APIClient& api() {
        if (!api_) api_ = std::make_unique<APIClient>(clientFor(backend().baseURL()));
        return *api_;
    }
    std::unique_ptr<AnnotationSyncEngine> engine(const std::filesystem::path& folder, AnnotationSyncAPI* over = nullptr) {
        return std::make_unique<AnnotationSyncEngine>(over ? *over : api(), AnnotationCacheStore(folder));
    }
    std::string newBook() { return api().createBook("本", "本.pdf"); }
    std::string bookPath(const std::string& book) { return "/books/" + encodePathSegment(book); }

    // "METHOD target" of every logged request.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& entry : backend().log())
            out.push_back(entry["method"].get<std::string>() + " " + entry["target"].get<std::string>());
        return out;
    }

    static AnnotationTimestamp at(int second) {
        return AnnotationTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + second)));
    }
    static AnnotationHighlight highlight(const std::string& book, const std::string& id, std::int64_t page = 1,
                                         HighlightColor color = HighlightColor::yellow) {
        return AnnotationHighlight{id, book, page, color, {AnnotationSelector{"TextQuoteSelector", {}, {}, "本文"}},
                                   "本文", at(0), at(0)};
    }

    TemporaryDirectory folder;

private:
    std::unique_ptr<APIClient> api_;
};

} // namespace tomelet::testing
