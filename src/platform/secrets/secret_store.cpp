#include "platform/secrets/secret_store.h"

#include <libsecret/secret.h>

namespace tomelet {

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

// Errors that mean "there is no usable key ring here" rather than a failed
// operation on a working one. The secret itself never reaches the message.
bool meansUnavailable(const GError* error) {
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return true;
    if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_PROTOCOL;
    return false;
}

[[noreturn]] void throwFrom(GError* error, const char* operation) {
    std::string detail = std::string(operation) + ": " + (error->message ? error->message : "");
    auto kind = meansUnavailable(error) ? SecretStoreError::Kind::unavailable : SecretStoreError::Kind::failed;
    g_error_free(error);
    throw SecretStoreError(kind, std::move(detail));
}

std::string describe(SecretStoreError::Kind kind) {
    return kind == SecretStoreError::Kind::unavailable
               ? "キーリングを利用できません。"
               : "キーリングの操作に失敗しました。";
}

} // namespace

SecretStoreError::SecretStoreError(Kind kind, std::string detail)
    : Error("SecretStoreError", kDomain, static_cast<std::int64_t>(kind), describe(kind)),
      kind_(kind), detail_(std::move(detail)) {}

std::shared_ptr<const Error> SecretStoreError::clone() const { return std::make_shared<SecretStoreError>(*this); }
void SecretStoreError::rethrow() const { throw *this; }

SecretStore::SecretStore(std::string label) : label_(std::move(label)) {}

void SecretStore::save(const std::string& service, const std::string& account, const std::string& secret) const {
    GError* error = nullptr;
    std::string label = label_ + " (" + service + ")";
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    if (error) throwFrom(error, "store");
    if (!ok) throw SecretStoreError(SecretStoreError::Kind::failed, "store: refused");
}

std::optional<std::string> SecretStore::load(const std::string& service, const std::string& account) const {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    if (error) throwFrom(error, "lookup");
    if (!value) return std::nullopt;
    std::string result(value);
    secret_password_free(value);
    return result;
}

void SecretStore::remove(const std::string& service, const std::string& account) const {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) throwFrom(error, "clear");
}

} // namespace tomelet
