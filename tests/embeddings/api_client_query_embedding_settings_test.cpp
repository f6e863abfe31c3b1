/*
 * Checks the settings client over real HTTP against loopback servers that record what they
 * receive. Calls pass through APIClientQueryEmbeddingSettings to an APIClient, which gets its
 * bearer token from a callback. One test follows a fetch, a save and a failing delete and then
 * inspects the recorded requests; the other makes sure that a redirect does not carry the API key
 * to a second server. HTTP failures are expected as TomeletError with the status as its number.
 */
#include "embeddings/api_client_query_embedding_settings.h"

#include "embeddings/query_embedding_settings_store.h"
#include "loopback_server.h"
#include "model/tomelet_error.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

const std::string kReply = R"({"available":true,"configured":true,"provider":"deepinfra","model":"BAAI/bge-m3","dimension":1024})";

TEST(APIClientQueryEmbeddingSettings, TalksToTheSettingPathWithTheBearerToken) {
    testing::LoopbackServer server;
    auto answer = [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kReply, "application/json");
    };
    server.on("GET", "/settings/query-embedding", answer)
        .on("PUT", "/settings/query-embedding", answer)
        .on("DELETE", "/settings/query-embedding",
            [](const httplib::Request&, httplib::Response& response) { response.status = 503; });
    APIClient client(server.baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) {
                                                                         return std::optional<std::string>("token-1");
                                                                     }, {}});
    APIClientQueryEmbeddingSettings api(client);

    EXPECT_EQ(api.fetchQueryEmbeddingSettings().model, "BAAI/bge-m3");
    // Saving sends huggingface but the fixed reply names deepinfra, so this shows that the result
    // is read from the server's answer, not echoed from the arguments.
    EXPECT_EQ(api.saveQueryEmbeddingSettings(QueryEmbeddingProvider::huggingface, "hf_key").provider,
              QueryEmbeddingProvider::deepinfra);
    try {
        api.deleteQueryEmbeddingSettings();
        // Reached only if the 503 was not turned into an exception.
        FAIL();
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 503);
    }
    const auto requests = server.requests();
    // Guards the indexing below and also shows that the failed delete was not retried.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    // Compared as parsed JSON, so member order and spacing do not matter.
    EXPECT_EQ(json::parse(requests[1].body), json::parse(R"({"provider":"huggingface","apiKey":"hf_key"})"));
    EXPECT_EQ(requests[2].method, "DELETE");
}

TEST(APIClientQueryEmbeddingSettings, TheKeyIsNeverSentOnToAnotherOrigin) {
    // Listens on its own port, which makes it a different origin although the host is the same.
    testing::LoopbackServer elsewhere;
    elsewhere.on("PUT", "/collect", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kReply, "application/json");
    });
    testing::LoopbackServer server;
    const std::string target = elsewhere.baseURL() + "/collect";
    server.on("PUT", "/settings/query-embedding", [target](const httplib::Request&, httplib::Response& response) {
        // A 307 asks the client to repeat the same method and body at the new address, so
        // following it would deliver the key to the other server.
        response.set_redirect(target, 307);
    });
    APIClient client(server.baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) {
                                                                         return std::optional<std::string>("token-1");
                                                                     }, {}});
    try {
        APIClientQueryEmbeddingSettings(client).saveQueryEmbeddingSettings(QueryEmbeddingProvider::deepinfra, "key");
        FAIL() << "the redirected save succeeded";
    } catch (const TomeletError& e) {
        // The redirect itself surfaces as the error.
        EXPECT_EQ(e.number(), 307);
    }
    // The exception alone would not prove that nothing was sent; the empty record at the target
    // does.
    EXPECT_TRUE(elsewhere.requests().empty());
}

} // namespace
} // namespace tomelet
