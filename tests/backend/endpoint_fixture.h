// A backend client talking to the shared development backend without sign-in,
// with helpers to make files and read the requests the backend received.
#pragma once

#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "model/tomelet_error.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet::testing {

class EndpointTest : public DevBackendTest {
protected:
    APIClient client() {
        return APIClient(backend().baseURL(),
                         APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The content of a file the client downloaded for the test, which removes it.
    static std::string consume(const std::filesystem::path& downloaded) {
        auto bytes = read(downloaded);
        std::filesystem::remove(downloaded);
        return bytes;
    }

    std::string newBook(const std::string& title = "本") {
        return client().createBook(title, title + ".pdf");
    }

    // The bodies of the requests whose path ends with `suffix`, in order.
    std::vector<std::string> bodies(const std::string& method, const std::string& suffix) {
        std::vector<std::string> out;
        for (const auto& entry : backend().log()) {
            const auto& path = entry["path"].get<std::string>();
            if (entry["method"] == method && path.size() >= suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(entry.value("body", std::string{}));
        }
        return out;
    }

    // Runs `f` and returns the TomeletError it throws.
    template <class F>
    static TomeletError tomeletError(F&& f) {
        try {
            f();
        } catch (const TomeletError& e) {
            return e;
        }
        ADD_FAILURE() << "no TomeletError was thrown";
        return TomeletError::invalidResponse();
    }

    TemporaryDirectory folder;
};

} // namespace tomelet::testing
