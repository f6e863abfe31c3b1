/*
 * Builds the texts of the progress lines from Japanese format strings and the values given to
 * them. The functions are independent of each other, hold no state and only return strings, so
 * writing a line is left to the caller.
 */
#include "agent/regeneration/book_run_lines.h"

#include "platform/core/localization.h"

namespace tomelet::TomeletAgentCLI {

std::string bookRunStartLine(BookRunWork work, const std::string& title, const std::string& id) {
    // There is no default case, so a compiler can warn when a new kind of work has no text here.
    switch (work) {
    case BookRunWork::relayout: return localizedFormat("%@ [%@] の本文を組み立て直しています", {title, id});
    case BookRunWork::restructure: return localizedFormat("%@ [%@] の章・節構造を作り直しています", {title, id});
    case BookRunWork::refigure: return localizedFormat("%@ [%@] の図表を作り直しています", {title, id});
    case BookRunWork::reembed: return localizedFormat("%@ [%@] のベクトルを作り直しています", {title, id});
    case BookRunWork::regenerate: return localizedFormat("%@ [%@] を作り直しています", {title, id});
    case BookRunWork::regenerateDryRun:
        return localizedFormat("%@ [%@] を作り直しています（dry run：保存・更新はしません）", {title, id});
    }
    // Reached only by a value outside the enumerators; the line still names the book.
    return title + " [" + id + "]";
}

std::string restructuredLine(std::int64_t headings, std::int64_t tableOfContentsPages, std::int64_t inputCharacters,
                             std::int64_t sections) {
    // All four values share one type, so a swapped pair would compile and merely read wrong: keep
    // them in the order of the placeholders.
    return localizedFormat("見出し%lld件・目次%lldページ（入力%lld文字）から%lld節",
                           {headings, tableOfContentsPages, inputCharacters, sections});
}

std::string refiguredLine(std::int64_t candidates, std::int64_t figures) {
    return localizedFormat("図表の候補%lld件から%lld件", {candidates, figures});
}

std::string reembeddedLine(std::int64_t pages, std::int64_t chunks, bool alreadyEmbedded) {
    // Each count is turned into text on its own first, which is why the joining format takes
    // strings and not numbers.
    const std::string counts = localizedFormat("%@・%@", {localizedCount("%lldページ", "page count", pages),
                                                         localizedCount("%lldチャンク", "chunk count", chunks)});
    // A book that was already embedded gets the same counts, followed by the note that nothing was
    // saved.
    return alreadyEmbedded ? localizedFormat("%@（すでにBGE-M3のため保存しませんでした）", {counts}) : counts;
}

std::string skippedAsCompletedLine(const std::string& title, const std::string& id) {
    return localizedFormat("skip %@ [%@]: 前回の結果で完了済みです", {title, id});
}

std::string skippedAsVersionTwoLine(const std::string& title, const std::string& id) {
    return localizedFormat("skip %@ [%@]: DoclingDocumentはv2です", {title, id});
}

std::string stoppedByStopFileLine(std::int64_t remaining) {
    return localizedFormat("停止用ファイルがあるため、残り%lld冊を始めずに止めます（--resume で続きから再開できます）",
                           {remaining});
}

std::string writtenWithoutSavingLine(const std::filesystem::path& folder) {
    return localizedFormat("保存せずに %@ へ書き出しました", {folder.string()});
}

} // namespace tomelet::TomeletAgentCLI
