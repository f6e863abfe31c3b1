// The menu of every earlier position of the return history, newest first,
// each "12ページ（目次で移動する前）"; choosing one goes back to it. Built from
// the history as it stands when the menu opens.
#pragma once

#include "reader/native_reader_store.h"

#include <QString>

#include <memory>

class QMenu;

namespace tomelet {

// Replaces the items of `menu` by those of the store's back list.
void fillReturnHistoryMenu(QMenu& menu, const std::shared_ptr<NativeReaderStore>& store);
// The title of the item for a back entry.
QString returnHistoryItemTitle(const ReaderReturnEntry& entry);

} // namespace tomelet
