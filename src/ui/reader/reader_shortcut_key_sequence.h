// The reader's shortcut table as Qt key sequences, for the menu actions and
// the window's own shortcuts.
#pragma once

#include "reader/reader_shortcut.h"

#include <QKeySequence>

namespace tomelet {

QKeySequence readerKeySequence(const ReaderShortcut& shortcut);
// The sequence of the table entry `id`.
QKeySequence readerKeySequence(const std::string& id);

} // namespace tomelet
