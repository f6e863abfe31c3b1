/*
 * Decides whether an error means offline: the pointer form of dynamic_cast gives null for other
 * error types instead of throwing, and a URL code not listed counts as not offline.
 */
#include "backend/offline_url_error.h"

namespace tomelet {

bool isOfflineURLError(const Error& error) noexcept {
    const auto* url = dynamic_cast<const URLError*>(&error);
    if (!url) return false;
    switch (url->urlCode()) {
    case URLErrorCode::notConnectedToInternet:
    case URLErrorCode::cannotConnectToHost:
    case URLErrorCode::cannotFindHost:
    case URLErrorCode::dnsLookupFailed:
    case URLErrorCode::networkConnectionLost:
    case URLErrorCode::timedOut:
    case URLErrorCode::internationalRoamingOff:
    case URLErrorCode::dataNotAllowed:
        return true;
    default:
        return false;
    }
}

} // namespace tomelet
