// The embedding program's own error: a message that is also its description.
#pragma once

#include "platform/core/error.h"

#include <string>

namespace tomelet::embed {

class RuntimeError : public Error {
public:
    static constexpr const char* kDomain = "tomelet_mlx_embed.RuntimeError";
    explicit RuntimeError(std::string message);
    const std::string& message() const noexcept { return description(); }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;
};

} // namespace tomelet::embed
