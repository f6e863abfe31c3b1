/*
 * Builds the error for a failed push or pull, joining a localized lead-in to the underlying
 * message and passing the result to the Error base.
 */
#include "model/annotation_sync_error.h"

#include "platform/core/localization.h"

namespace tomelet {

namespace {

std::string describe(AnnotationSyncError::Case c, const std::string& message) {
    switch (c) {
    case AnnotationSyncError::Case::pushFailed: return localized("端末の変更を送れませんでした: ") + message;
    case AnnotationSyncError::Case::pullFailed: return localized("サーバーの変更を取れませんでした: ") + message;
    }
    // Reached only by a value outside the enum; the bare message is still kept.
    return message;
}

} // namespace

// The base is initialized before the members, so `describe` reads `message` before it is moved
// from.
AnnotationSyncError::AnnotationSyncError(Case c, std::string message)
    : Error("AnnotationSyncError", kDomain, static_cast<std::int64_t>(c), describe(c, message)),
      case_(c),
      message_(std::move(message)) {}

AnnotationSyncError AnnotationSyncError::pushFailed(std::string message) {
    return AnnotationSyncError(Case::pushFailed, std::move(message));
}
AnnotationSyncError AnnotationSyncError::pullFailed(std::string message) {
    return AnnotationSyncError(Case::pullFailed, std::move(message));
}

std::shared_ptr<const Error> AnnotationSyncError::clone() const { return std::make_shared<AnnotationSyncError>(*this); }
// Throws with the concrete type, so handlers for AnnotationSyncError match.
void AnnotationSyncError::rethrow() const { throw *this; }

} // namespace tomelet
