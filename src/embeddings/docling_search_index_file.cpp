/*
 * Turns a search index into one sealed byte string and back. Encoding writes the document's
 * digest, then the items, the semantic entries and the finished text index, with no field names
 * between them, so decoding has to read the same fields in the same order and widths. Reading from
 * a folder funnels into one decoder, which either rebuilds a whole index or gives nothing; a
 * partly read index never leaves it. Writing lets its errors through to the caller, while reading
 * turns a failed file read into an empty result.
 */
#include "embeddings/docling_search_index_file.h"

#include "embeddings/binary_record.h"
#include "platform/core/error.h"
#include "platform/core/files.h"

namespace tomelet::DoclingSearchIndexFile {

namespace {

// Changes whenever the layout below does.
constexpr std::string_view kKind = "tomelet reader search index 2";

// Roles are stored as the enumerator's number, and decoding refuses a byte above this one.
// Reordering the enumerators would change what stored files mean, so it calls for a new kKind too.
constexpr std::uint8_t kLastRole = static_cast<std::uint8_t>(OCRRegionRole::unknown);

} // namespace

// A field added, moved or resized here needs the same change in decodeKept. The digest comes first
// so that decodeKept can turn away another document's file before it builds any items.
std::string encode(const std::string& documentSha256, const DoclingLocalSearchIndex& index) {
    binary::Writer out;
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
        // A byte of 1 or 0 says whether boxes follow, so an item with an empty list of boxes stays
        // distinct from one with none.
        out.u8(item.characterRects ? 1 : 0);
        if (item.characterRects) binary::writeBoxes(out, *item.characterRects);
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
    // The text index is stored finished, as flat arrays, so that loading hands them to fromStored
    // instead of deriving them from the items.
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
    return binary::seal(kKind, std::move(out).take());
}

namespace {

// The index in `bytes` and its document's digest; with `expected`, nothing
// for another digest, found before the rest is read.
std::optional<Kept> decodeKept(std::string_view bytes, const std::string* expected) {
    const auto body = binary::unseal(bytes, kKind);
    if (!body) return std::nullopt;
    binary::Reader in(*body);
    Kept kept;
    kept.documentSha256 = in.text();
    // Without `expected` any digest passes, and the caller learns from the result which document
    // the index belongs to.
    if (!in.ok() || (expected && kept.documentSha256 != *expected)) return std::nullopt;

    std::vector<DoclingSearchItem> items(in.count(8 * 7));
    for (auto& item : items) {
        item.ordinal = in.i64();
        item.reference = in.text();
        item.text = in.text();
        item.pageNumber = in.i64();
        binary::readBox(in, item.rect);
        const auto role = in.u8();
        // A bad value only marks the reader as failed here; the ok() check that closes each item
        // turns the mark into an empty result.
        if (role > kLastRole) in.fail();
        item.role = static_cast<OCRRegionRole>(role);
        item.heading = binary::readOptionalText(in);
        // Only 0 and 1 are valid: 1 means boxes follow, 0 means the next field starts at once, and
        // a 2, say, fails the read.
        if (const auto boxed = in.u8(); boxed == 1) {
            item.characterRects = binary::readBoxes<NormalizedRect>(in);
        } else if (boxed != 0) {
            in.fail();
        }
        if (const auto aspect = in.u8(); aspect == 1) {
            item.verticalPageAspect = in.f64();
        } else if (aspect != 0) {
            in.fail();
        }
        const auto exact = in.u8();
        if (exact > 1) in.fail();
        item.hasExactCharacterGeometry = exact == 1;
        // Checked once per item, so damaged bytes end the work at the first bad item and not after
        // the whole list.
        if (!in.ok()) return std::nullopt;
    }
    std::vector<DoclingLocalSearchIndex::SemanticEntry> entries(in.count(8 * 3 + 1));
    for (auto& entry : entries) {
        entry.text = in.text();
        entry.heading = binary::readOptionalText(in);
        entry.itemIndices.resize(in.count(8));
        for (auto& i : entry.itemIndices) {
            i = static_cast<std::size_t>(in.u64());
            // Entries refer to items by position, which is why the items are read first. With 3
            // items, 0 to 2 pass and 3 fails the read.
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
    // Bytes left over after the last array mean the content doesn't fit this layout, so they
    // refuse the file as well.
    if (!in.atEnd()) return std::nullopt;
    // fromStored has the last word on whether the parts make an index; a null result is passed on
    // as nothing, so a Kept that is returned holds an index.
    kept.index = DoclingLocalSearchIndex::fromStored(std::move(items), std::move(entries), std::move(stored));
    if (!kept.index) return std::nullopt;
    return kept;
}

} // namespace

std::shared_ptr<const DoclingLocalSearchIndex> decode(std::string_view bytes, const std::string& documentSha256) {
    auto kept = decodeKept(bytes, &documentSha256);
    return kept ? kept->index : nullptr;
}


// A file that can't be read and bytes that are refused both give null, so the caller has a single
// case to handle: build the index anew.
std::shared_ptr<const DoclingLocalSearchIndex> read(const std::filesystem::path& folder,
                                                    const std::string& documentSha256) {
    std::string bytes;
    try {
        bytes = files::readFile(folder / kFileName);
    } catch (const Error&) {
        return nullptr;
    }
    return decode(bytes, documentSha256);
}

// No digest is compared here. The caller must check documentSha256 against the document before
// relying on the index.
std::optional<Kept> readKept(const std::filesystem::path& folder) {
    std::string bytes;
    try {
        bytes = files::readFile(folder / kFileName);
    } catch (const Error&) {
        return std::nullopt;
    }
    return decodeKept(bytes, nullptr);
}

// The folder has to exist before the file can be put in it, so it is created first. The bytes are
// complete before the file write starts.
void write(const std::filesystem::path& folder, const std::string& documentSha256,
           const DoclingLocalSearchIndex& index) {
    files::createDirectories(folder);
    files::writeFileAtomically(folder / kFileName, encode(documentSha256, index));
}

} // namespace tomelet::DoclingSearchIndexFile
