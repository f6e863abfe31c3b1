// A model hub on loopback: one repository's description (commit and file
// list) and its files by revision (whole, or the byte range asked for), with
// the largest number of file transfers seen at once, and a status to answer
// for chosen files.
#pragma once

#include "loopback_server.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>

namespace tomelet::testing {

class FakeModelHub {
public:
    // `files`: path in the repository → content. The description lists them
    // all, with `commit` as the revision's commit ("" leaves it out).
    FakeModelHub(std::string repository, std::string commit, std::map<std::string, std::string> files);

    // Each file transfer is held this long, so parallel transfers overlap.
    void setTransferDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    // Answers this status (with a JSON error body) for one file.
    void failFile(const std::string& path, int status);
    // Answers 500 to the n-th transfer (counted from 1) of a file, once.
    void failTransferOnce(const std::string& path, int n) { failTransferAt_[path] = n; }
    // Answers every ranged request with the whole file (200), as a server
    // without range support.
    void setIgnoreRanges(bool ignore) { ignoreRanges_ = ignore; }

    // "http://127.0.0.1:<port>", for HF_ENDPOINT.
    std::string endpoint() { return server_.baseURL(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // Paths of the files served, in the order the transfers began.
    std::vector<std::string> transferredFiles() const;
    int largestConcurrentTransfers() const { return largest_.load(); }

private:
    std::string repository_;
    std::string commit_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> failures_;
    std::map<std::string, int> failTransferAt_;
    std::map<std::string, int> transfersOf_;
    // Set by the test while the server's threads serve.
    std::atomic<bool> ignoreRanges_{false};
    std::chrono::milliseconds delay_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> largest_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> transferred_;
    LoopbackServer server_;
};

} // namespace tomelet::testing
