#include "diagnostics/dry_run_book_directory.h"

#include <algorithm>
#include <string_view>

namespace tomelet {

namespace fs = std::filesystem;

DryRunBookIdError::DryRunBookIdError(std::string bookId)
    : Error("DryRunBookIdError", "Tomelet.DryRunBookIdError", 0,
            "本のID「" + bookId + "」からは出力フォルダー内の保存先を決められません。"),
      bookId_(std::move(bookId)) {}

std::shared_ptr<const Error> DryRunBookIdError::clone() const { return std::make_shared<DryRunBookIdError>(*this); }

void DryRunBookIdError::rethrow() const { throw *this; }

namespace {

// C0 controls (NUL included), DEL and the C1 controls in their UTF-8 form: a
// folder name with them is cut short by C calls or unreadable in a listing.
bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

} // namespace

fs::path dryRunBookDirectory(const fs::path& outputFolder, const std::string& bookId) {
    if (hasControlCharacter(bookId)) throw DryRunBookIdError(bookId);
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
