/*
 * Maps each kind of jump to its own localized phrase, looked up when called, so the result follows
 * the language in force at that moment.
 */
#include "reader/reader_return_label.h"

#include "platform/core/localization.h"

namespace tomelet {

std::string returnLabel(ReaderJumpReason reason) {
    switch (reason) {
    case ReaderJumpReason::contents: return localized("目次で移動する前");
    case ReaderJumpReason::search: return localized("検索で移動する前");
    case ReaderJumpReason::figure: return localized("図表から移動する前");
    case ReaderJumpReason::deepLink: return localized("リンクで開く前");
    case ReaderJumpReason::slider: return localized("スライダーで移動する前");
    case ReaderJumpReason::otherDevice: return localized("別の端末の位置へ移る前");
    case ReaderJumpReason::goToPage: return localized("ページ番号で移動する前");
    case ReaderJumpReason::notebook: return localized("ノートブックから移動する前");
    case ReaderJumpReason::pageGrid: return localized("ページの一覧で移動する前");
    }
    // A value that matches no case gives an empty label.
    return {};
}

} // namespace tomelet
