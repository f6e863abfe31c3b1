/*
 * Turns a page list into one sealed run of bytes and back, and keeps it as a file in a folder.
 * encode() puts all that an open needs into a head and the packed characters after it, so decode()
 * parses the head alone and hands out the characters as views into the bytes it was given. read()
 * maps the file and ties the mapping to the snapshot, which keeps those views valid. A list is
 * accepted only with the cache key, file identity and caption rules revision it was written under;
 * otherwise the caller gets nothing and must find its pages elsewhere.
 */
#include "reader/reader_page_list_file.h"

#include "agent/readmodel/agent_library.h"
#include "embeddings/binary_record.h"
#include "figures/detect/book_figure_detector.h"
#include "offline/reader_page_characters.h"
#include "platform/core/error.h"
#include "platform/core/files.h"

namespace tomelet::ReaderPageListFile {

namespace {

// Changes whenever the layout below does.
constexpr std::string_view kKind = "tomelet reader page list 5";

// readIdentity() takes these fields back by position alone, so both must keep the same order.
// decode() compares the whole identity, which makes a change in any one field enough to turn the
// kept list down.
void writeIdentity(binary::Writer& out, const FileIdentity& id) {
    out.u64(id.device);
    out.u64(id.inode);
    out.i64(id.size);
    out.i64(id.modifiedNanoseconds);
    out.i64(id.changedNanoseconds);
}

FileIdentity readIdentity(binary::Reader& in) {
    FileIdentity id;
    id.device = in.u64();
    id.inode = in.u64();
    id.size = in.i64();
    id.modifiedNanoseconds = in.i64();
    id.changedNanoseconds = in.i64();
    return id;
}

// An optional enum as 0 (none) or its value plus one.
template <class E>
void writeOptionalEnum(binary::Writer& out, const std::optional<E>& value) {
    // The stored byte depends on the enumerators' numeric values, so renumbering or reordering
    // them changes what existing files mean, just as a new field would. One byte has room for
    // values up to 254.
    out.u8(value ? static_cast<std::uint8_t>(static_cast<int>(*value) + 1) : 0);
}

// `last` is the enum's highest value. If that is 2, a byte of 0 gives none, 1 to 3 give the values
// 0 to 2, and 4 marks the reader as failed. An enumerator added after `last` is refused here until
// the calls in decode() name it instead.
template <class E>
std::optional<E> readOptionalEnum(binary::Reader& in, E last) {
    const auto raw = in.u8();
    if (raw == 0) return std::nullopt;
    if (raw > static_cast<int>(last) + 1) {
        in.fail();
        return std::nullopt;
    }
    return static_cast<E>(raw - 1);
}

void writeOptionalBox(binary::Writer& out, const std::optional<NormalizedRect>& box) {
    out.u8(box ? 1 : 0);
    if (box) binary::writeBox(out, *box);
}

std::optional<NormalizedRect> readOptionalBox(binary::Reader& in) {
    const auto present = in.u8();
    // Only 0 and 1 are ever written, so another byte means the reader is not where it should be.
    // The failure is noted in the reader and the caller finds it through ok(), which is why
    // reading can simply go on to the return.
    if (present > 1) in.fail();
    if (present != 1) return std::nullopt;
    NormalizedRect box;
    binary::readBox(in, box);
    return box;
}

// The fields carry no names or tags: readFigure() must take them in exactly this order. A new
// field needs a line in both, a new kKind and a fresh look at the smallest figure size that
// decode() gives to count().
void writeFigure(binary::Writer& out, const BookFigure& f) {
    out.text(f.id);
    out.i64(f.pageNumber);
    out.text(f.kind);
    out.text(f.number);
    out.text(f.title);
    out.text(f.caption);
    binary::writeBox(out, f.crop);
    writeOptionalBox(out, f.captionRect);
    writeOptionalBox(out, f.supplementaryTextRect);
    writeOptionalBox(out, f.doclingContentRect);
    out.u8(f.isCropReviewedByCodex ? 1 : 0);
    binary::writeOptionalText(out, f.description);
    binary::writeOptionalText(out, f.purpose);
    out.u8(f.confidence ? 1 : 0);
    // The value follows only when its flag is 1, so a figure without a confidence is eight bytes
    // shorter.
    if (f.confidence) out.f64(*f.confidence);
    binary::writeOptionalText(out, f.provider);
    binary::writeOptionalText(out, f.model);
    binary::writeOptionalText(out, f.reasoningEffort);
    out.text(f.source);
    binary::writeOptionalText(out, f.imageBookId);
    binary::writeOptionalText(out, f.imageSha256);
}

// Returns a figure even when the bytes were bad; it means something only if the reader is still
// ok() afterwards, which decode() checks after each one.
BookFigure readFigure(binary::Reader& in) {
    BookFigure f;
    f.id = in.text();
    f.pageNumber = in.i64();
    f.kind = in.text();
    f.number = in.text();
    f.title = in.text();
    f.caption = in.text();
    binary::readBox(in, f.crop);
    f.captionRect = readOptionalBox(in);
    f.supplementaryTextRect = readOptionalBox(in);
    f.doclingContentRect = readOptionalBox(in);
    const auto reviewed = in.u8();
    if (reviewed > 1) in.fail();
    f.isCropReviewedByCodex = reviewed == 1;
    f.description = binary::readOptionalText(in);
    f.purpose = binary::readOptionalText(in);
    if (const auto confident = in.u8(); confident == 1) {
        f.confidence = in.f64();
    } else if (confident != 0) {
        in.fail();
    }
    f.provider = binary::readOptionalText(in);
    f.model = binary::readOptionalText(in);
    f.reasoningEffort = binary::readOptionalText(in);
    f.source = in.text();
    f.imageBookId = binary::readOptionalText(in);
    f.imageSha256 = binary::readOptionalText(in);
    return f;
}

} // namespace

// The lines' own characters are not written, only the blocks passed beside them, so characters
// left in the outlines would be lost without notice. An empty version stands for one not known
// yet.
std::string encode(const std::string& cacheKey, const FileIdentity& pagesFile,
                   const std::string& searchablePDFVersion, const std::vector<ReaderPage>& outlines,
                   const std::vector<std::string_view>& characters, const std::vector<BookFigure>& captionFigures) {
    // The body: the length of its head, the head (everything but the
    // characters, and where each page's characters begin), then the pages'
    // blocks of characters one after another, read only when asked for.
    binary::Writer out;
    out.text(cacheKey);
    writeIdentity(out, pagesFile);
    out.text(searchablePDFVersion);
    // Lets decode() turn down figures found under other caption rules even though the book's pages
    // are unchanged.
    out.u64(BookFigureDetector::kCaptionRulesRevision);
    out.u64(outlines.size());
    for (const auto& page : outlines) {
        out.i64(page.id);
        out.text(page.bookId);
        out.i64(page.pageNumber);
        out.i64(page.width);
        out.i64(page.height);
        out.text(page.imageObject);
        out.text(page.text);
        out.u8(page.ocr.engine ? 1 : 0);
        if (page.ocr.engine) out.text(*page.ocr.engine);
        out.u64(page.ocr.lines.size());
        for (const auto& line : page.ocr.lines) {
            out.text(line.text);
            out.f64(line.confidence);
            binary::writeBox(out, line);
            writeOptionalEnum(out, line.role);
            writeOptionalEnum(out, line.writingMode);
            writeOptionalEnum(out, line.geometrySource);
        }
    }
    out.u64(captionFigures.size());
    for (const auto& figure : captionFigures) writeFigure(out, figure);
    // Where each page's block begins in the run of blocks, and where the
    // last one ends.
    std::vector<std::uint64_t> starts;
    starts.reserve(outlines.size() + 1);
    std::uint64_t at = 0;
    // Blocks of 10, 0 and 5 bytes give the starts 0, 10, 10 and 15: one more entry than there are
    // pages, so a page's length is the next start minus its own. A page without a block counts as
    // an empty one.
    for (std::size_t i = 0; i < outlines.size(); ++i) {
        starts.push_back(at);
        at += i < characters.size() ? characters[i].size() : 0;
    }
    starts.push_back(at);
    out.raw(starts.data(), starts.size());
    // The head's length goes in front of it and is known only once the head is complete, hence the
    // second writer.
    const auto head = std::move(out).take();
    binary::Writer body;
    body.u64(head.size());
    std::string bytes = std::move(body).take();
    bytes.reserve(8 + head.size() + at);
    bytes += head;
    // Has to take the same blocks in the same order as the loop that worked out the starts. Blocks
    // beyond the last page are left out in both.
    for (std::size_t i = 0; i < outlines.size() && i < characters.size(); ++i) bytes.append(characters[i]);
    return binary::seal(kKind, bytes);
}

std::string encode(const std::string& cacheKey, const FileIdentity& pagesFile,
                   const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
                   const std::vector<BookFigure>& captionFigures) {
    // A copy, since the caller's pages are const and the characters are dropped from it page by
    // page once they are packed.
    std::vector<ReaderPage> outlines = pages;
    std::vector<std::string> blocks;
    blocks.reserve(pages.size());
    for (auto& page : outlines) {
        blocks.push_back(ReaderPageCharacters::encode(page.ocr.lines));
        for (auto& line : page.ocr.lines) line.characters = {};
    }
    // The blocks are local, but the views into them are needed only until this call returns its
    // own string.
    return encode(cacheKey, pagesFile, searchablePDFVersion, outlines,
                  std::vector<std::string_view>(blocks.begin(), blocks.end()), captionFigures);
}

// Decodes from the views, so whatever owns their bytes must still be there. Pages beyond the last
// block come back without characters.
std::vector<ReaderPage> Snapshot::wholePages() const {
    auto pages = outlines;
    for (std::size_t i = 0; i < pages.size() && i < characters.size(); ++i)
        ReaderPageCharacters::decodeInto(characters[i], pages[i].ocr.lines);
    return pages;
}

// The snapshot's characters point into `bytes`, so the caller must keep those alive as long as the
// snapshot is used; read() does so through its holder.
std::optional<Snapshot> decode(std::string_view bytes, const std::string& cacheKey,
                               const FileIdentity& pagesFile) {
    const auto body = binary::unseal(bytes, kKind);
    if (!body) return std::nullopt;
    binary::Reader sizes(*body);
    const auto headSize = sizes.u64();
    // ok() is tested first because it shows that the eight bytes of the length were there, without
    // which the subtraction would wrap round. Comparing this way also avoids adding 8 to a huge
    // stored length, which could overflow.
    if (!sizes.ok() || headSize > body->size() - 8) return std::nullopt;
    const auto blocks = body->substr(8 + headSize);
    binary::Reader in(body->substr(8, headSize));
    Snapshot snapshot;
    snapshot.cacheKey = in.text();
    snapshot.pagesFile = readIdentity(in);
    // Checked before the pages are parsed, so a list for another key or an older pages file costs
    // little to turn down.
    if (!in.ok() || snapshot.cacheKey != cacheKey || !(snapshot.pagesFile == pagesFile)) return std::nullopt;
    snapshot.searchablePDFVersion = in.text();
    // Caption figures found by other rules are found again.
    if (in.u64() != BookFigureDetector::kCaptionRulesRevision || !in.ok()) return std::nullopt;
    // The number is a lower bound for one page: seven numbers and texts, its line count and its
    // entry in the starts make nine items of eight bytes, with an empty text taking just its
    // length. A bound above the true minimum could turn down a valid list.
    snapshot.outlines.resize(in.count(8 * 9));
    for (auto& page : snapshot.outlines) {
        page.id = in.i64();
        page.bookId = in.text();
        page.pageNumber = in.i64();
        page.width = in.i64();
        page.height = in.i64();
        page.imageObject = in.text();
        page.text = in.text();
        if (const auto engine = in.u8(); engine == 1) {
            page.ocr.engine = in.text();
        } else if (engine != 0) {
            in.fail();
        }
        // The smallest line is 51 bytes: eight for an empty text, eight for the confidence, 32 for
        // the box and one for each of the three optional enums.
        page.ocr.lines.resize(in.count(8 * 6 + 3));
        for (auto& line : page.ocr.lines) {
            line.text = in.text();
            line.confidence = in.f64();
            binary::readBox(in, line);
            line.role = readOptionalEnum(in, OCRRegionRole::unknown);
            line.writingMode = readOptionalEnum(in, OCRWritingMode::vertical);
            line.geometrySource = readOptionalEnum(in, OCRGeometrySource::pdfTextLayer);
        }
        // Stops at the first page that doesn't read, before the following pages are filled from a
        // failed reader.
        if (!in.ok()) return std::nullopt;
    }
    // At least six texts, a page number, a crop and twelve flags each.
    snapshot.captionFigures.resize(in.count(8 * 7 + 32 + 12));
    for (auto& figure : snapshot.captionFigures) {
        figure = readFigure(in);
        if (!in.ok()) return std::nullopt;
    }
    // Holds at least one entry even for a list without pages, so front() and back() below exist;
    // both are then 0 and the run of blocks must be empty.
    std::vector<std::uint64_t> starts(snapshot.outlines.size() + 1);
    in.raw(starts.data(), starts.size());
    // The head must be used up exactly and the last start must equal the length of the blocks, so
    // a list with bytes missing from the blocks or added after them is refused.
    if (!in.atEnd() || starts.front() != 0 || starts.back() != blocks.size()) return std::nullopt;
    snapshot.characters.reserve(snapshot.outlines.size());
    for (std::size_t i = 0; i < snapshot.outlines.size(); ++i) {
        // Equal neighbours are allowed: they are a page with no packed characters.
        if (starts[i + 1] < starts[i]) return std::nullopt;
        snapshot.characters.push_back(blocks.substr(starts[i], starts[i + 1] - starts[i]));
    }
    return snapshot;
}

std::optional<Snapshot> read(const std::filesystem::path& folder, const std::string& cacheKey,
                             const FileIdentity& pagesFile) {
    std::shared_ptr<const MappedFileBytes> file;
    try {
        file = std::make_shared<const MappedFileBytes>(folder / kFileName);
    } catch (const Error&) {
        return std::nullopt;
    }
    auto snapshot = decode(file->bytes(), cacheKey, pagesFile);
    // Moving the pointer leaves the mapping where it is, so the views decode() made stay good.
    // Without a snapshot the mapping is let go on return.
    if (snapshot) snapshot->holder = std::move(file);
    return snapshot;
}

// The file name doesn't depend on the key, so a folder keeps one list and a write for another key
// replaces it.
void write(const std::filesystem::path& folder, const std::string& cacheKey, const FileIdentity& pagesFile,
           const std::string& searchablePDFVersion, const std::vector<ReaderPage>& outlines,
           const std::vector<std::string_view>& characters, const std::vector<BookFigure>& captionFigures) {
    files::createDirectories(folder);
    // The bytes are encoded in full before the write starts, so a failure while encoding leaves
    // the file already there untouched.
    files::writeFileAtomically(folder / kFileName,
                               encode(cacheKey, pagesFile, searchablePDFVersion, outlines, characters, captionFigures));
}

// For pages that still hold their characters: the encode() chosen here packs them first, where the
// overload above expects them packed.
void write(const std::filesystem::path& folder, const std::string& cacheKey, const FileIdentity& pagesFile,
           const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
           const std::vector<BookFigure>& captionFigures) {
    files::createDirectories(folder);
    files::writeFileAtomically(folder / kFileName,
                               encode(cacheKey, pagesFile, searchablePDFVersion, pages, captionFigures));
}

} // namespace tomelet::ReaderPageListFile
