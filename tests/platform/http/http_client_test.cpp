/*
 * Sends requests through the one shared HttpClient to loopback servers and checks both ends: what
 * the server recorded and what the caller gets back or catches. Tests build a Request with get(),
 * change the fields they care about and register handlers on a server of their own; failureOf()
 * turns an expected URLError into its code. The client, with the connections it keeps, is shared
 * by the whole program, so a failed or cancelled transfer must not spoil the next one. The cases
 * run from headers and streaming through size limits, time-outs and cancelling to redirects and
 * broken connections.
 */
#include "platform/http/http_client.h"

#include "loopback_server.h"
#include "platform/core/error.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <set>

namespace tomelet::http {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// Makes data in which misplaced pieces show. The product alone repeats every 256 bytes; the
// shifted index changes the pattern every 2048, so byte 0 is 0 while byte 2048 is 0 ^ 1 = 1. The
// whole sequence repeats after 512 KiB.
std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 11));
    return data;
}

// Reads the file as raw bytes; one that can't be opened reads as an empty string.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lower-cases the names, since HTTP header names ignore case, and drops repeats, so a request can
// be compared with an exact set.
std::set<std::string> headerNames(const testing::RecordedRequest& request) {
    std::set<std::string> names;
    for (const auto& header : request.headers) {
        std::string name = header.first;
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        names.insert(name);
    }
    return names;
}

// Sends the request and returns the code of the URLError it ends in. Other exceptions pass through
// to the test. An unexpected success is recorded as a failure and returns unknown, so the caller's
// own comparison fails as well.
URLErrorCode failureOf(const Request& request, std::stop_token stop = {}) {
    try {
        HttpClient::shared().send(request, stop);
    } catch (const URLError& e) {
        return e.urlCode();
    }
    // ADD_FAILURE and not FAIL, because FAIL returns without a value and can't be used in a
    // function that has a result.
    ADD_FAILURE() << request.url << " succeeded";
    return URLErrorCode::unknown;
}

// The starting point for the requests here: the method and limits stay at Request's defaults until
// a test changes them.
Request get(std::string url, double timeoutSeconds = 10) {
    Request request;
    request.url = std::move(url);
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

TEST(HttpClient, SendsOnlyTheCallersHeaders) {
    LoopbackServer server;
    // Answers with the method and body it received, so the reply itself shows what arrived. The
    // second set_header adds another X-Multi line and doesn't replace the first.
    auto echo = [](const httplib::Request& request, httplib::Response& response) {
        response.status = 201;
        response.set_header("X-Multi", "one");
        response.set_header("X-Multi", "two");
        response.set_content(request.method + ":" + request.body, "text/plain");
    };
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) server.on(method, "/thing", echo);

    struct Case {
        const char* method;
        std::string body;
        std::set<std::string> expected;
    };
    // The sets are exact, so a header added by the client fails the case; libcurl on its own sends
    // Accept and gives a POST body a form Content-Type. An empty POST still declares its length,
    // while GET and DELETE without a body don't.
    const Case cases[] = {
        {"GET", "", {"host", "x-ours"}},
        {"POST", "{}", {"host", "x-ours", "content-length"}},
        {"POST", "", {"host", "x-ours", "content-length"}},
        {"PUT", "data", {"host", "x-ours", "content-length"}},
        {"PATCH", "data", {"host", "x-ours", "content-length"}},
        {"DELETE", "", {"host", "x-ours"}},
    };
    for (const auto& c : cases) {
        Request request = get(server.baseURL() + "/thing?q=1");
        request.method = c.method;
        request.body = c.body;
        // The value is not ASCII, and its UTF-8 bytes must reach the server unchanged.
        request.headers = {{"X-Ours", "値"}};
        auto response = HttpClient::shared().send(request);
        EXPECT_EQ(response.status, 201) << c.method;
        EXPECT_EQ(response.body, std::string(c.method) + ":" + c.body);
        // Lookup ignores case: header() gives the first of repeated values, headerValues() all of
        // them in the order sent.
        EXPECT_EQ(response.header("x-multi"), "one");
        EXPECT_EQ(response.headerValues("X-MULTI"), (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(response.url, request.url);
        auto recorded = server.requests().back();
        EXPECT_EQ(recorded.method, c.method);
        EXPECT_EQ(recorded.target, "/thing?q=1");
        EXPECT_EQ(recorded.header("X-Ours"), "値");
        EXPECT_EQ(headerNames(recorded), c.expected) << c.method;
    }
    // A caller's own Accept and Content-Type go out as given.
    Request request = get(server.baseURL() + "/thing");
    request.method = "POST";
    request.body = "{}";
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    HttpClient::shared().send(request);
    EXPECT_EQ(server.requests().back().header("Accept"), "application/json");
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
}

TEST(HttpClient, ReusesConnections) {
    LoopbackServer server;
    server.on("GET", "/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok", "text/plain");
    });
    // The requests go one after another, so each can take up the connection the one before it left
    // open.
    for (int i = 0; i < 3; ++i) HttpClient::shared().send(get(server.baseURL() + "/"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The port is the client's end of the connection; a new connection would normally come from
    // another one.
    EXPECT_EQ(requests[0].remotePort, requests[2].remotePort);
}

TEST(HttpClient, StreamsTenMegabytesEachWay) {
    testing::TemporaryDirectory folder;
    const std::string data = pattern(10 * 1024 * 1024);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the upload reads it.
    std::ofstream(folder / "upload.bin", std::ios::binary) << data;

    LoopbackServer server;
    server.on("PUT", "/upload", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::to_string(request.body.size()), "text/plain");
    });
    // Captures the data by reference; it is declared before the server and so outlives its
    // handlers.
    server.on("GET", "/download", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(data, "application/octet-stream");
    });
    server.on("GET", "/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("no such thing", "text/plain");
    });

    Request upload = get(server.baseURL() + "/upload");
    upload.method = "PUT";
    upload.bodyFile = folder / "upload.bin";
    EXPECT_EQ(HttpClient::shared().send(upload).body, std::to_string(data.size()));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print ten megabytes twice.
    EXPECT_TRUE(server.requests().back().body == data);

    // A chunk of the file, as resumable uploads send it.
    upload.bodyFileRange = std::pair<std::uint64_t, std::uint64_t>{1000, 5 * 1024 * 1024};
    HttpClient::shared().send(upload);
    EXPECT_TRUE(server.requests().back().body == data.substr(1000, 5 * 1024 * 1024));
    // Starts 10 bytes before the end and asks for 11. A range reaching past the file must fail,
    // not send a shorter body.
    upload.bodyFileRange = std::pair<std::uint64_t, std::uint64_t>{data.size() - 10, 11};
    EXPECT_THROW(HttpClient::shared().send(upload), FileError);
    // Clears the range so that the absent file is the only thing left to fail on.
    upload.bodyFileRange.reset();
    upload.bodyFile = folder / "absent.bin";
    EXPECT_THROW(HttpClient::shared().send(upload), FileError);

    Request download = get(server.baseURL() + "/download");
    download.responseFile = folder / "download.bin";
    auto response = HttpClient::shared().send(download);
    EXPECT_EQ(response.status, 200);
    // A successful body went to the file, so none of it is held in memory.
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(readWhole(folder / "download.bin") == data);

    // An error body leaves an existing file alone and comes back in memory.
    Request missing = get(server.baseURL() + "/missing");
    // Points at the finished download on purpose: a 404 must not truncate or replace what is
    // already there.
    missing.responseFile = folder / "download.bin";
    response = HttpClient::shared().send(missing);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such thing");
    EXPECT_TRUE(readWhole(folder / "download.bin") == data);
    // The two entries are upload.bin and download.bin.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);  // no temporary left
}

// A reply is held or written only up to its limit, checked against the
// declared length and while it arrives: a larger one fails naming the limit,
// hands nothing on, leaves no file, and the next request is served.
TEST(HttpClient, RepliesLongerThanTheirLimitFailNamingIt) {
    testing::TemporaryDirectory folder;
    LoopbackServer server;
    // Builds a handler for an unending reply with the given status. The status is captured by
    // value because the parameter is gone by the time a request arrives.
    auto endless = [&](int status) {
        return [&server, status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            // The server calls this again and again for more data. It never marks the reply as
            // done, so the reply goes on until a write fails or pause() returns false. Being
            // chunked, it declares no length, and the client can only notice the limit by counting
            // what arrives.
            response.set_chunked_content_provider("application/json", [&server](size_t offset, httplib::DataSink& sink) {
                static const std::string block = "[" + std::string(65535, ' ');
                if (offset == 0) return sink.write("[", 1);
                return sink.write(block.data(), block.size()) && server.pause(0ms);
            });
        };
    };
    server.on("GET", "/endless", endless(200));
    server.on("GET", "/endless-404", endless(404));
    server.on("GET", "/sized", [](const httplib::Request& request, httplib::Response& response) {
        // Sends exactly the number of bytes asked for and declares that length up front, so the
        // client can refuse before reading the body.
        response.set_content(std::string(std::stoul(request.get_param_value("bytes")), 'x'), "application/json");
    });
    const std::uint64_t mebibyte = 1 << 20;
    struct Case {
        const char* what;
        std::string path;
        std::uint64_t memoryLimit;
        std::optional<std::uint64_t> fileLimit;  // a download to a file, with this limit
        const char* named;
    };
    // The name expected in the message shows which limit applied. A successful download is held to
    // the file limit, but the body of its 404 goes to memory: with 2 MiB for memory and 1 MiB for
    // the file, the error must say 2 MiB.
    const std::vector<Case> cases{
        {"endless JSON reply, the default limit", "/endless", Request::kMaximumJSONReplyBytes, {}, "16 MiB"},
        {"declared length above the limit", "/sized?bytes=" + std::to_string(mebibyte + 1), mebibyte, {}, "1 MiB"},
        {"endless download", "/endless", Request::kMaximumJSONReplyBytes, mebibyte, "1 MiB"},
        {"download's 404 with an endless body", "/endless-404", 2 * mebibyte, mebibyte, "2 MiB"},
        {"declared download length above the limit", "/sized?bytes=" + std::to_string(mebibyte + 1),
         Request::kMaximumJSONReplyBytes, mebibyte, "1 MiB"},
    };
    for (const auto& c : cases) {
        Request request = get(server.baseURL() + c.path);
        request.maximumBodyBytes = c.memoryLimit;
        if (c.fileLimit) {
            request.responseFile = folder / "download.bin";
            request.maximumFileBytes = *c.fileLimit;
        }
        try {
            HttpClient::shared().send(request);
            // Reached only if send() returned, as the expected outcome is the exception.
            ADD_FAILURE() << c.what << ": succeeded";
        } catch (const URLError& e) {
            EXPECT_EQ(e.urlCode(), URLErrorCode::dataLengthExceedsMaximum) << c.what;
            EXPECT_NE(e.detail().find(std::string("longer than the ") + c.named + " allowed"), std::string::npos)
                << c.what << ": " << e.detail();
        }
        // Checked after each case, so neither a partial download nor a temporary file may remain.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << c.what;
        // The next request is served.
        EXPECT_EQ(HttpClient::shared().send(get(server.baseURL() + "/sized?bytes=2")).body, "xx") << c.what;
    }
    // A body exactly at the limit passes, in memory and to a file.
    Request exact = get(server.baseURL() + "/sized?bytes=" + std::to_string(mebibyte));
    // The limit itself is allowed: 1048576 bytes pass here, while 1048577 were refused above.
    exact.maximumBodyBytes = mebibyte;
    EXPECT_EQ(HttpClient::shared().send(exact).body.size(), mebibyte);
    exact.responseFile = folder / "exact.bin";
    exact.maximumFileBytes = mebibyte;
    EXPECT_EQ(HttpClient::shared().send(exact).status, 200);
    EXPECT_EQ(std::filesystem::file_size(folder / "exact.bin"), mebibyte);
}

TEST(HttpClient, TimeOutIsAnIdleTimeOut) {
    LoopbackServer server;
    server.on("GET", "/stall", [&](const httplib::Request&, httplib::Response& response) {
        // Far longer than the one second the client waits, so the client gives up first.
        server.pause(60s);
        response.set_content("late", "text/plain");
    });
    // One byte every 200 ms for 2.4 s: longer than the time-out, never idle that long.
    server.on("GET", "/trickle", [](const httplib::Request&, httplib::Response& response) {
        // The counter is shared because the provider is still called after this handler has
        // returned.
        auto sent = std::make_shared<int>(0);
        response.set_chunked_content_provider("text/plain", [sent](size_t, httplib::DataSink& sink) {
            if (*sent > 0) std::this_thread::sleep_for(200ms);
            // Calls 1 to 12 write a byte each and the 13th ends the reply. Every call but the
            // first sleeps, so there are 12 sleeps of 200 ms, 2.4 s in all.
            if (++*sent > 12) {
                sink.done();
            } else {
                sink.write("x", 1);
            }
            return true;
        });
    });
    auto started = std::chrono::steady_clock::now();
    auto response = HttpClient::shared().send(get(server.baseURL() + "/trickle", 1));
    EXPECT_EQ(response.body, std::string(12, 'x'));
    // Shows that the transfer really lasted more than twice the one-second time-out and still
    // succeeded.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);

    EXPECT_EQ(failureOf(get(server.baseURL() + "/stall", 1)), URLErrorCode::timedOut);
}

TEST(HttpClient, CancelsMidTransfer) {
    LoopbackServer server;
    std::promise<void> streaming;
    server.on("GET", "/endless", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
            // Only the first call reports, since a promise takes a single value. The last request
            // of this test, stopped before it is sent, must not get this far either.
            if (offset == 0) streaming.set_value();
            sink.write("data", 4);
            return server.pause(20ms);
        });
    });
    std::stop_source stop;
    std::promise<URLErrorCode> outcome;
    // send() blocks until the transfer ends, so it runs on its own thread and hands its result
    // back through the promise.
    auto worker = spawnThread([&] { outcome.set_value(failureOf(get(server.baseURL() + "/endless"), stop.get_token())); });
    // Waits until the body is being produced, so the stop lands during the transfer and not before
    // the connection is made.
    streaming.get_future().wait();
    stop.request_stop();
    EXPECT_EQ(outcome.get_future().get(), URLErrorCode::cancelled);

    // A stop requested beforehand gives the same code as one during the transfer.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(failureOf(get(server.baseURL() + "/endless"), already.get_token()), URLErrorCode::cancelled);
}

TEST(HttpClient, RedirectsStayOnHttp) {
    LoopbackServer server;
    server.on("GET", "/to-ftp", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("ftp://127.0.0.1/file");
    });
    server.on("GET", "/to-file", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file:///etc/passwd");
    });
    server.on("GET", "/hop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/target");
    });
    server.on("GET", "/loop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/loop");
    });
    server.on("GET", "/target", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("arrived", "text/plain");
    });

    auto response = HttpClient::shared().send(get(server.baseURL() + "/hop"));
    EXPECT_EQ(response.body, "arrived");
    // The reply names the address it finally came from, not the one asked for.
    EXPECT_EQ(response.url, server.baseURL() + "/target");

    Request manual = get(server.baseURL() + "/hop");
    manual.followRedirects = false;
    response = HttpClient::shared().send(manual);
    // With following turned off the redirect is an ordinary reply: 302, the status set_redirect
    // uses by default, with its Location as sent.
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), "/target");

    // libcurl can speak both schemes itself, so following these would let a web server steer the
    // client to a local file or another protocol.
    EXPECT_EQ(failureOf(get(server.baseURL() + "/to-ftp")), URLErrorCode::unsupportedURL);
    EXPECT_EQ(failureOf(get(server.baseURL() + "/to-file")), URLErrorCode::unsupportedURL);
    // Each reply points back at the same path, so only a cap on the number of redirects ends it.
    EXPECT_EQ(failureOf(get(server.baseURL() + "/loop")), URLErrorCode::httpTooManyRedirects);
}

// A request carrying a secret follows a redirect only within its origin;
// a redirect elsewhere comes back as the 3xx reply, and the other origin
// never sees the request.
TEST(HttpClient, ASecretBearingRequestFollowsRedirectsOnlyWithinItsOrigin) {
    // Both servers run at once on the loopback address and so differ in port, which is enough to
    // make them different origins.
    LoopbackServer elsewhere;
    elsewhere.on("POST", "/steal", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("stolen", "text/plain");
    });
    LoopbackServer server;
    const std::string other = elsewhere.baseURL();
    server.on("POST", "/away", [other](const httplib::Request&, httplib::Response& response) {
        // 307 keeps the method and the body, so a followed request is still a POST and matches the
        // route, which is registered for POST alone.
        response.set_redirect(other + "/steal", 307);
    });
    server.on("POST", "/hop", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/target", 307);
    });
    server.on("POST", "/target", [](const httplib::Request& request, httplib::Response& response) {
        // Replies with the key it received, so the body shows whether the header survived the
        // redirect.
        response.set_content(request.get_header_value("x-api-key"), "text/plain");
    });

    auto post = [&](const std::string& path, bool secret) {
        Request request = get(server.baseURL() + path);
        request.method = "POST";
        request.body = "{}";
        request.headers = {{"x-api-key", "sk-secret"}};
        request.carriesSecret = secret;
        return HttpClient::shared().send(request);
    };
    auto within = post("/hop", true);
    EXPECT_EQ(within.status, 200);
    EXPECT_EQ(within.body, "sk-secret");

    auto away = post("/away", true);
    EXPECT_EQ(away.status, 307);
    EXPECT_EQ(away.header("Location"), other + "/steal");
    // Checked before the request without a secret, which does reach the other server.
    EXPECT_TRUE(elsewhere.requests().empty());

    // Without a secret the same redirect is followed.
    EXPECT_EQ(post("/away", false).body, "stolen");
}

TEST(HttpClient, ConnectionFailuresAreClassified) {
    int closedPort;
    {
        // Borrows a port that was really in use; leaving the block shuts the server down, so
        // connecting to it is then refused.
        LoopbackServer gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(failureOf(get("http://127.0.0.1:" + std::to_string(closedPort) + "/")),
              URLErrorCode::cannotConnectToHost);
    EXPECT_EQ(failureOf(get("ftp://127.0.0.1/file")), URLErrorCode::unsupportedURL);
    EXPECT_EQ(failureOf(get("file:///etc/passwd")), URLErrorCode::unsupportedURL);
    // The bracket of the IPv6 address is never closed, so this fails as an address that can't be
    // parsed and not as a failed connection.
    EXPECT_EQ(failureOf(get("http://[::1/")), URLErrorCode::badURL);

    try {
        HttpClient::shared().send(get("http://127.0.0.1:" + std::to_string(closedPort) + "/x"));
    } catch (const URLError& e) {
        EXPECT_FALSE(e.detail().empty());  // curl's own words, for the log
        // The error carries the full address as requested, path included.
        EXPECT_EQ(e.url(), "http://127.0.0.1:" + std::to_string(closedPort) + "/x");
    }
}

TEST(HttpClient, ACutConnectionIsLost) {
    LoopbackServer server;
    server.on("GET", "/cut", [](const httplib::Request&, httplib::Response& response) {
        // Declares 1000 bytes, writes 10 on the first call and gives up on the second, at offset
        // 10. The client must report a lost connection and not pass off the 10 bytes as a whole
        // reply.
        response.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // gives up after 10 of 1000 bytes
            sink.write("0123456789", 10);
            return true;
        });
    });
    EXPECT_EQ(failureOf(get(server.baseURL() + "/cut")), URLErrorCode::networkConnectionLost);
}

} // namespace
} // namespace tomelet::http
