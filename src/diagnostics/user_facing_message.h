// The one mapping from an error to the short Japanese sentence a user sees.
#pragma once

#include "platform/core/error.h"

#include <string>
#include <string_view>

namespace tomelet {

// The calmer fixed wording for the errors the application knows; the
// caller's already localized `fallback` for everything else. Pure.
std::string userFacingMessage(const Error& error, std::string_view fallback);

// The variant of the sign-in and account screens.
std::string userFacingAuthMessage(const Error& error);

} // namespace tomelet
