// The error the encoder runtime raises for unreadable model files, unsupported
// tokenizer definitions and malformed model inputs.
#pragma once

#include "platform/core/error.h"

#include <string>

namespace tomelet {

class EncoderError : public Error {
public:
    static constexpr const char* kDomain = "Tomelet.EncoderError";
    explicit EncoderError(std::string message);
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;
};

} // namespace tomelet
