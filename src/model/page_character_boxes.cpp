#include "model/page_character_boxes.h"

#include "platform/core/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace tomelet {

namespace {

// A page's file: the number of lines, then for each line the number of its
// boxes and each box as its text's length, its text and its four numbers, all
// in this machine's own byte order (the file never leaves the process that
// wrote it). Numbers are copied bit for bit, so a box comes back exactly.
void putCount(std::string& out, std::uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
void putNumber(std::string& out, double value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

std::string encode(const std::vector<OCRLine>& lines) {
    std::string out;
    putCount(out, lines.size());
    for (const auto& line : lines) {
        putCount(out, line.characters.size());
        for (const auto& box : line.characters) {
            putCount(out, box.text.size());
            out += box.text;
            putNumber(out, box.x);
            putNumber(out, box.y);
            putNumber(out, box.width);
            putNumber(out, box.height);
        }
    }
    return out;
}

class Reader {
public:
    Reader(std::string_view bytes, const std::filesystem::path& file) : bytes_(bytes), file_(file) {}
    std::uint64_t count() { return take<std::uint64_t>(); }
    double number() { return take<double>(); }
    std::string text(std::uint64_t length) {
        need(length);
        std::string value(bytes_.substr(at_, length));
        at_ += length;
        return value;
    }
    bool atEnd() const { return at_ == bytes_.size(); }
    [[noreturn]] void damaged() const { throw FileError::fromErrno(EIO, file_.string(), false); }

private:
    template <class T>
    T take() {
        need(sizeof(T));
        T value;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    void need(std::uint64_t length) const {
        if (length > bytes_.size() - at_) damaged();
    }

    std::string_view bytes_;
    const std::filesystem::path& file_;
    std::size_t at_ = 0;
};

} // namespace

PageCharacterBoxes::PageCharacterBoxes() : folder_("CharacterBoxes", "Tomelet-") {}

std::filesystem::path PageCharacterBoxes::fileOf(std::int64_t pageNumber) const {
    char name[32];
    std::snprintf(name, sizeof name, "%06lld.boxes", static_cast<long long>(pageNumber));
    return folder_.path() / name;
}

bool PageCharacterBoxes::setAside(std::int64_t pageNumber, std::vector<OCRLine>& lines) noexcept {
    try {
        files::writeFileAtomically(fileOf(pageNumber), encode(lines), std::filesystem::perms(0600));
        {
            std::lock_guard lock(mutex_);
            pages_.insert(pageNumber);
        }
        for (auto& line : lines) std::vector<OCRCharacter>().swap(line.characters);
        return true;
    } catch (...) {
        // A full disk costs memory, not the page: its boxes stay where they are.
        return false;
    }
}

void PageCharacterBoxes::restore(std::int64_t pageNumber, std::vector<OCRLine>& lines) const {
    {
        std::lock_guard lock(mutex_);
        if (!pages_.contains(pageNumber)) return;
    }
    const auto file = fileOf(pageNumber);
    const std::string bytes = files::readFile(file);
    Reader reader(bytes, file);
    if (reader.count() != lines.size()) reader.damaged();
    std::vector<std::vector<OCRCharacter>> boxes(lines.size());
    for (auto& line : boxes) {
        const std::uint64_t count = reader.count();
        // Every box takes at least its length and four numbers.
        if (count > bytes.size() / (5 * sizeof(std::uint64_t))) reader.damaged();
        line.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            OCRCharacter box;
            box.text = reader.text(reader.count());
            box.x = reader.number();
            box.y = reader.number();
            box.width = reader.number();
            box.height = reader.number();
            line.push_back(std::move(box));
        }
    }
    if (!reader.atEnd()) reader.damaged();
    // Only a whole page read back changes the lines.
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].characters = std::move(boxes[i]);
}

AppleOCRPage PageCharacterBoxes::restored(const AppleOCRPage& page) const {
    AppleOCRPage copy = page;
    restore(page.pageNumber, copy.lines);
    return copy;
}

std::set<std::int64_t> PageCharacterBoxes::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

} // namespace tomelet
