/*
 * Runs the API client against the development backend to check book storage: source uploads, page
 * manifests, listing, deletion and field edits. An upload goes through three ordered steps:
 * describe the file to get a session, send the bytes to its target, then commit. The later tests
 * turn to the stored book and check that a refused edit changes nothing and that edits made at the
 * same time do not overwrite each other.
 */
#include "backend/api_client.h"
#include "backend/backend_path.h"
#include "dev_backend_fixture.h"
#include "model/book.h"
#include "model/tomelet_error.h"

#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

using testing::DevBackendTest;

// The source-transfer pattern the endpoint families share: describe the
// file, upload it to the returned target, commit with the same body bytes.
class DevBackendBooksTest : public DevBackendTest {
protected:
    // The token provider returns nothing, so these requests go out without a signed-in user.
    APIClient client{backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    testing::TemporaryDirectory folder;

    std::string createBook() {
        return client.requestJSON<CreatedBook>("/books", "POST", std::string(R"({"title":"T","language":"ja"})")).id;
    }

    std::filesystem::path pdf(std::size_t size) {
        auto path = folder / ("source-" + std::to_string(size) + ".pdf");
        // The header takes 9 bytes and is counted in the size: 4096 gives 9 bytes of header and
        // 4087 of filler. The size must be at least 9, because the subtraction is unsigned.
        std::string data = "%PDF-1.4\n" + std::string(size - 9, 'p');
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone computes its digest.
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return path;
    }

    // The returned string has to be kept and sent unchanged both to open the upload and to commit
    // it, because the backend compares the bytes.
    std::string describe(const std::filesystem::path& file) {
        auto digest = APIClient::fileUploadDigest(file);
        return nlohmann::json{{"filename", "source.pdf"}, {"md5", digest.md5}, {"sha256", digest.sha256}, {"size", digest.size}}
            .dump();
    }
};

TEST_F(DevBackendBooksTest, ASourceUploadIsCommittedAndDownloadedBack) {
    // The sizes lie on either side of 8 MiB: 4096 bytes take the plain upload, and 9 MiB (9437184
    // bytes) must get a target with the resumable header.
    for (std::size_t size : {std::size_t(4096), std::size_t(9 * 1024 * 1024)}) {
        auto id = createBook();
        auto file = pdf(size);
        auto body = describe(file);
        auto base = "/books/" + encodePathSegment(id) + "/source/uploads";
        auto session = client.requestJSON<SourceUploadSession>(base, "POST", body);
        EXPECT_EQ(session.target.headers.count("x-goog-resumable"), size > 8 * 1024 * 1024 ? 1u : 0u);
        client.uploadFile(file, session.target);
        client.send(base + "/" + encodePathSegment(session.uploadId) + "/commit", "POST", "application/json", body, 600);
        auto downloaded = client.download("/books/" + encodePathSegment(id) + "/source", 600, APIClient::kMaximumSourceBytes);
        std::ifstream a(file, std::ios::binary), b(downloaded, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
        // The download leaves its result in a file of its own, which the caller has to remove.
        std::filesystem::remove(downloaded);
    }
}

// An uploaded page manifest nested past the JSON bound is refused as a bad
// request at its commit, and the backend goes on serving.
TEST_F(DevBackendBooksTest, ADeeplyNestedPageManifestIsABadRequest) {
    auto id = createBook();
    auto file = folder / "manifest.json";
    // The brackets balance, so the text is well-formed JSON and only its depth can be the reason
    // for the refusal.
    std::ofstream(file, std::ios::binary) << std::string(100000, '[') << std::string(100000, ']');
    auto digest = APIClient::fileUploadDigest(file);
    const std::string body =
        nlohmann::json{{"pageCount", 1}, {"md5", digest.md5}, {"sha256", digest.sha256}, {"size", digest.size}}.dump();
    auto base = "/books/" + encodePathSegment(id) + "/pages/manifest/uploads";
    const auto begun = nlohmann::json::parse(client.send(base, "POST", "application/json", body, 600));
    // Opening the session and uploading must both succeed, as they sit outside the try block. The
    // content is judged only at the commit.
    client.uploadFile(file, json::decode<DirectUploadTarget>(begun["target"]));
    try {
        client.send(base + "/" + encodePathSegment(begun["uploadId"].get<std::string>()) + "/commit", "POST",
                    "application/json", body, 600);
        ADD_FAILURE() << "the commit succeeded";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::http);
        EXPECT_EQ(error.number(), 400) << error.text();
        EXPECT_NE(error.text().find("512 levels"), std::string::npos) << error.text();
    }
    // An ordinary read afterwards shows that the deep nesting did not bring the backend down.
    EXPECT_EQ(client.requestJSON<Book>("/books/" + encodePathSegment(id), "GET").id, id);
}

TEST_F(DevBackendBooksTest, CommitsAreRefusedWhenFaultedAlteredOrIncomplete) {
    auto id = createBook();
    auto file = pdf(2048);
    auto body = describe(file);
    auto base = "/books/" + encodePathSegment(id) + "/source/uploads";
    auto session = client.requestJSON<SourceUploadSession>(base, "POST", body);
    auto commit = base + "/" + encodePathSegment(session.uploadId) + "/commit";
    // Turns a commit into its status number so the attempts below read as a sequence. Both returns
    // are long because the lambda's return type is deduced and has to agree.
    auto status = [&](const std::string& bytes) {
        try {
            client.send(commit, "POST", "application/json", bytes, 600);
            return 200L;
        } catch (const TomeletError& e) {
            return static_cast<long>(e.number());
        }
    };
    EXPECT_EQ(status(body), 409);  // nothing uploaded yet
    client.uploadFile(file, session.target);
    // Indenting yields the same JSON value but different bytes, and that is enough for a refusal.
    EXPECT_EQ(status(nlohmann::json::parse(body).dump(2)), 409);  // not the same bytes
    // The fault is used up by one request: the same commit fails once with 409 and then succeeds.
    // The success also shows that the earlier refusals did not spoil the session.
    backend().addFault({{"pathSuffix", "/commit"}, {"status", 409}});
    EXPECT_EQ(status(body), 409);
    EXPECT_EQ(status(body), 200);
}

TEST_F(DevBackendBooksTest, BooksAreListedAndDeleted) {
    auto first = createBook();
    auto second = createBook();
    auto books = client.requestJSON<std::vector<Book>>("/books", "GET");
    std::vector<std::string> ids;
    for (const auto& b : books) ids.push_back(b.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), first), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), second), ids.end());
    client.send("/books/" + encodePathSegment(first), "DELETE", std::nullopt, std::nullopt, 180);
    EXPECT_THROW(client.requestJSON<Book>("/books/" + encodePathSegment(first), "GET"), TomeletError);
    // Deleting one book must leave the other readable.
    EXPECT_EQ(client.requestJSON<Book>("/books/" + encodePathSegment(second), "GET").id, second);
}

// A value of the wrong type would be stored as sent and break every later
// read of the user's library.
TEST_F(DevBackendBooksTest, MistypedFieldsAreRefusedAndChangeNothing) {
    auto id = createBook();
    auto path = "/books/" + encodePathSegment(id);
    // Two of the patches pair a valid field with a bad one, such as publisher "P" with a null
    // title. They must be refused as a whole, not applied up to the bad field.
    const std::vector<std::string> patches = {
        R"({"title":5})",
        R"({"publisher":"P","title":null})",
        R"({"authors":"A"})",
        R"({"authors":["A",1]})",
        R"({"language":["ja"]})",
        R"({"publisher":3})",
        R"({"description":{"text":"d"}})",
        R"({"subjects":"history"})",
        R"({"bindingDirection":"up"})",
        R"({"primaryWritingMode":1})",
        R"({"manuallyVerified":"yes"})",
        R"({"editSource":7,"isbn":"978"})",
        R"({"seriesVolume":"2"})",
    };
    for (const auto& patch : patches) {
        try {
            client.send(path, "PATCH", "application/json", patch, 180);
            ADD_FAILURE() << "accepted " << patch;
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.number(), 400) << patch;
        }
    }
    try {
        client.send("/books", "POST", "application/json", std::string(R"({"title":"T","language":5})"), 180);
        ADD_FAILURE() << "a book with a numeric language was created";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 400);
    }
    // Reading the whole list is part of the check, since one badly typed value in storage would
    // make this decoding fail.
    auto books = client.requestJSON<std::vector<Book>>("/books", "GET");
    auto book = std::find_if(books.begin(), books.end(), [&](const Book& b) { return b.id == id; });
    ASSERT_NE(book, books.end());
    EXPECT_EQ(book->title, "T");
    // The book was created with only a title and a language, so any details here would have come
    // from a refused patch.
    EXPECT_FALSE(book->details);
}

// Writes to different fields of the same books at the same time: each
// handler's read-modify-write must see the others' results.
TEST_F(DevBackendBooksTest, ConcurrentWritesToDifferentFieldsAllPersist) {
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(createBook());
    const std::vector<std::string> fields = {"title", "publisher", "isbn", "description", "publishedDate"};
    {
        // The threads are joined when this block ends, so the reads below start only after the
        // last write has finished.
        std::vector<std::jthread> writers;
        for (const auto& field : fields)
            writers.push_back(spawnThread([&, field] {
                // All five threads walk the books in the same order, which makes them likely to
                // edit the same book at the same moment.
                for (const auto& id : ids)
                    client.send("/books/" + encodePathSegment(id), "PATCH", "application/json",
                                nlohmann::json{{field, field + "-" + id}}.dump(), 180);
            }));
    }
    int lost = 0;
    for (const auto& id : ids) {
        auto book = nlohmann::json::parse(client.send("/books/" + encodePathSegment(id), "GET", std::nullopt, std::nullopt, 180));
        for (const auto& field : fields) {
            // The title sits at the top level of the book and the other four fields inside its
            // details.
            const auto& holder = field == "title" ? book : book["details"];
            // A missing field counts as lost too, since the empty default never equals a value
            // such as "isbn-" followed by the id. With 20 books and 5 fields, 100 updates are
            // checked.
            if (!holder.is_object() || holder.value(field, std::string()) != field + "-" + id) ++lost;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << ids.size() * fields.size() << " updates";
}

} // namespace
} // namespace tomelet
