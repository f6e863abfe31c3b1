/*
 * Keeps single secrets in the desktop key ring through libsecret, which is opened at run time
 * rather than linked. Saving, loading and removing each fetch the table of bound functions, make
 * one blocking call with the shared schema and the service and account attributes, and turn a
 * reported GError into a SecretStoreError. The table and the schema are function-local statics
 * built on first use and shared by every store. The error's kind tells a caller whether the key
 * ring is absent or an operation on it failed.
 */
#include "platform/secrets/secret_store.h"

#include "platform/core/shared_library.h"

#include <libsecret/secret.h>

#include <optional>

namespace tomelet {

namespace {

// libsecret (and, through it, GLib and GIO), opened the first time the key
// ring is used rather than at every program start (see
// platform/core/shared_library.h).
struct SecretLibrary {
    // decltype does not evaluate its operand, so these lines take the exact function types without
    // making the program link against the libraries.
    decltype(&::secret_password_store_sync) storeSync = nullptr;
    decltype(&::secret_password_lookup_sync) lookupSync = nullptr;
    decltype(&::secret_password_clear_sync) clearSync = nullptr;
    decltype(&::secret_password_free) passwordFree = nullptr;
    decltype(&::secret_error_get_quark) secretErrorQuark = nullptr;
    decltype(&::g_dbus_error_quark) dbusErrorQuark = nullptr;
    decltype(&::g_io_error_quark) ioErrorQuark = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
};

// All or nothing: one missing symbol gives nullopt, so whoever holds a SecretLibrary can call its
// pointers without null checks.
std::optional<SecretLibrary> bindSecret() {
    // Looked up through the library's own dependencies, GLib's and GIO's
    // functions too.
    const SharedLibrary library("libsecret-1.so.0");
    SecretLibrary out;
    if (library.bind(out.storeSync, "secret_password_store_sync") &&
        library.bind(out.lookupSync, "secret_password_lookup_sync") &&
        library.bind(out.clearSync, "secret_password_clear_sync") &&
        library.bind(out.passwordFree, "secret_password_free") &&
        library.bind(out.secretErrorQuark, "secret_error_get_quark") &&
        library.bind(out.dbusErrorQuark, "g_dbus_error_quark") && library.bind(out.ioErrorQuark, "g_io_error_quark") &&
        library.bind(out.errorFree, "g_error_free"))
        return out;
    return std::nullopt;
}

// Without the library there is no key ring to use.
const SecretLibrary& secretLibrary() {
    // Initialized once, even when several threads arrive together. A nullopt is kept too, so after
    // a failed load later calls throw without trying again.
    static const std::optional<SecretLibrary> library = bindSecret();
    if (!library) throw SecretStoreError(SecretStoreError::Kind::unavailable, "libsecret-1.so.0 could not be loaded");
    return *library;
}

const SecretSchema* schema() {
    // Items are matched by schema name as well as attributes, so changing either would leave
    // earlier secrets unfindable. The null name ends the attribute list.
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
bool meansUnavailable(const SecretLibrary& secret, const GError* error) {
    // Any code in these two domains counts as unavailable; in libsecret's own domain only the
    // protocol error does. Domains are quarks assigned at run time, hence the calls.
    if (error->domain == secret.dbusErrorQuark() || error->domain == secret.ioErrorQuark()) return true;
    if (error->domain == secret.secretErrorQuark()) return error->code == SECRET_ERROR_PROTOCOL;
    return false;
}

// Takes ownership of the error. Its text and kind must be read before errorFree, since the message
// belongs to it.
[[noreturn]] void throwFrom(const SecretLibrary& secret, GError* error, const char* operation) {
    std::string detail = std::string(operation) + ": " + (error->message ? error->message : "");
    auto kind = meansUnavailable(secret, error) ? SecretStoreError::Kind::unavailable : SecretStoreError::Kind::failed;
    secret.errorFree(error);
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
// Throws a copy typed as SecretStoreError, so a handler for that type still matches when the error
// was held as a plain Error.
void SecretStoreError::rethrow() const { throw *this; }

SecretStore::SecretStore(std::string label) : label_(std::move(label)) {}

void SecretStore::save(const std::string& service, const std::string& account, const std::string& secret) const {
    const auto& library = secretLibrary();
    GError* error = nullptr;
    std::string label = label_ + " (" + service + ")";
    gboolean ok = library.storeSync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                    &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error) throwFrom(library, error, "store");
    // Covers a false result that came without a GError.
    if (!ok) throw SecretStoreError(SecretStoreError::Kind::failed, "store: refused");
}

std::optional<std::string> SecretStore::load(const std::string& service, const std::string& account) const {
    const auto& library = secretLibrary();
    GError* error = nullptr;
    gchar* value = library.lookupSync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                      account.c_str(), nullptr);
    if (error) throwFrom(library, error, "lookup");
    // With errors ruled out above, null means no matching item; a stored empty secret gives an
    // empty string instead.
    if (!value) return std::nullopt;
    std::string result(value);
    // The value must be released by libsecret's own function, which also wipes the memory, so it
    // is copied first.
    library.passwordFree(value);
    return result;
}

void SecretStore::remove(const std::string& service, const std::string& account) const {
    const auto& library = secretLibrary();
    GError* error = nullptr;
    // The returned flag is ignored: false without an error only means nothing matched.
    library.clearSync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error) throwFrom(library, error, "clear");
}

} // namespace tomelet
