// Menus that hold groups of choices under section headers, drawn by the
// application's style with two changes: a header stands as high as a row,
// as the style spaces its items, and a choice row with a symbol shows the
// same mark as one without (the style's mark in the check column, the symbol
// between it and the text) instead of framing its symbol.
#pragma once

class QMenu;

namespace tomelet {

void useChoiceMenuStyle(QMenu* menu);

} // namespace tomelet
