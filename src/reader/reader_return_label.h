// The words that name the place a back step returns to, by the kind of jump
// that left it ("目次で移動する前": where the reader was before the contents
// jump). Localised at each call.
#pragma once

#include "reader/reader_position_state.h"

#include <string>

namespace tomelet {

std::string returnLabel(ReaderJumpReason reason);

} // namespace tomelet
