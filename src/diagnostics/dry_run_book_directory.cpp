#include "diagnostics/dry_run_book_directory.h"

#include <algorithm>

namespace tomelet {

namespace fs = std::filesystem;

DryRunBookIdError::DryRunBookIdError(std::string bookId)
    : Error("DryRunBookIdError", "Tomelet.DryRunBookIdError", 0,
            "本のID「" + bookId + "」からは出力フォルダー内の保存先を決められません。"),
      bookId_(std::move(bookId)) {}

std::shared_ptr<const Error> DryRunBookIdError::clone() const { return std::make_shared<DryRunBookIdError>(*this); }

void DryRunBookIdError::rethrow() const { throw *this; }

fs::path dryRunBookDirectory(const fs::path& outputFolder, const std::string& bookId) {
    std::string name = bookId;
    std::replace(name.begin(), name.end(), '/', '_');
    if (name.empty() || name == "." || name == "..") throw DryRunBookIdError(bookId);
    auto folder = outputFolder / name;
    // With every "/" gone only "." and ".." could climb out; check the
    // normalised result all the same, so no id can ever leave the folder.
    auto relative = folder.lexically_normal().lexically_relative(outputFolder.lexically_normal());
    auto parts = std::distance(relative.begin(), relative.end());
    if (parts != 1 || relative == "." || relative == ".." || relative.empty()) throw DryRunBookIdError(bookId);
    return folder;
}

} // namespace tomelet
