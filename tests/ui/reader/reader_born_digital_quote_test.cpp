// A drag over the printed words of a born-digital page, in the page view of a
// store opened over the development backend from the book's searchable copy:
// the book's pages carry the lines the import reads from the page's own text
// layer, and the highlight stores exactly the words the drag went over.
#include "local/page_text_layer.h"
#include "platform/core/files.h"
#include "platform/pdf/pdf_document.h"
#include "qt_test_application.h"
#include "reader/reader_pdf_document.h"
#include "reader/reader_pdf_document_page_source.h"
#include "reader_store_fixture.h"
#include "test_support.h"
#include "ui/reader/reader_pdf_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

namespace tomelet {
namespace {

class ReaderBornDigitalQuoteTest : public testing::ReaderStoreTest {
protected:
    // A book of `fixture` whose pages hold the lines the import reads from
    // each page's text layer.
    Book bornDigitalBook(const std::string& fixture) {
        const auto path = folder() / std::filesystem::path(fixture).filename();
        std::filesystem::copy_file(testing::testDataPath(fixture), path, std::filesystem::copy_options::overwrite_existing);
        testing::StoredBookSpec spec;
        spec.sourcePDF = path;
        spec.process = false;
        const auto document = pdf::Document::open(path);
        for (int index = 0; index < document->pageCount(); ++index) {
            if (auto lines = usableTextLayerLines(*document, index, std::nullopt)) spec.pageLines[index + 1] = *lines;
        }
        return api.fetchBook(books.store(spec).id);
    }

    // The store as the reader opens a book of usual size: from the searchable
    // copy of its source.
    std::shared_ptr<NativeReaderStore> openSearchableCopy(const Book& book) {
        auto given = services();
        given.largeSourceThreshold = std::int64_t{1} << 30;
        auto store = NativeReaderStore::create(book, std::nullopt, std::nullopt, SearchScope::all,
                                               ReaderDisplayMode::single, ReaderFitMode::fitPage, given);
        open(*store);
        return store;
    }
};

std::string textOf(const PdfPageSource::TextLine& line) {
    std::string text;
    for (const auto& c : line) text += c.text;
    return text;
}

// The printed character at `offset` (bytes) of the printed line holding
// `phrase` of `lines` (the source's own text layer, read as the reader reads it).
const PdfPageSource::TextCharacter* printed(const std::vector<PdfPageSource::TextLine>& lines,
                                            const std::string& phrase, std::size_t offset) {
    for (const auto& line : lines) {
        const auto text = textOf(line);
        const auto at = text.find(phrase);
        if (at == std::string::npos) continue;
        std::size_t bytes = 0;
        for (const auto& c : line) {
            if (bytes == at + offset) return &c;
            bytes += c.text.size();
        }
    }
    return nullptr;
}

TEST_F(ReaderBornDigitalQuoteTest, ADragOverPrintedWordsStoresExactlyThoseWords) {
    struct Case {
        std::string fixture;
        int page;  // index
        std::string fromPhrase;
        std::string toPhrase;  // the drag ends on its last character
        std::string quote;
    };
    const std::vector<Case> cases = {
        {"fixtures/born-digital-en.pdf", 2, "old maps", "careful reader", "old maps, a careful reader"},
        {"fixtures/born-digital-en.pdf", 2, "Before reading", "the paper.",
         "Before reading files of old maps, a careful reader tests the paper."},
        {"fixtures/text-book-ja.pdf", 2, "The longest", "Sea of Japan.",
         "The longest river in Japan is\nthe Shinano River, which flows into the Sea of Japan."},
        // A browser's subsets map 示 to ⽰ and 長 to ⻑: the quote holds what the page shows, as
        // the stored document and the search do.
        {"fixtures/compatibility-forms-ja.pdf", 0, "「表示」", "長い文書", "「表示」を選ぶと、画面の右側に一覧が表示されま\nす。長い文書"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture + " " + c.quote);
        auto store = openSearchableCopy(bornDigitalBook(c.fixture));
        // Where the words are printed: the source's own text layer.
        const ReaderPDFDocumentPageSource original(
            ReaderPDFDocument::openBytes(files::readFile(testing::testDataPath(c.fixture))));
        const auto printedLines = original.textLines(c.page);
        const auto* first = printed(printedLines, c.fromPhrase, 0);
        std::size_t lastCharacter = c.toPhrase.size() - 1;
        while (lastCharacter > 0 && (static_cast<unsigned char>(c.toPhrase[lastCharacter]) & 0xC0) == 0x80) --lastCharacter;
        const auto* last = printed(printedLines, c.toPhrase, lastCharacter);
        ASSERT_TRUE(first && last);

        ReaderPdfView view;
        view.resize(800, 1000);
        view.setDocument(std::make_shared<ReaderPDFDocumentPageSource>(store->document.get()));
        view.setDisplayMode(PdfDisplayMode::singlePage);
        view.setAutoScales(true);
        view.goToPage(c.page);
        view.show();
        testing::processQtEvents();

        const auto at = [&](const PdfRect& box) {
            const PdfPoint p = view.convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, c.page);
            return QPointF(p.x, p.y);
        };
        quint64 clock = 1000;
        const auto send = [&](QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
            clock += 1000;
            const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, position, view.viewport()->mapToGlobal(position), button, buttons, Qt::NoModifier);
            event.setTimestamp(clock);
            QApplication::sendEvent(view.viewport(), &event);
        };
        const QPointF from = at(first->box);
        const QPointF to = at(last->box);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);

        const auto selection = store->textSelection(view);
        ASSERT_TRUE(selection);
        EXPECT_EQ(selection->text, c.quote);
        const auto body = store->highlightBody(*selection, HighlightColor::yellow);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->quote, c.quote);
        // The page holds its text once: each printed line is one line of the view.
        std::vector<std::string> shown;
        for (const auto& line : view.document()->textLines(c.page)) shown.push_back(textOf(line));
        std::vector<std::string> own;
        for (const auto& line : printedLines) own.push_back(textOf(line));
        EXPECT_EQ(shown, own);
    }
}

} // namespace
} // namespace tomelet
