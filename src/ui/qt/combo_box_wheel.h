// The mouse wheel and drop-downs, for the whole application: a combo box
// takes the wheel only while it has the keyboard focus. Passing over one
// while a form scrolls scrolls the form and changes no value; the wheel no
// longer gives a combo box the focus either (a click or Tab does).
// Main thread only.
#pragma once

namespace tomelet {

// Installs the rule on the application once; later calls do nothing.
void installFocusedComboBoxWheel();

} // namespace tomelet
