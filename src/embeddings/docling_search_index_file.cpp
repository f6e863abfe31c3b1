/*
 * Writes a search index as one sealed binary record and builds it back from the file's bytes.
 * `encode` and `decodeKept` mirror each other field by field, so a change to one needs the same
 * change in the other and a new kind string. `decode`, `read` and `readKept` all go through
 * `decodeKept`, which checks counts, flags and indices before it hands anything on. The character
 * boxes stay in the mapped bytes, and the finished index shares ownership of those through
 * KeptCharacterBoxes.
 */
#include "embeddings/docling_search_index_file.h"

#include "agent/readmodel/agent_library.h"
#include "embeddings/binary_record.h"
#include "platform/core/error.h"
#include "platform/core/files.h"

namespace tomelet::DoclingSearchIndexFile {

namespace {

// Changes whenever the layout below does. The items come without their
// character boxes, which follow everything else as one run of numbers (four
// a box), read from the mapped file only for the hits built: a long book's
// boxes are most of the file, and reading them all took most of a reopen.
constexpr std::string_view kKind = "tomelet reader search index 3";

// The highest role accepted on reading. It takes `unknown` as the last value of the enum; a role
// placed after it would be written but refused when read.
constexpr std::uint8_t kLastRole = static_cast<std::uint8_t>(OCRRegionRole::unknown);

} // namespace

std::string encode(const std::string& documentSha256, const DoclingLocalSearchIndex& index) {
    binary::Writer out;
    // The digest goes first so that a reader can turn away another document's index before
    // decoding its items.
    out.text(documentSha256);
    out.u64(index.items().size());
    for (const auto& item : index.items()) {
        out.i64(item.ordinal);
        out.text(item.reference);
        out.text(item.text);
        out.i64(item.pageNumber);
        binary::writeBox(out, item.rect);
        out.u8(static_cast<std::uint8_t>(item.role));
        binary::writeOptionalText(out, item.heading);
        // A flag byte tells whether the number follows, so an item without an aspect takes no room
        // for one.
        out.u8(item.verticalPageAspect ? 1 : 0);
        if (item.verticalPageAspect) out.f64(*item.verticalPageAspect);
        out.u8(item.hasExactCharacterGeometry ? 1 : 0);
    }
    out.u64(index.semanticEntries().size());
    for (const auto& entry : index.semanticEntries()) {
        out.text(entry.text);
        binary::writeOptionalText(out, entry.heading);
        out.u64(entry.itemIndices.size());
        for (const auto i : entry.itemIndices) out.u64(i);
        out.numbers(entry.vector);
    }
    // From here on the order of the runs is all that tells them apart, several having the same
    // element type.
    const auto stored = index.storedTextIndex();
    out.u64(stored.text.characters.size());
    for (const auto& character : stored.text.characters) out.text(character);
    out.numbers(stored.text.text);
    out.numbers(stored.text.segmentBounds);
    out.numbers(stored.unitSources);
    out.numbers(stored.rectClasses);
    out.numbers(stored.itemClassesRepeat);
    out.numbers(stored.roleRanges);
    out.numbers(stored.characterEnds);
    out.numbers(stored.characterEndsStart);
    // Per item whether it has boxes and where they start, then every box.
    std::vector<std::uint8_t> boxed(index.items().size());
    std::vector<std::uint64_t> boxStarts;
    std::vector<double> boxes;
    boxStarts.reserve(index.items().size() + 1);
    for (std::size_t i = 0; i < index.items().size(); ++i) {
        // Starts count boxes, not numbers or bytes. Items with two, no and three boxes give the
        // starts 0, 2, 2, 5, the last one added after the loop so that each item's count is the
        // difference of two neighbours.
        boxStarts.push_back(boxes.size() / 4);
        // Asked of the index and not of the item, since an index read back from a file has items
        // without boxes.
        const auto rects = index.characterRects(i);
        boxed[i] = rects ? 1 : 0;
        if (rects) {
            for (const auto& r : *rects) boxes.insert(boxes.end(), {r.x, r.y, r.width, r.height});
        }
    }
    boxStarts.push_back(boxes.size() / 4);
    out.numbers(boxed);
    out.numbers(boxStarts);
    out.numbers(boxes);
    return binary::seal(kKind, std::move(out).take());
}

namespace {

// The boxes of a kept index's items, read from the file's bytes (which it
// holds) when asked for.
class KeptCharacterBoxes final : public DoclingCharacterBoxes {
public:
    // `boxes` is a view into the bytes of `file`, so the two are kept together. `starts` must have
    // one entry more than `boxed`, never fall and end within `boxes`; decodeKept checks that
    // before it builds this object.
    KeptCharacterBoxes(std::shared_ptr<const MappedFileBytes> file, std::string_view boxes,
                       std::vector<std::uint8_t> boxed, std::vector<std::uint64_t> starts)
        : file_(std::move(file)), boxes_(boxes), boxed_(std::move(boxed)), starts_(std::move(starts)) {}

    // Builds a new list on each call and keeps none. An item past the end and one without boxes
    // both give nothing, while an item with an empty list gives an empty list.
    std::optional<std::vector<NormalizedRect>> of(std::size_t item) const override {
        if (item >= boxed_.size() || !boxed_[item]) return std::nullopt;
        const std::size_t count = starts_[item + 1] - starts_[item];
        std::vector<double> values(4 * count);
        // A box is four doubles, 32 bytes: an item starting at box 2 with three boxes reads 96
        // bytes from offset 64.
        binary::Reader in(boxes_.substr(starts_[item] * 4 * sizeof(double), values.size() * sizeof(double)));
        in.raw(values.data(), values.size());
        std::vector<NormalizedRect> rects(count);
        for (std::size_t k = 0; k < count; ++k)
            rects[k] = {values[4 * k], values[4 * k + 1], values[4 * k + 2], values[4 * k + 3]};
        return rects;
    }

private:
    std::shared_ptr<const MappedFileBytes> file_;
    std::string_view boxes_;
    std::vector<std::uint8_t> boxed_;
    std::vector<std::uint64_t> starts_;
};

// The index in `bytes` and its document's digest; with `expected`, nothing
// for another digest, found before the rest is read.
std::optional<Kept> decodeKept(std::shared_ptr<const MappedFileBytes> file, const std::string* expected) {
    const auto body = binary::unseal(file->bytes(), kKind);
    if (!body) return std::nullopt;
    binary::Reader in(*body);
    Kept kept;
    kept.documentSha256 = in.text();
    // Without `expected` any digest passes, and the caller learns it from the result.
    if (!in.ok() || (expected && kept.documentSha256 != *expected)) return std::nullopt;

    std::vector<DoclingSearchItem> items(in.count(8 * 7));
    for (auto& item : items) {
        item.ordinal = in.i64();
        item.reference = in.text();
        item.text = in.text();
        item.pageNumber = in.i64();
        binary::readBox(in, item.rect);
        const auto role = in.u8();
        // A failure is recorded in the reader and acted on at the end of the item, so the cast
        // value of a bad role doesn't leave this function.
        if (role > kLastRole) in.fail();
        item.role = static_cast<OCRRegionRole>(role);
        item.heading = binary::readOptionalText(in);
        // Flags other than 0 and 1 are refused instead of being taken as true.
        if (const auto aspect = in.u8(); aspect == 1) {
            item.verticalPageAspect = in.f64();
        } else if (aspect != 0) {
            in.fail();
        }
        const auto exact = in.u8();
        if (exact > 1) in.fail();
        item.hasExactCharacterGeometry = exact == 1;
        // Checked for every item, so a broken record stops here instead of filling the rest of the
        // list.
        if (!in.ok()) return std::nullopt;
    }
    std::vector<DoclingLocalSearchIndex::SemanticEntry> entries(in.count(8 * 3 + 1));
    for (auto& entry : entries) {
        entry.text = in.text();
        entry.heading = binary::readOptionalText(in);
        entry.itemIndices.resize(in.count(8));
        for (auto& i : entry.itemIndices) {
            i = static_cast<std::size_t>(in.u64());
            // Entries refer to items by position, so an index past the list makes the whole record
            // unreadable.
            if (i >= items.size()) in.fail();
        }
        entry.vector = in.numbers<double>();
        if (!in.ok()) return std::nullopt;
    }
    DoclingLocalSearchIndex::StoredTextIndex stored;
    stored.text.characters.resize(in.count(8));
    for (auto& character : stored.text.characters) character = in.text();
    stored.text.text = in.numbers<std::uint32_t>();
    stored.text.segmentBounds = in.numbers<std::uint32_t>();
    stored.unitSources = in.numbers<std::uint32_t>();
    stored.rectClasses = in.numbers<std::uint32_t>();
    stored.itemClassesRepeat = in.numbers<std::uint8_t>();
    stored.roleRanges = in.numbers<std::uint32_t>();
    stored.characterEnds = in.numbers<std::uint32_t>();
    stored.characterEndsStart = in.numbers<std::uint32_t>();
    auto boxed = in.numbers<std::uint8_t>();
    auto boxStarts = in.numbers<std::uint64_t>();
    const std::size_t numbers = in.count(sizeof(double));
    // Takes the boxes as a view and leaves them undecoded.
    const auto boxes = in.bytes(numbers * sizeof(double));
    // The record must end exactly here. The size test on `boxStarts` comes before `front` and
    // `back`, which need at least one entry; items plus one guarantees that even for an index
    // without items.
    if (!in.atEnd() || numbers % 4 != 0 || boxed.size() != items.size() || boxStarts.size() != items.size() + 1 ||
        boxStarts.front() != 0 || boxStarts.back() != numbers / 4)
        return std::nullopt;
    // With the first start at 0 and the last at the total, starts that never fall keep every
    // item's range inside the boxes. Flags 1, 0, 1 with starts 0, 2, 2, 5 and 20 numbers pass; an
    // item flagged as having none must have an empty range.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (boxed[i] > 1 || boxStarts[i + 1] < boxStarts[i] || (!boxed[i] && boxStarts[i + 1] != boxStarts[i]))
            return std::nullopt;
    }
    // The view in `boxes` stays valid when `file` is moved, as the bytes stay where they are and
    // their owner changes. `fromStored` can still refuse the parts, which then reads as no index.
    kept.index = DoclingLocalSearchIndex::fromStored(
        std::move(items), std::move(entries), std::move(stored),
        std::make_shared<const KeptCharacterBoxes>(std::move(file), boxes, std::move(boxed), std::move(boxStarts)));
    if (!kept.index) return std::nullopt;
    return kept;
}

// The file mapped, not read: its boxes are read only for the hits built.
// Kept files are only ever replaced by a rename, so the mapping keeps the
// version it was made of. Nothing when there is none or it can't be read.
std::shared_ptr<const MappedFileBytes> mapped(const std::filesystem::path& folder) {
    try {
        return std::make_shared<const MappedFileBytes>(folder / kFileName);
    } catch (const Error&) {
        return nullptr;
    }
}

} // namespace

std::shared_ptr<const DoclingLocalSearchIndex> decode(std::string_view bytes, const std::string& documentSha256) {
    // Copies the bytes into an object of its own, because the index goes on reading boxes from
    // them after the caller's view may be gone.
    auto kept = decodeKept(MappedFileBytes::holding(std::string(bytes)), &documentSha256);
    return kept ? kept->index : nullptr;
}

std::shared_ptr<const DoclingLocalSearchIndex> read(const std::filesystem::path& folder,
                                                    const std::string& documentSha256) {
    auto file = mapped(folder);
    if (!file) return nullptr;
    // An index built from another document gives null, the same as a missing file.
    auto kept = decodeKept(std::move(file), &documentSha256);
    return kept ? kept->index : nullptr;
}

std::optional<Kept> readKept(const std::filesystem::path& folder) {
    auto file = mapped(folder);
    if (!file) return std::nullopt;
    // Passes no digest to compare with, so the caller has to check `documentSha256` before relying
    // on the index for a given document.
    return decodeKept(std::move(file), nullptr);
}

void write(const std::filesystem::path& folder, const std::string& documentSha256,
           const DoclingLocalSearchIndex& index) {
    files::createDirectories(folder);
    // The whole record is encoded before writing starts, so `index` may itself be reading its
    // boxes from the file being replaced.
    files::writeFileAtomically(folder / kFileName, encode(documentSha256, index));
}

} // namespace tomelet::DoclingSearchIndexFile
