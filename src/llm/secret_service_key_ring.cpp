#include "llm/secret_service_key_ring.h"

#include "model/llm_provider_error.h"

#include <libsecret/secret.h>

namespace tomelet::llm {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "app.tomelet.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// The error's code only: its message could name the item.
[[noreturn]] void fail(GError* error) {
    auto code = static_cast<std::int32_t>(error->code);
    g_error_free(error);
    throw LLMProviderError::keychainFailure(code);
}

} // namespace

std::optional<std::string> SecretServiceKeyRing::load(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    if (error) fail(error);
    if (!value) return std::nullopt;
    std::string result(value);
    secret_password_free(value);
    return result;
}

void SecretServiceKeyRing::save(const std::string& service, const std::string& account, const std::string& secret) {
    GError* error = nullptr;
    auto label = "Tomelet (" + service + ")";
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    if (error) fail(error);
    if (!ok) throw LLMProviderError::keychainFailure(0);
}

void SecretServiceKeyRing::remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) fail(error);
}

} // namespace tomelet::llm
