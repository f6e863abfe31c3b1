// The structure analysis rejected a model's chapter and section draft; the
// reasons go back to the model in the one corrected request.
#pragma once

#include "platform/core/error.h"

#include <string>
#include <vector>

namespace tomelet {

// Carries every reason in the order found; the description quotes the first
// eight, joined by " / ".
class BookStructureValidationError : public Error {
public:
    explicit BookStructureValidationError(std::vector<std::string> reasons);
    const std::vector<std::string>& reasons() const noexcept { return reasons_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    std::vector<std::string> reasons_;
};

} // namespace tomelet
