/*
 * Drives the client's file upload against the development backend and judges it by three records:
 * the requests the backend logged, the object it ended up storing, and the pauses the client asked
 * for. A test creates a file, queues its faults, uploads, and then compares the Content-Range
 * sequence with the expected one. Faults have to be queued before the upload, since the client
 * runs to its end inside one call. The last two tests need no backend: they check how a Range
 * header turns into the next offset, and how a figure's object key is formed.
 */
#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "model/tomelet_error.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace tomelet {
namespace {

using testing::DevBackendTest;
// 8 MiB, that is 8 * 1024 * 1024. The Content-Range strings in the tests are written out from this
// value, so 8388607 is the last byte of the first chunk; a different chunk size means rewriting
// them as well.
constexpr std::int64_t kChunk = 8388608;

// GoogleTest builds a fresh fixture for each test, so the recorded pauses start empty and
// generated files are not shared between tests.
class SignedUploadTest : public DevBackendTest {
protected:
    // A client whose back-off pauses are recorded instead of waited.
    APIClient client() {
        // The pause callback captures this fixture, so a client must not outlive it. Each call
        // builds a new client, but all of them append to the same list of pauses.
        return APIClient(backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; },
                                                                      [this](Duration d, std::stop_token) {
                                                                          // The cast drops fractions, so a pause shorter than
                                                                          // one second would be recorded as 0.
                                                                          pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
                                                                          // Returning true at once lets the client carry on
                                                                          // with its next attempt, so a schedule of 150
                                                                          // seconds takes no real time.
                                                                          return true;
                                                                      }});
    }

    // The same size and seed give the same bytes and the same file name. Pseudo-random content
    // matters here: a chunk stored twice, left out or put at the wrong offset changes the object,
    // which a file of equal bytes could hide.
    std::filesystem::path makeFile(std::int64_t size, std::uint32_t seed = 1) {
        auto path = folder / ("file-" + std::to_string(size) + "-" + std::to_string(seed));
        std::mt19937 random(seed);
        std::string data(static_cast<std::size_t>(size), '\0');
        for (auto& c : data) c = static_cast<char>(random());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return path;
    }

    // Reads in binary so that the comparison with the stored object is byte for byte. A file that
    // can't be opened reads as an empty string.
    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Answers the next `count` session requests whose Content-Range starts
    // with `rangePrefix` ("bytes 0-", "bytes */") with `status`.
    void answerSessionRequests(const std::string& rangePrefix, int status, int count = 1) {
        backend().addFault({{"pathPrefix", "/_storage/session/"},
                            {"method", "PUT"},
                            {"header", {{"name", "Content-Range"}, {"prefix", rangePrefix}}},
                            {"status", status},
                            {"count", count}});
    }

    static DirectUploadTarget target(const nlohmann::json& j) { return json::decode<DirectUploadTarget>(j); }

    // Lists chunks and status queries together in log order, including those answered by a fault,
    // so tests can check both how often something was sent and what followed it.
    std::vector<std::string> chunkRanges() {
        std::vector<std::string> ranges;
        for (const auto& entry : backend().logFor("PUT", "/_storage/session/"))
            ranges.push_back(entry["headers"]["Content-Range"].get<std::string>());
        return ranges;
    }

    testing::TemporaryDirectory folder;
    // Whole seconds, in the order the client asked for them.
    std::vector<long long> pauses;
};

// The boundary case: the end of a range is inclusive, so 8388608 bytes end at 8388607, and no
// empty second chunk may follow. The POST that opens the session already announces the full size.
TEST_F(SignedUploadTest, AFileOfExactlyOneChunkGoesInOnePut) {
    auto file = makeFile(kChunk);
    client().uploadFile(file, target(backend().uploadTarget("objects/one", true)));
    EXPECT_EQ(chunkRanges(), std::vector<std::string>{"bytes 0-8388607/8388608"});
    auto start = backend().logFor("POST", "/_storage/o/");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["headers"]["X-Upload-Content-Length"], "8388608");
    EXPECT_EQ(backend().object("objects/one"), contents(file));
}

// The second range starts and ends at 8388608 because it holds a single byte.
TEST_F(SignedUploadTest, OneByteMoreNeedsASecondChunkOfOneByte) {
    auto file = makeFile(kChunk + 1);
    client().uploadFile(file, target(backend().uploadTarget("objects/two", true)));
    EXPECT_EQ(chunkRanges(), (std::vector<std::string>{"bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609"}));
    EXPECT_EQ(backend().object("objects/two"), contents(file));
    // Storage requests are authorised by the signed address itself, so no logged request may carry
    // an Authorization header.
    for (const auto& entry : backend().log()) EXPECT_EQ(entry["hasAuthorization"], false);
}

// One first attempt plus eight retries make nine chunk requests. The pauses double from 2 seconds
// and stop at 30, where doubling 16 would give 32. Each pause is followed by a status query, hence
// eight of those; the ninth refusal is thrown with its own status.
TEST_F(SignedUploadTest, RepeatedRefusalsBackOffThenFail) {
    auto file = makeFile(1000);
    // Twenty refusals are more than the nine attempts use up, so it is the client's own limit that
    // ends the upload.
    answerSessionRequests("bytes 0-", 403, 20);
    try {
        client().uploadFile(file, target(backend().uploadTarget("objects/refused", true)));
        FAIL() << "the upload must fail";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::http);
        EXPECT_EQ(e.number(), 403);
    }
    EXPECT_EQ(pauses, (std::vector<long long>{2, 4, 8, 16, 30, 30, 30, 30}));
    auto ranges = chunkRanges();
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes 0-999/1000"), 9);
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes */1000"), 8);
}

// A 503 is held to the same limit of eight pauses as a 403, even when the fault would last for a
// thousand requests.
TEST_F(SignedUploadTest, PersistentServerErrorsEndTheUploadToo) {
    auto file = makeFile(1000);
    answerSessionRequests("bytes 0-", 503, 1000);
    EXPECT_THROW(client().uploadFile(file, target(backend().uploadTarget("objects/down", true))), TomeletError);
    EXPECT_EQ(pauses.size(), 8u);
}

// The first chunk is stored and the second refused. After one pause the status query gets a 308
// without a Range header, which there means that nothing is stored, so both chunks are sent again
// from offset 0.
TEST_F(SignedUploadTest, AStatusQueryWithoutRangeStartsOverAtZero) {
    auto file = makeFile(kChunk + 1, 7);
    answerSessionRequests("bytes 8388608-", 403);
    answerSessionRequests("bytes */", 308);
    client().uploadFile(file, target(backend().uploadTarget("objects/restart", true)));
    EXPECT_EQ(chunkRanges(), (std::vector<std::string>{"bytes 0-8388607/8388609", "bytes 8388608-8388608/8388609",
                                                       "bytes */8388609", "bytes 0-8388607/8388609",
                                                       "bytes 8388608-8388608/8388609"}));
    EXPECT_EQ(pauses, std::vector<long long>{2});
    EXPECT_EQ(backend().object("objects/restart"), contents(file));
}

// The same answer means something else after a chunk than after a status query: here the client
// takes the chunk as received and moves on to the next offset.
TEST_F(SignedUploadTest, AChunkAnswered308WithoutRangeIsFollowedByTheNextChunk) {
    auto file = makeFile(kChunk + 1, 9);
    // The first chunk is answered without being stored: the client moves on,
    // the backend refuses the gap, and the status query brings it back to 0.
    answerSessionRequests("bytes 0-", 308);
    client().uploadFile(file, target(backend().uploadTarget("objects/no-range", true)));
    auto ranges = chunkRanges();
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges[1], "bytes 8388608-8388608/8388609");
    EXPECT_EQ(ranges[2], "bytes */8388609");
    EXPECT_EQ(backend().object("objects/no-range"), contents(file));
}

// A storage that keeps answering 308 without storing anything more must not
// be sent the same chunk again and again without pause.
TEST_F(SignedUploadTest, A308ThatStoresNothingMoreIsAFailedAttempt) {
    // The faulty Range ends at 8388607, so the next offset is 8388608, exactly where the refused
    // chunk began. That is no progress, and it counts as a failure although 308 is the normal
    // answer to a chunk.
    auto file = makeFile(kChunk + 1, 5);
    backend().addFault({{"pathPrefix", "/_storage/session/"},
                        {"method", "PUT"},
                        {"header", {{"name", "Content-Range"}, {"prefix", "bytes 8388608-"}}},
                        {"status", 308},
                        {"headers", {{"Range", "bytes=0-8388607"}}},
                        {"count", 20}});
    try {
        client().uploadFile(file, target(backend().uploadTarget("objects/stuck", true)));
        FAIL() << "an upload that makes no progress must end";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::http);
        EXPECT_EQ(e.number(), 308);
    }
    EXPECT_EQ(pauses, (std::vector<long long>{2, 4, 8, 16, 30, 30, 30, 30}));
    auto ranges = chunkRanges();
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes 8388608-8388608/8388609"), 9);
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes */8388609"), 8);
}

// The connection drops before the 308 that acknowledged the first chunk: the
// client can't know what was stored, pauses like after any failed attempt,
// asks, and goes on from where the storage says it stands.
TEST_F(SignedUploadTest, AConnectionLostBeforeTheReplyIsAFailedAttemptThatResumes) {
    auto file = makeFile(kChunk + 1, 11);
    // Twice: the transport itself sends a request once more when a kept-alive
    // connection closes before any byte of the reply.
    backend().addFault({{"pathPrefix", "/_storage/session/"},
                        {"method", "PUT"},
                        {"header", {{"name", "Content-Range"}, {"prefix", "bytes 0-"}}},
                        {"cutAfterBytes", 0},
                        {"count", 2}});
    client().uploadFile(file, target(backend().uploadTarget("objects/cut", true)));
    EXPECT_EQ(pauses, std::vector<long long>{2});
    // The first chunk may appear once or twice, depending on whether the transport sent it again
    // by itself. So only the last two ranges are fixed, and whatever comes before them must be the
    // first chunk.
    auto ranges = chunkRanges();
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ranges.end() - 2, ranges.end()),
              (std::vector<std::string>{"bytes */8388609", "bytes 8388608-8388608/8388609"}));
    for (auto range = ranges.begin(); range != ranges.end() - 2; ++range) EXPECT_EQ(*range, "bytes 0-8388607/8388609");
    EXPECT_EQ(backend().object("objects/cut"), contents(file));

    // What the client saw in that attempt: the connection lost, not a reply.
    backend().addFault({{"path", "/books/none"}, {"method", "DELETE"}, {"status", 204}, {"cutAfterBytes", 0}, {"count", 2}});
    try {
        // A 204 has no body that could turn out too short, so a lost status line has to surface as
        // a connection error rather than as success.
        client().send("/books/none", "DELETE", std::nullopt, std::nullopt, 180);
        ADD_FAILURE() << "a reply cut before its status line was taken for a 204";
    } catch (const URLError& e) {
        EXPECT_EQ(e.urlCode(), URLErrorCode::networkConnectionLost);
    }
}

// Progress starts the count of failures in a row again: after a refusal, a
// stored chunk and two more refusals the pauses are 2, 2 and 4 seconds.
TEST_F(SignedUploadTest, AChunkStoredInBetweenStartsTheFailureCountAgain) {
    auto file = makeFile(kChunk + 1, 13);
    answerSessionRequests("bytes 0-", 403);
    // The status query between these two refusals succeeds but stores nothing, so it must not
    // reset the count; otherwise the last pause would be 2 instead of 4.
    answerSessionRequests("bytes 8388608-", 403, 2);
    client().uploadFile(file, target(backend().uploadTarget("objects/recovering", true)));
    EXPECT_EQ(pauses, (std::vector<long long>{2, 2, 4}));
    EXPECT_EQ(backend().object("objects/recovering"), contents(file));
}

// A refused chunk is retried, a refused status query is not: the single pause is the one before
// the query, and the error carries the query's 410 rather than the chunk's 403.
TEST_F(SignedUploadTest, AFailingStatusQueryEndsTheUploadAtOnce) {
    auto file = makeFile(1000);
    answerSessionRequests("bytes 0-", 403);
    answerSessionRequests("bytes */", 410);
    try {
        client().uploadFile(file, target(backend().uploadTarget("objects/gone", true)));
        FAIL() << "the status query failed";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 410);
    }
    EXPECT_EQ(pauses, std::vector<long long>{2});
}

// Without a Location header there is no session to send chunks to, so even a 200 becomes an error,
// which keeps the status and body of that reply.
TEST_F(SignedUploadTest, AResumableStartWithoutLocationFails) {
    auto file = makeFile(1000);
    backend().addFault({{"pathPrefix", "/_storage/o/"}, {"method", "POST"}, {"status", 200}, {"body", "no location"}});
    try {
        client().uploadFile(file, target(backend().uploadTarget("objects/nowhere", true)));
        FAIL() << "no session URL";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 200);
        EXPECT_EQ(e.text(), "no location");
    }
}

TEST_F(SignedUploadTest, AnEmptyFileFailsBeforeAnyRequest) {
    auto file = folder / "empty";
    std::ofstream(file).close();
    auto t = target(backend().uploadTarget("objects/empty", true));
    // Cleared after the target is made, so that the log holds only what the client sends.
    backend().clearLog();
    try {
        client().uploadFile(file, t);
        FAIL() << "an empty file must fail";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidResponse);
    }
    EXPECT_THROW(APIClient::fileUploadDigest(file), TomeletError);
    EXPECT_TRUE(backend().log().empty());
}

TEST_F(SignedUploadTest, DigestsMatchTheSystemTools) {
    // The 17 extra bytes make the size an odd number, so a digest that reads in even-sized blocks
    // has to handle a short last one.
    auto file = makeFile(5 * 1024 * 1024 + 17, 3);
    auto digest = APIClient::fileUploadDigest(file);
    auto tool = [&](const std::string& program) {
        std::string output;
        FILE* pipe = popen((program + " '" + file.string() + "'").c_str(), "r");
        char buffer[256];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
        if (pipe) pclose(pipe);
        // The tools print the hash, a space and then the file name. If a tool can't be run the
        // output stays empty and the comparison fails.
        return output.substr(0, output.find(' '));
    };
    EXPECT_EQ(digest.size, 5 * 1024 * 1024 + 17);
    EXPECT_EQ(digest.sha256, tool("sha256sum"));
    std::string md5Hex = tool("md5sum");
    crypto::Bytes md5;
    // Turns pairs of hex digits into bytes, "0a" into 10 for example, because the client gives MD5
    // as Base64 of the raw bytes: 16 bytes make 24 characters with padding.
    for (std::size_t i = 0; i + 1 < md5Hex.size(); i += 2) md5.push_back(static_cast<std::uint8_t>(std::stoi(md5Hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(digest.md5, crypto::base64(md5));
    EXPECT_EQ(digest.md5.size(), 24u);
}

// The header alone chooses the route: this file is larger than one chunk and still goes in a
// single PUT when the header is absent.
TEST_F(SignedUploadTest, TargetsWithoutTheResumableHeaderTakeOneRequest) {
    auto file = makeFile(kChunk + 5, 4);
    auto single = target(backend().uploadTarget("objects/single", false));
    client().uploadFile(file, single);
    auto puts = backend().logFor("PUT", "/_storage/o/");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["headers"]["Content-Type"], "application/octet-stream");
    EXPECT_EQ(puts[0]["hasAuthorization"], false);
    EXPECT_EQ(backend().object("objects/single"), contents(file));

    auto mixedCase = target(backend().uploadTarget("objects/mixed", true));
    auto value = mixedCase.headers.at("x-goog-resumable");
    // Header names are compared without regard to case. The respelled target still goes through a
    // session, which the two chunk requests for kChunk + 5 bytes prove.
    mixedCase.headers.erase("x-goog-resumable");
    mixedCase.headers["X-Goog-Resumable"] = value;
    client().uploadFile(file, mixedCase);
    EXPECT_EQ(backend().object("objects/mixed"), contents(file));
    EXPECT_EQ(backend().logFor("PUT", "/_storage/session/").size(), 2u);

    backend().addFault({{"pathPrefix", "/_storage/o/"}, {"status", 400}, {"body", "bad"}});
    EXPECT_THROW(client().uploadFile(file, single), TomeletError);
    EXPECT_THROW(client().uploadFile(file, DirectUploadTarget{"not a url", "PUT", {}}), TomeletError);
}

// The next offset is the last stored byte plus one, so "bytes=0-0" gives 1. The largest 64-bit
// number has no successor and must read as no offset instead of overflowing.
TEST(NextUploadOffsetTest, ReadsTheLastNumberOfTheRange) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> cases = {
        {"bytes=0-8388607", 8388608}, {"bytes=0-0", 1}, {"bytes=0-", std::nullopt},
        {std::nullopt, std::nullopt}, {"bytes=0-x", std::nullopt}, {"bytes=0-9223372036854775807", std::nullopt},
    };
    for (const auto& [range, expected] : cases) {
        http::Response response;
        response.status = 308;
        if (range) response.headers.emplace_back("range", *range);
        EXPECT_EQ(nextUploadOffset(response), expected) << range.value_or("(none)");
    }
}

// Only the first 32 hex digits of the identifier's SHA-256 enter the key, so an identifier
// containing a slash can't add a path level.
TEST(FigureImageObjectKeyTest, HashesTheFigureIdentifier) {
    EXPECT_EQ(APIClient::figureImageObjectKey("b1", "fig", "abc"),
              "books/b1/figures/" + crypto::sha256Hex("fig").substr(0, 32) + "/abc.webp");
}

} // namespace
} // namespace tomelet
