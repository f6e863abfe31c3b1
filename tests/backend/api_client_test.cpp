/*
 * Tests the HTTP client under the endpoint calls: how it builds URLs, when it attaches the token,
 * what it makes of replies, and how downloads and time limits behave. Most tests prepare replies
 * on a local development backend, send requests through a client with a fixed token or none, and
 * then read the backend's request log to see what arrived. The log and the prepared replies belong
 * to the backend, so tests clear the log where earlier requests would disturb a count. The last
 * tests check path encoding and the choice of base URL without any server.
 */
#include "backend/api_client.h"
#include "backend/backend_path.h"
#include "dev_backend_fixture.h"
#include "loopback_server.h"
#include "model/book.h"
#include "model/tomelet_error.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tomelet {
namespace {

using testing::DevBackendTest;

// The token provider returns the same value on every call and holds its own copy of it. With
// nullopt the requests go out without an Authorization header.
APIClient clientWithToken(const std::string& baseURL, std::optional<std::string> token) {
    return APIClient(baseURL, APIClient::Dependencies{nullptr, [token](std::stop_token) { return token; }, {}});
}

// Runs the call and hands back the TomeletError it throws, so that a test can look at its status
// and text. Exceptions of other types pass through and fail the test.
TomeletError httpFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const TomeletError& e) {
        return e;
    }
    ADD_FAILURE() << "no TomeletError was thrown";
    // Only a placeholder so that the function can return. The failure has already been recorded
    // above.
    return TomeletError::invalidResponse();
}

class APIClientTest : public DevBackendTest {};

TEST_F(APIClientTest, SignInDisabledSendsEncodedIdentifierWithoutAuthorization) {
    // Takes the variable out of the environment, so a mode set in the calling shell can't change
    // the result.
    testing::ScopedEnvironment mode("TOMELET_AUTH_MODE", std::nullopt);
    APIClient client(backend().baseURL());
    auto error = httpFailure([&] { client.send("/books/" + encodePathSegment("a/b"), "GET", std::nullopt, std::nullopt, 180); });
    EXPECT_EQ(error.errorCase(), TomeletError::Case::http);
    EXPECT_EQ(error.number(), 404);
    auto log = backend().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"], "/books/a%2Fb");
    EXPECT_EQ(log[0]["hasAuthorization"], false);
}

TEST_F(APIClientTest, AbsolutePathsReplaceTheBasePathAndRelativeOnesItsLastSegment) {
    // The base ends in "/api". By the usual rules for resolving URLs, "/books" replaces that whole
    // path, while "annotations" replaces only the last segment, and so "api" appears in neither
    // target.
    auto base = APIClient::baseURLFrom(
        Configuration(Environment{{"TOMELET_API_URL", backend().baseURL() + "/api"}}, std::make_shared<InfoDictionary>(nlohmann::json::object()), nullptr));
    auto client = clientWithToken(base, std::nullopt);
    client.send("/books", "GET", std::nullopt, std::nullopt, 180);
    // This request is expected to fail at the backend. What matters is the target it leaves in the
    // log.
    EXPECT_THROW(client.send("annotations?since=a%2Fb", "GET", std::nullopt, std::nullopt, 180), TomeletError);
    auto log = backend().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["target"], "/books");
    EXPECT_EQ(log[1]["target"], "/annotations?since=a%2Fb");  // the query arrives as given
}

TEST_F(APIClientTest, DotSegmentIdentifiersStayInsideTheirSegment) {
    auto client = clientWithToken(backend().baseURL(), std::nullopt);
    // Left plain, "." would vanish when the URL is resolved and ".." would climb out of "/books",
    // so the request would reach a different route.
    for (std::string id : {".", ".."})
        EXPECT_THROW(client.send("/books/" + encodePathSegment(id), "GET", std::nullopt, std::nullopt, 180), TomeletError);
    auto log = backend().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["target"], "/books/%2E");
    EXPECT_EQ(log[1]["target"], "/books/%2E%2E");
}

TEST_F(APIClientTest, TheTokenGoesOnlyToTheBackendsOwnOrigin) {
    auto client = clientWithToken(backend().baseURL(), std::string("token-1"));
    EXPECT_THROW(client.send("/books", "GET", std::nullopt, std::nullopt, 180), TomeletError);  // 401: not a real token
    // localhost leads to the same backend, but the host is written differently from the base URL,
    // so it counts as another origin. The request succeeds because it carries no token that could
    // be rejected.
    EXPECT_NO_THROW(client.send("http://localhost:" + std::to_string(backend().port()) + "/books", "GET", std::nullopt,
                                std::nullopt, 180));
    auto log = backend().log();
    ASSERT_EQ(log.size(), 2u);
    // The log holds a hash of the header and not the header itself, so the expected value is
    // hashed in the same way.
    EXPECT_EQ(log[0]["authorizationSHA256"], crypto::sha256Hex("Bearer token-1"));
    EXPECT_EQ(log[1]["hasAuthorization"], false);

    // The same host on another port is another server.
    testing::LoopbackServer other;
    other.on("GET", "/books", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("[]", "application/json");
    });
    EXPECT_NO_THROW(client.send(other.baseURL() + "/books", "GET", std::nullopt, std::nullopt, 180));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);

    // The same host and port over another scheme is another origin too: a
    // token meant for https must not travel in the clear.
    backend().clearLog();
    // The client's base is https, while the request below names the backend's plain http address
    // in full. Host and port agree, and only the scheme differs.
    auto overTLS = clientWithToken("https://127.0.0.1:" + std::to_string(backend().port()), std::string("token-2"));
    EXPECT_NO_THROW(overTLS.send(backend().baseURL() + "/books", "GET", std::nullopt, std::nullopt, 180));
    log = backend().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["hasAuthorization"], false);
}

TEST_F(APIClientTest, RepliesBecomeRecordsBytesOrHTTPErrors) {
    auto client = clientWithToken(backend().baseURL(), std::nullopt);
    auto created = client.requestJSON<CreatedBook>("/books", "POST", std::string(R"({"title":"本","language":"ja"})"));
    auto book = client.requestJSON<Book>("/books/" + encodePathSegment(created.id), "GET");
    EXPECT_EQ(book.title, "本");
    // A successful delete hands back an empty text and not an error.
    EXPECT_EQ(client.send("/books/" + encodePathSegment(created.id), "DELETE", std::nullopt, std::nullopt, 180), "");

    backend().addFault({{"path", "/books/x"}, {"status", 204}});
    // A 204 is a success, but it has no body from which a Book could be decoded, so this is a
    // decoding error and not an HTTP one.
    EXPECT_THROW(client.requestJSON<Book>("/books/x", "GET"), json::DecodingError);

    backend().addFault({{"path", "/books/y"}, {"status", 404}, {"bodyBase64", "b2v/"}});  // "ok" 0xFF
    auto error = httpFailure([&] { client.send("/books/y", "GET", std::nullopt, std::nullopt, 180); });
    EXPECT_EQ(error.number(), 404);
    // The byte 0xFF can't occur in UTF-8. It becomes the replacement character U+FFFD, whose UTF-8
    // form is EF BF BD, so the error text stays valid.
    EXPECT_EQ(error.text(), "ok\xEF\xBF\xBD");

    auto log = backend().log();
    // The first entry is the POST with its JSON body. The second is the GET, which has no body and
    // so no Content-Type.
    EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json");
    EXPECT_FALSE(log[1]["headers"].contains("Content-Type"));
    EXPECT_FALSE(log[1]["headers"].contains("Accept"));
}

TEST_F(APIClientTest, DownloadsKeepSuccessfulBodiesAndLeaveNothingBehindOnFailure) {
    testing::TemporaryDirectory temporary;
    // Sends temporary files into a folder of this test's own, so that the last check can see
    // whether anything was left there. It has to be set before the first download.
    testing::ScopedEnvironment tmp("TMPDIR", temporary.path().string());
    auto client = clientWithToken(backend().baseURL(), std::nullopt);

    backend().addFault({{"path", "/books/a/source"}, {"status", 200}, {"body", std::string(4000, 'x')}});
    auto file = client.download("/books/a/source", 600, APIClient::kMaximumSourceBytes);
    EXPECT_EQ(std::filesystem::file_size(file), 4000u);
    // The caller owns a finished download and has to delete it. If it stayed, the check for an
    // empty folder would fail.
    std::filesystem::remove(file);

    backend().addFault({{"path", "/books/b/source"}, {"status", 500}, {"body", R"({"error":"boom"})"}});
    auto error = httpFailure([&] { client.download("/books/b/source", 600, APIClient::kMaximumSourceBytes); });
    EXPECT_EQ(error.number(), 500);
    // The body of a failed download becomes the error's text and is not kept as a file.
    EXPECT_EQ(error.text(), R"({"error":"boom"})");

    // The status says success, but the connection ends after 1000 of 100000 bytes. The part
    // received so far must be neither returned nor left in the folder.
    backend().addFault({{"path", "/books/c/source"}, {"status", 200}, {"body", std::string(100000, 'y')}, {"cutAfterBytes", 1000}});
    EXPECT_THROW(client.download("/books/c/source", 600, APIClient::kMaximumSourceBytes), Error);

    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

// A backend that accepts and never answers, or trickles its reply a byte at
// a time, ends every request by its total bound (a short one here) as the
// time-out it is, never as a reply; a download trickling below the minimum
// speed ends by its idle time-out.
TEST_F(APIClientTest, ASilentOrTricklingServerEndsEachRequestByItsBound) {
    auto client = clientWithToken(backend().baseURL(), std::nullopt);
    client.setRequestDeadlineSeconds(1);
    // Expects the call to end with a time-out and returns how long it took, so the caller can
    // check the duration as well. A call that returns normally is recorded as a failure.
    const auto timedOut = [](const std::function<void()>& call) {
        const auto started = std::chrono::steady_clock::now();
        try {
            call();
            ADD_FAILURE() << "the request returned";
        } catch (const URLError& e) {
            EXPECT_EQ(e.urlCode(), URLErrorCode::timedOut) << e.detail();
        }
        return std::chrono::steady_clock::now() - started;
    };
    // Keeps the request unanswered until it is released, which is done only after the client has
    // given up.
    const auto hold = backend().hold({{"method", "GET"}, {"path", "/books"}});
    const auto silent = timedOut([&] { client.requestJSON<std::vector<Book>>("/books", "GET"); });
    backend().release(hold);
    // 402 bytes at 50 ms each take about 20 s. JSON allows blanks before a value, so the complete
    // reply would be a valid empty list, and only the time bound can end this request early.
    std::string reply(400, ' ');
    reply += "[]";
    backend().addFault(
        {{"method", "GET"}, {"path", "/books"}, {"status", 200}, {"body", reply}, {"trickleMilliseconds", 50}});
    const auto trickled = timedOut([&] { client.requestJSON<std::vector<Book>>("/books", "GET"); });
    // Without the bound both waited for the idle time-out or the whole reply
    // (180 s and 20 s here).
    EXPECT_LT(silent, std::chrono::seconds(15));
    EXPECT_LT(trickled, std::chrono::seconds(15));

    backend().addFault({{"path", "/books/t/source"}, {"status", 200}, {"body", std::string(4000, 'x')},
                        {"trickleMilliseconds", 50}});
    // 4000 bytes at 50 ms each would take 200 s. Bytes keep arriving about 20 times a second, so
    // the 1 s idle time-out applies only because so slow a transfer counts as idle.
    const auto download = timedOut([&] { client.download("/books/t/source", 1, APIClient::kMaximumSourceBytes); });
    EXPECT_LT(download, std::chrono::seconds(15));
}

// A book's downloads and its page manifest hold the user's text; the
// temporary folder is shared with other users, so the files must be private
// even where the process's umask would allow more.
TEST_F(APIClientTest, DownloadsAndPageManifestsAreReadableOnlyByTheUser) {
    // The umask belongs to the whole process, so the old value is put back when the test ends,
    // even if it ends early.
    struct ScopedUmask {
        // With 022 a file created in the ordinary way gets mode 0644, readable by everyone, so the
        // 0600 expected below can't come from the umask.
        mode_t previous = ::umask(022);
        ~ScopedUmask() { ::umask(previous); }
    } umask;
    auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Keeps the permission bits and the special bits above them, and drops the file type that
        // st_mode also holds.
        return info.st_mode & 07777;
    };
    auto client = clientWithToken(backend().baseURL(), std::nullopt);
    backend().addFault({{"path", "/books/a/source"}, {"status", 200}, {"body", "the book's text"}});
    auto file = client.download("/books/a/source", 600, APIClient::kMaximumSourceBytes);
    EXPECT_EQ(modeOf(file), 0600u);
    std::filesystem::remove(file);

    testing::TemporaryDirectory folder;
    auto manifest = folder / "Tomelet-pages.json";
    // A manifest without pages is still written, which is enough to check its mode.
    APIClient::writePageManifest({}, manifest);
    EXPECT_EQ(modeOf(manifest), 0600u);
}

TEST(BackendPathTest, EncodesIdentifiersAsOnePathSegment) {
    // Letters, digits and most punctuation allowed in a path stay as they are, but the semicolon
    // is encoded. Other characters are encoded byte by byte in UTF-8, so 本 gives three groups.
    // Only "." and ".." are special as whole segments, and "..." stays plain.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"book-1_a.b~c", "book-1_a.b~c"},
        {"!$&'()*+,=:@", "!$&'()*+,=:@"},
        {"a/b?c#d;e f%", "a%2Fb%3Fc%23d%3Be%20f%25"},
        {"本", "%E6%9C%AC"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(encodePathSegment(input), expected) << input;
    // A query value is encoded more strictly than a path segment: "&", "=" and "+" stay plain in a
    // path but have a meaning of their own in a query.
    EXPECT_EQ(encodeQueryValue("a&b=c+d/e"), "a%26b%3Dc%2Bd%2Fe");
}

TEST(APIClientBaseURLTest, EnvironmentBeatsInfoAndUnusableTextsFallBack) {
    auto info = std::make_shared<InfoDictionary>(nlohmann::json{{"TomeletAPIURL", "http://info.example:1/"}});
    // The number 42 in place of a text can't serve as a URL, so the built-in address is used for
    // it below.
    auto numeric = std::make_shared<InfoDictionary>(nlohmann::json{{"TomeletAPIURL", 42}});
    EXPECT_EQ(APIClient::baseURLFrom(Configuration(Environment{{"TOMELET_API_URL", "http://env.example/x"}}, info, nullptr)),
              "http://env.example/x");
    EXPECT_EQ(APIClient::baseURLFrom(Configuration(Environment::empty(), info, nullptr)), "http://info.example:1/");
    EXPECT_EQ(APIClient::baseURLFrom(Configuration(Environment::empty(), numeric, nullptr)), "http://127.0.0.1:3000");
    EXPECT_EQ(APIClient::baseURLFrom(Configuration(Environment{{"TOMELET_API_URL", ""}}, info, nullptr)),
              "http://127.0.0.1:3000");
}

} // namespace
} // namespace tomelet
