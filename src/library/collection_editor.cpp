/*
 * Derives the name dialog's identity and localised texts from the alternative the editor's variant
 * holds. Rename is tested first, so the std::get for a create editor that follows cannot throw.
 */
#include "library/collection_editor.h"

#include "platform/core/localization.h"

namespace tomelet {

std::string CollectionEditor::id() const {
    if (const auto* rename = std::get_if<Rename>(&value)) return "rename-" + rename->collection.id;
    const auto& create = std::get<Create>(value);
    return "create-" + (create.including ? create.including->id : std::string());
}

std::string collectionEditorTitle(const std::optional<CollectionEditor>& editor) {
    return localized(editor && editor->isRename() ? "コレクションの名前を変更" : "新しいコレクション");
}

std::string collectionEditorConfirmLabel(const std::optional<CollectionEditor>& editor) {
    return localized(editor && editor->isRename() ? "変更" : "作成");
}

std::string collectionEditorMessage(const std::optional<CollectionEditor>& editor) {
    if (editor && editor->isRename()) return localized("新しい名前を入力してください。");
    // A missing editor skips this block and a create editor without a book falls through it; both
    // end at the general text.
    if (editor) {
        const auto& create = std::get<CollectionEditor::Create>(editor->value);
        if (create.including)
            return localizedFormat("「%@」を入れるコレクションの名前を入力してください。", {create.including->title});
    }
    return localized("コレクションの名前を入力してください。コレクションは、ほかの端末にも同じように出ます。");
}

} // namespace tomelet
