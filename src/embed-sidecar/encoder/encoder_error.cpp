/*
 * Builds encoder errors under one domain and one code, so only the message tells failures apart.
 */
#include "embed-sidecar/encoder/encoder_error.h"

namespace tomelet {

EncoderError::EncoderError(std::string message)
    : Error("EncoderError", kDomain, 1, std::move(message)) {}

std::shared_ptr<const Error> EncoderError::clone() const {
    return std::make_shared<EncoderError>(*this);
}

void EncoderError::rethrow() const { throw *this; }

} // namespace tomelet
