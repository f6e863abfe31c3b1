/*
 * Lets the error be copied and thrown again through its base class without losing its own type.
 */
#include "embed-sidecar/runtime_error.h"

namespace tomelet::embed {

RuntimeError::RuntimeError(std::string message)
    : Error("RuntimeError", kDomain, 1, std::move(message)) {}

std::shared_ptr<const Error> RuntimeError::clone() const { return std::make_shared<RuntimeError>(*this); }
void RuntimeError::rethrow() const { throw *this; }

} // namespace tomelet::embed
