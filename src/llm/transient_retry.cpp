#include "llm/transient_retry.h"

#include "diagnostics/codex_request_trace.h"
#include "model/codex_app_server_error.h"
#include "model/llm_provider_error.h"
#include "model/page_layout_records.h"
#include "model/transient_error_text.h"
#include "platform/core/text.h"
#include "platform/http/url.h"

#include <cerrno>
#include <random>

namespace tomelet::llm {

using namespace std::chrono_literals;

std::vector<Duration> defaultTransientRetryDelays() { return {5s, 15s, 45s}; }

bool providerCannotAnswer(const Error& e) {
    auto* provider = errorAs<LLMProviderError>(e);
    return provider && provider->errorCase() == LLMProviderError::Case::nonJSONResponse;
}

const TaskLocal<GatewayOutages> GatewayOutages::current;

void GatewayOutages::record(const std::string& provider) {
    std::lock_guard lock(mutex_);
    providers_.insert(provider);
}

bool GatewayOutages::recorded(const std::string& provider) const {
    std::lock_guard lock(mutex_);
    return providers_.count(provider) > 0;
}

void GatewayOutages::recordUnanswered(const std::string& origin) {
    std::lock_guard lock(mutex_);
    unanswered_.insert(origin);
}

bool GatewayOutages::unanswered(const std::string& origin) const {
    std::lock_guard lock(mutex_);
    return unanswered_.count(origin) > 0;
}

std::string providerOrigin(std::string_view url) {
    const auto parsed = http::URL::parse(url);
    if (!parsed || parsed->host.empty()) return {};
    return parsed->scheme + "://" + parsed->host + ":" + std::to_string(parsed->effectivePort().value_or(0));
}

void throwIfUnansweredBefore(const std::string& url) {
    const auto outages = GatewayOutages::current.get();
    const auto origin = providerOrigin(url);
    if (outages && !origin.empty() && outages->unanswered(origin)) {
        throw URLError(URLErrorCode::timedOut, "not sent: an earlier call of this run to " + origin + " timed out", url);
    }
}

namespace {

// The time-out of a call to a provider, if `e` is one.
const URLError* unansweredCall(const Error& e) {
    auto* url = errorAs<URLError>(e);
    return url && url->urlCode() == URLErrorCode::timedOut && !providerOrigin(url->url()).empty() ? url : nullptr;
}

// The provider whose gateway answered with its error page, if `e` is one.
const LLMProviderError* gatewayPage(const Error& e) {
    auto* provider = errorAs<LLMProviderError>(e);
    if (!provider || provider->errorCase() != LLMProviderError::Case::nonJSONResponse) return nullptr;
    const auto status = provider->status();
    return status == 502 || status == 503 || status == 504 ? provider : nullptr;
}

// A factor in [0.75, 1.25] with 53-bit resolution from the system's random source.
double jitter() {
    std::random_device device;
    std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) | device();
    double unit = static_cast<double>(bits >> 11) / static_cast<double>((1ULL << 53) - 1);
    return 0.75 + 0.5 * unit;
}

} // namespace

bool isTransientCompletionError(const Error& e) {
    if (isCancellation(e) && !errorAs<URLError>(e)) return false;
    if (auto* provider = errorAs<LLMProviderError>(e)) {
        switch (provider->errorCase()) {
        // A gateway's error page passes when the model behind it comes back;
        // any other page that isn't JSON won't change by asking again.
        case LLMProviderError::Case::nonJSONResponse:
            return provider->status() == 502 || provider->status() == 503 || provider->status() == 504;
        // Decided by the case, not by its text in the user's language.
        case LLMProviderError::Case::malformedResponse: return false;
        default: break;
        }
    }
    // A rejected page answer is asked for again with its reasons, never
    // repeated as it was, even when a reason happens to read like a time-out.
    if (errorAs<DoclingPageLayoutValidationError>(e)) return false;
    if (auto* codex = errorAs<CodexAppServerError>(e)) return codex->isTransient();
    if (auto* url = errorAs<URLError>(e)) {
        switch (url->urlCode()) {
        case URLErrorCode::timedOut:
        case URLErrorCode::networkConnectionLost:
        case URLErrorCode::cannotConnectToHost:
        case URLErrorCode::notConnectedToInternet:
        case URLErrorCode::dnsLookupFailed:
        case URLErrorCode::cannotFindHost: return true;
        default: return false;
        }
    }
    if (auto* posix = errorAs<PosixError>(e)) {
        // Matched by meaning: broken pipe, connection aborted, reset by peer, timed out.
        switch (posix->errnoValue()) {
        case EPIPE:
        case ECONNABORTED:
        case ECONNRESET:
        case ETIMEDOUT: return true;
        default: break;
        }
    }
    return transientErrorMessageMatches(e.description());
}

bool isTransientCompletionError(const std::exception_ptr& error) {
    auto e = errorFrom(error);
    return e && isTransientCompletionError(*e);
}

namespace detail {

void prepareRetry(const TransientRetryOptions& options, std::size_t attempt, const Error& error,
                  TimePoint started) {
    if (auto trace = CodexRequestTrace::current.get()) trace->recordRetry(text::graphemePrefix(error.description(), 300));
    if (options.onRetry) options.onRetry();
    auto delay = options.delays[attempt];
    Duration pause = Duration::zero();
    if (delay > Duration::zero()) {
        pause = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(delay) * jitter());
    }
    // The retries of one call end within their total bound, however long each attempt took.
    if (Clock::shared()->now() - started + pause > options.totalLimit) {
        recordGivingUp(error);
        throw;  // the error being handled
    }
    bool completed = options.sleeper ? options.sleeper(pause, options.stop) : Clock::shared()->sleepFor(pause, options.stop);
    if (!completed) throw CancellationError();
}

bool gaveUpBefore(const Error& error) {
    const auto outages = GatewayOutages::current.get();
    if (!outages) return false;
    if (const auto* unanswered = unansweredCall(error)) return outages->unanswered(providerOrigin(unanswered->url()));
    const auto* page = gatewayPage(error);
    return page && outages->recorded(page->name());
}

void recordGivingUp(const Error& error) {
    const auto outages = GatewayOutages::current.get();
    if (!outages) return;
    if (const auto* unanswered = unansweredCall(error)) {
        outages->recordUnanswered(providerOrigin(unanswered->url()));
        return;
    }
    if (const auto* page = gatewayPage(error)) outages->record(page->name());
}

} // namespace detail

} // namespace tomelet::llm
