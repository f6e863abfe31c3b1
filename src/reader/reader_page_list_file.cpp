/*
 * Turns a page list with its caption figures into one sealed binary record and back, and stores
 * that record in a folder. The record carries no field names: decode() must read in exactly the
 * order encode() writes, so a change to one side needs the same change in the other and a new
 * kKind. What the list depends on comes first, so a stale record is refused before its pages are
 * read. Bad values mark the reader as failed, and decode() tests for that at intervals, returning
 * a whole snapshot or nothing.
 */
#include "reader/reader_page_list_file.h"

#include "embeddings/binary_record.h"
#include "figures/detect/book_figure_detector.h"
#include "platform/core/error.h"

namespace tomelet::ReaderPageListFile {

namespace {

// Changes whenever the layout below does.
constexpr std::string_view kKind = "tomelet reader page list 3";

// These four fields decide whether a stored record still matches its page list file;
// readIdentity() takes them in the same order.
void writeIdentity(binary::Writer& out, const files::FileIdentity& id) {
    out.u64(id.device);
    out.u64(id.inode);
    out.u64(id.size);
    out.i64(id.modifiedNanoseconds);
}

files::FileIdentity readIdentity(binary::Reader& in) {
    files::FileIdentity id;
    id.device = in.u64();
    id.inode = in.u64();
    id.size = in.u64();
    id.modifiedNanoseconds = in.i64();
    return id;
}

// An optional enum as 0 (none) or its value plus one.
template <class E>
void writeOptionalEnum(binary::Writer& out, const std::optional<E>& value) {
    // The shifted value must fit one byte: an enumerator of 255 would wrap to 0 and read back as
    // none.
    out.u8(value ? static_cast<std::uint8_t>(static_cast<int>(*value) + 1) : 0);
}

// `last` has to be the enum's highest enumerator, since larger values fail the record. With a last
// of 2, a stored 3 gives 2 and a stored 4 fails. An enumerator added at the end therefore has to
// be passed by decode() as the new last.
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

// The box's numbers follow only when the flag is 1, so an absent box takes a single byte.
void writeOptionalBox(binary::Writer& out, const std::optional<NormalizedRect>& box) {
    out.u8(box ? 1 : 0);
    if (box) binary::writeBox(out, *box);
}

std::optional<NormalizedRect> readOptionalBox(binary::Reader& in) {
    const auto present = in.u8();
    // Any flag but 0 or 1 means the bytes are out of step with the layout, so the record fails
    // instead of passing for an absent box.
    if (present > 1) in.fail();
    if (present != 1) return std::nullopt;
    NormalizedRect box;
    binary::readBox(in, box);
    return box;
}

// readFigure() mirrors this sequence field by field. A member added to BookFigure is lost on the
// way through the file until both functions handle it.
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
    if (f.confidence) out.f64(*f.confidence);
    binary::writeOptionalText(out, f.provider);
    binary::writeOptionalText(out, f.model);
    binary::writeOptionalText(out, f.reasoningEffort);
    out.text(f.source);
    binary::writeOptionalText(out, f.imageBookId);
    binary::writeOptionalText(out, f.imageSha256);
}

// A bad flag doesn't stop the reading here; the figure comes back part filled, and decode() must
// test ok() before keeping it.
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
    // The number is stored only after a flag of 1, so it may be read only then; reading it for 0
    // would shift every later field.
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

// The order is key, file identity, PDF version, caption rules revision, pages, then figures.
// Optional parts have a flag before them and lists their count, which is how decode() knows what
// follows.
std::string encode(const std::string& cacheKey, const files::FileIdentity& pagesFile,
                   const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
                   const std::vector<BookFigure>& captionFigures) {
    binary::Writer out;
    out.text(cacheKey);
    writeIdentity(out, pagesFile);
    out.text(searchablePDFVersion);
    // Stored because a change of caption rules makes the figures stale while the key and the page
    // list file stay the same.
    out.u64(BookFigureDetector::kCaptionRulesRevision);
    out.u64(pages.size());
    for (const auto& page : pages) {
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
            // The characters' texts, then their boxes in one run.
            out.u64(line.characters.size());
            for (const auto& c : line.characters) out.text(c.text);
            // Four doubles per character, in the order x, y, width, height, so the whole line goes
            // out in one raw() call. The width of character 2 sits at 4 * 2 + 2 = 10, where
            // decode() looks for it.
            std::vector<double> boxes;
            boxes.reserve(4 * line.characters.size());
            for (const auto& c : line.characters) boxes.insert(boxes.end(), {c.x, c.y, c.width, c.height});
            out.raw(boxes.data(), boxes.size());
        }
    }
    out.u64(captionFigures.size());
    for (const auto& figure : captionFigures) writeFigure(out, figure);
    return binary::seal(kKind, std::move(out).take());
}

std::optional<Snapshot> decode(std::string_view bytes, const std::string& cacheKey,
                               const files::FileIdentity& pagesFile) {
    const auto body = binary::unseal(bytes, kKind);
    if (!body) return std::nullopt;
    binary::Reader in(*body);
    Snapshot snapshot;
    snapshot.cacheKey = in.text();
    snapshot.pagesFile = readIdentity(in);
    // ok() comes first, so values from a failed read aren't taken for a match. A record of another
    // key or file stops here, before any page is built.
    if (!in.ok() || snapshot.cacheKey != cacheKey || !(snapshot.pagesFile == pagesFile)) return std::nullopt;
    snapshot.searchablePDFVersion = in.text();
    // Caption figures found by other rules are found again.
    if (in.u64() != BookFigureDetector::kCaptionRulesRevision || !in.ok()) return std::nullopt;
    snapshot.pages.resize(in.count(8 * 9));
    std::vector<double> boxes;
    for (auto& page : snapshot.pages) {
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
        // The least a line takes, in bytes: its text's length, the confidence, four box numbers
        // and the character count at eight each, plus three one-byte enums, 59 together. A field
        // added to the line changes this sum.
        page.ocr.lines.resize(in.count(8 * 7 + 3));
        for (auto& line : page.ocr.lines) {
            line.text = in.text();
            line.confidence = in.f64();
            binary::readBox(in, line);
            line.role = readOptionalEnum(in, OCRRegionRole::unknown);
            line.writingMode = readOptionalEnum(in, OCRWritingMode::vertical);
            line.geometrySource = readOptionalEnum(in, OCRGeometrySource::pdfTextLayer);
            // A character takes at least its text's length and four box numbers, 40 bytes.
            line.characters.resize(in.count(8 * 5));
            for (auto& c : line.characters) c.text = in.text();
            // One buffer serves all lines to spare an allocation for each; it is resized every
            // time because raw() fills exactly this line's count.
            boxes.resize(4 * line.characters.size());
            in.raw(boxes.data(), boxes.size());
            for (std::size_t k = 0; k < line.characters.size(); ++k) {
                auto& c = line.characters[k];
                c.x = boxes[4 * k];
                c.y = boxes[4 * k + 1];
                c.width = boxes[4 * k + 2];
                c.height = boxes[4 * k + 3];
            }
        }
        // Tested once a page, not after each field: one bad page discards the whole snapshot, so a
        // shortened list is never returned.
        if (!in.ok()) return std::nullopt;
    }
    // At least six texts, a page number, a crop and twelve flags each.
    snapshot.captionFigures.resize(in.count(8 * 7 + 32 + 12));
    for (auto& figure : snapshot.captionFigures) {
        figure = readFigure(in);
        if (!in.ok()) return std::nullopt;
    }
    // Bytes left over mean the record wasn't read as it was written, so it is refused even though
    // each field passed.
    if (!in.atEnd()) return std::nullopt;
    return snapshot;
}

std::optional<Snapshot> read(const std::filesystem::path& folder, const std::string& cacheKey,
                             const files::FileIdentity& pagesFile) {
    std::string bytes;
    // A missing or unreadable file counts as no snapshot, and the caller reads the pages
    // elsewhere. Exceptions that aren't an Error still pass through.
    try {
        bytes = files::readFile(folder / kFileName);
    } catch (const Error&) {
        return std::nullopt;
    }
    return decode(bytes, cacheKey, pagesFile);
}

void write(const std::filesystem::path& folder, const std::string& cacheKey, const files::FileIdentity& pagesFile,
           const std::string& searchablePDFVersion, const std::vector<ReaderPage>& pages,
           const std::vector<BookFigure>& captionFigures) {
    files::createDirectories(folder);
    // The record is encoded in full before the file is touched, so a failure while encoding leaves
    // the stored one as it was.
    files::writeFileAtomically(folder / kFileName,
                               encode(cacheKey, pagesFile, searchablePDFVersion, pages, captionFigures));
}

} // namespace tomelet::ReaderPageListFile
