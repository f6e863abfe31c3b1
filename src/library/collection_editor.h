// What the collection name dialog edits: a new collection (with a book as
// its only member, or empty) or a new title for an existing one.
#pragma once

#include "model/book.h"
#include "model/library_records.h"

#include <optional>
#include <string>
#include <variant>

namespace tomelet {

struct CollectionEditor {
    struct Create {
        std::optional<Book> including;
        friend bool operator==(const Create&, const Create&) = default;
    };
    struct Rename {
        LibraryCollection collection;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    std::variant<Create, Rename> value;

    static CollectionEditor create(std::optional<Book> including = std::nullopt) {
        return {Create{std::move(including)}};
    }
    static CollectionEditor rename(LibraryCollection collection) { return {Rename{std::move(collection)}}; }

    bool isRename() const { return std::holds_alternative<Rename>(value); }
    // "create-<book id>" ("create-" without a book) or "rename-<collection id>":
    // tells one editor from another.
    std::string id() const;

    friend bool operator==(const CollectionEditor&, const CollectionEditor&) = default;
};

// The dialog's texts for an editor (none reads as a new collection without a
// book), already localised.
std::string collectionEditorTitle(const std::optional<CollectionEditor>& editor);
std::string collectionEditorConfirmLabel(const std::optional<CollectionEditor>& editor);
std::string collectionEditorMessage(const std::optional<CollectionEditor>& editor);

} // namespace tomelet
