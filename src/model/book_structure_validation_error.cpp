/*
 * Builds the error's Japanese description from the reasons and keeps the full list beside it for
 * the caller.
 */
#include "model/book_structure_validation_error.h"

#include "platform/core/localization.h"
#include "model/validation_reasons.h"

namespace tomelet {

namespace {
std::string describedReasons(const std::vector<std::string>& reasons) {
    return localizedFormat("章・節構造を検証できませんでした: %@", {joinedValidationReasons(reasons)});
}
} // namespace

// The base is initialised before the member, so the description is built from reasons before the
// move takes them.
BookStructureValidationError::BookStructureValidationError(std::vector<std::string> reasons)
    : Error("BookStructureValidationError", "Tomelet.BookStructureValidationError", 0, describedReasons(reasons)),
      reasons_(std::move(reasons)) {}

std::shared_ptr<const Error> BookStructureValidationError::clone() const {
    return std::make_shared<BookStructureValidationError>(*this);
}

// Throws the concrete type, so its own handler matches even when the call comes through an Error
// reference.
void BookStructureValidationError::rethrow() const { throw *this; }

} // namespace tomelet
