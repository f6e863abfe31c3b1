#include "ui/reader/reader_return_history_menu.h"

#include "platform/core/localization.h"
#include "reader/reader_return_label.h"

#include <QAction>
#include <QMenu>

namespace tomelet {

QString returnHistoryItemTitle(const ReaderReturnEntry& entry) {
    return QString::fromStdString(
        localizedFormat("%lldページ（%@）", {entry.location.pageNumber, returnLabel(entry.reason)}));
}

void fillReturnHistoryMenu(QMenu& menu, const std::shared_ptr<NativeReaderStore>& store) {
    menu.clear();
    if (!store) return;
    const auto& back = store->readingPosition.get().returnHistory.back;
    std::weak_ptr<NativeReaderStore> weak = store;
    for (std::int64_t index = static_cast<std::int64_t>(back.size()) - 1; index >= 0; --index) {
        auto* item = menu.addAction(returnHistoryItemTitle(back[static_cast<std::size_t>(index)]));
        item->setObjectName(QStringLiteral("reader-return-history-%1").arg(index));
        item->setData(QVariant::fromValue<qlonglong>(index));
        // The index counts from the oldest entry; the store ignores one that
        // no longer exists by the time the item is chosen.
        QObject::connect(item, &QAction::triggered, &menu, [weak, index] {
            if (auto s = weak.lock()) s->goBackToHistoryEntry(index);
        });
    }
}

} // namespace tomelet
