#include "platform/http/curl_library.h"

#include "platform/core/error.h"
#include "platform/core/shared_library.h"

#include <openssl/crypto.h>

#include <optional>

namespace tomelet::http {

namespace {

std::optional<CurlLibrary> bindCurl() {
    const SharedLibrary library("libcurl.so.4");
    CurlLibrary out;
    const bool bound = library.bind(out.globalInit, "curl_global_init") &&
                       library.bind(out.shareInit, "curl_share_init") &&
                       library.bind(out.shareSetopt, "curl_share_setopt") &&
                       library.bind(out.shareCleanup, "curl_share_cleanup") &&
                       library.bind(out.easyInit, "curl_easy_init") &&
                       library.bind(out.easySetopt, "curl_easy_setopt") &&
                       library.bind(out.easyGetinfo, "curl_easy_getinfo") &&
                       library.bind(out.easyReset, "curl_easy_reset") &&
                       library.bind(out.easyCleanup, "curl_easy_cleanup") &&
                       library.bind(out.easyStrerror, "curl_easy_strerror") &&
                       library.bind(out.multiInit, "curl_multi_init") &&
                       library.bind(out.multiAddHandle, "curl_multi_add_handle") &&
                       library.bind(out.multiRemoveHandle, "curl_multi_remove_handle") &&
                       library.bind(out.multiPerform, "curl_multi_perform") &&
                       library.bind(out.multiPoll, "curl_multi_poll") &&
                       library.bind(out.multiWakeup, "curl_multi_wakeup") &&
                       library.bind(out.multiInfoRead, "curl_multi_info_read") &&
                       library.bind(out.multiCleanup, "curl_multi_cleanup") &&
                       library.bind(out.slistAppend, "curl_slist_append") &&
                       library.bind(out.slistFreeAll, "curl_slist_free_all");
    if (!bound) return std::nullopt;
    // The TLS library came with curl: its state is kept until the process
    // ends, as a program that links OpenSSL keeps it from main on
    // (platform/crypto/library_lifetime.h), before curl initialises it. A
    // curl built on another TLS library has no such function.
    decltype(&::OPENSSL_init_crypto) initCrypto = nullptr;
    if (library.bind(initCrypto, "OPENSSL_init_crypto")) initCrypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Once, before any handle: curl's global set-up isn't thread-safe, the
    // static's initialisation is.
    if (out.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    return out;
}

} // namespace

const CurlLibrary& CurlLibrary::get() {
    static const std::optional<CurlLibrary> library = bindCurl();
    if (!library) throw URLError(URLErrorCode::cannotLoadFromNetwork, "libcurl.so.4 could not be loaded");
    return *library;
}

} // namespace tomelet::http
