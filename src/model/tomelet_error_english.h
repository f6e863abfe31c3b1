// A TomeletError described in English whatever the interface language, for
// the outputs that are English in every locale (the command line's failure
// line).
#pragma once

#include "model/tomelet_error.h"

#include <string>

namespace tomelet {

std::string englishDescription(const TomeletError& error);

} // namespace tomelet
