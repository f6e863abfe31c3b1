// Every number that goes into a file, a reply, a content stream or comes from
// a child's output reads and writes the same under a comma-decimal locale as
// under "C". The window's toolkit sets the C library's locale from the
// desktop, so these cases switch it to German and Turkish and back.
#include "embed-sidecar/embed_protocol.h"
#include "local/local_system_conditions.h"
#include "local/vertical_ocr_processor.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "ocr_line_builder.h"
#include "offline/searchable_pdf.h"
#include "platform/core/checked_file_note.h"
#include "platform/core/files.h"
#include "platform/core/settings.h"
#include "searchable_pdf_tools.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace tomelet {
namespace {

// The locales a comma-decimal desktop runs in; Debian ships them in
// "locales-all".
const std::vector<std::string> kCommaLocales{"de_DE.UTF-8", "tr_TR.UTF-8"};

// Runs `observe` under "C" and under each comma-decimal locale and hands the
// observations on; the process's locale is restored afterwards.
std::vector<std::pair<std::string, std::string>> underEachLocale(const std::function<std::string()>& observe) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const std::string& name : std::vector<std::string>{"C", kCommaLocales[0], kCommaLocales[1]}) {
        if (!std::setlocale(LC_ALL, name.c_str())) {
            ADD_FAILURE() << "the locale " << name << " is missing: install the package locales-all";
            continue;
        }
        if (name != "C") {
            EXPECT_STREQ(std::localeconv()->decimal_point, ",") << name;
        }
        try {
            seen.emplace_back(name, observe());
        } catch (...) {
            std::setlocale(LC_ALL, previous.c_str());
            throw;
        }
    }
    std::setlocale(LC_ALL, previous.c_str());
    return seen;
}

std::string verticalTSV() {
    // Eight words of one column with Tesseract's fractional confidences.
    const char* texts[] = {"川の", "ある", "風景", "です", "ね、", "とて", "も静", "かだ"};
    std::ostringstream out;
    out << "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
    for (int i = 0; i < 8; ++i) {
        out << "5\t1\t1\t1\t1\t" << i + 1 << "\t500\t" << 100 + 60 * i << "\t30\t60\t96.537544\t" << texts[i] << "\n";
    }
    return out.str();
}

TEST(DecimalNumbersUnderCommaLocales, ReadAndWrittenAsUnderC) {
    const std::string sourcePDF = files::readFile(testing::testDataPath("fixtures/text-book-ja.pdf"));
    ReaderPage page;
    page.pageNumber = 8;
    // Top left of the A5 page, clear of its printed text.
    page.ocr.lines = {testing::ocrLine("Clean rivers", 0.1, 0.9, 0.4, 0.03)};
    const auto& line = page.ocr.lines[0];

    struct Case {
        const char* what;
        std::function<std::string()> observe;
        std::string expected;  // what every locale gives; empty: the same as under "C"
    };
    const std::vector<Case> cases{
        {"searchable PDF of a page with the line \"Clean rivers\"",
         [&] {
             const std::string bytes = makeSearchablePDF(sourcePDF, {page});
             std::string inBox;
             for (const auto& word : testing::pdfWords(bytes)) {
                 if (word.page == 8 && testing::inside(word, line, 420, 595, 0.5)) inBox += word.text + " ";
             }
             return inBox + "sha256:" + std::to_string(std::hash<std::string>{}(bytes));
         },
         ""},
        {"vertical OCR TSV, eight word rows with confidence 96.537544",
         [] {
             std::string texts;
             for (const auto& l : VerticalOCRProcessor::linesFromTSV(verticalTSV(), 1000, 1000)) texts += l.text + "|";
             return texts;
         },
         "川のある風景ですね、とても静かだ|"},
        {"memory pressure file",
         [] {
             auto average = pressureAverage("some avg10=12.34 avg60=5.00 avg300=1.00 total=1\n", "some");
             return average ? json::formatNumber(*average) : "none";
         },
         "12.34"},
        {"JSON numbers through our writer and reader",
         [] {
             const std::string text = json::write(json::Json::array({0.1, 1.5, -2.25e-7, 1e300}));
             return text + " " + json::write(json::parse(text));
         },
         "[0.1,1.5,-2.25e-07,1e+300] [0.1,1.5,-2.25e-07,1e+300]"},
        {"JSON numbers through the library directly",
         [] {
             const std::string text = nlohmann::json::array({0.1, 1.5, -2.25e-7, 1e300}).dump();
             return text + " " + nlohmann::json::parse(text).dump();
         },
         ""},
        {"a settings value of 1.25 set and read back",
         [] {
             testing::TemporaryDirectory folder;
             Settings settings(folder.path() / "settings.json");
             settings.set("rate", 1.25);
             Settings again(folder.path() / "settings.json");
             return again.value("rate").value_or(nlohmann::json()).dump() + " " + files::readFile(settings.file());
         },
         ""},
        {"embedding protocol float 0.123",
         [] { return json::formatNumber(json::Codec<float>::write(0.123f).get<double>()); },
         "0.123"},
    };
    for (const auto& c : cases) {
        const auto seen = underEachLocale(c.observe);
        ASSERT_FALSE(seen.empty()) << c.what;
        const std::string expected = c.expected.empty() ? seen.front().second : c.expected;
        for (const auto& [locale, observed] : seen) EXPECT_EQ(observed, expected) << c.what << " under " << locale;
    }
    // The invisible words are there at all under "C".
    EXPECT_EQ(underEachLocale(cases[0].observe).front().second.rfind("Clean rivers ", 0), 0u);
}

// The note that a stored file was found whole holds the file's stamp (its
// device, inode, size and times to the nanosecond): the application writes
// it under the desktop's locale and the command line reads it under "C",
// so its words are the same under every locale and believed under each.
TEST(DecimalNumbersUnderCommaLocales, TheCheckedFileNoteIsWrittenAndBelievedAsUnderC) {
    testing::TemporaryDirectory folder;
    const std::filesystem::path file = folder.path() / "document.json";
    files::writeFileAtomically(file, "{\"schema_name\":\"DoclingDocument\"}");
    const std::string digest(64, 'c');
    const auto written = underEachLocale([&] {
        files::noteChecked(file, digest, files::fileStamp(file).value_or("none"));
        return files::readFile(files::checkedNoteFile(file));
    });
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front().second.rfind(digest + "\n", 0), 0u);
    EXPECT_EQ(written.front().second.find_first_not_of("0123456789 ", digest.size() + 1), std::string::npos)
        << written.front().second;
    for (const auto& [locale, note] : written) EXPECT_EQ(note, written.front().second) << locale;

    // The note's time a second past the file's last change, whatever the
    // file system clock's grain: believed under every locale.
    struct stat changed {};
    ASSERT_EQ(::stat(file.c_str(), &changed), 0);
    const timespec later[2] = {{changed.st_ctim.tv_sec + 1, 0}, {changed.st_ctim.tv_sec + 1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files::checkedNoteFile(file).c_str(), later, 0), 0);
    for (const auto& [locale, believed] : underEachLocale([&] {
             return std::string(files::noteSaysChecked(file, digest, files::fileStamp(file).value_or("")) ? "believed"
                                                                                                       : "refused");
         }))
        EXPECT_EQ(believed, "believed") << locale;
}

} // namespace
} // namespace tomelet
