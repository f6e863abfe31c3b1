// File content types from the shared MIME database.
#include "platform/mime/content_type.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet::mime {
namespace {

TEST(ContentType, NameAndContentGiveTheType) {
    testing::TemporaryDirectory folder;
    // The temporary stream closes at the end of its statement, so the bytes are written out before
    // the path is returned and the table can create its files as it is filled.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
    struct Case {
        std::filesystem::path file;
        std::optional<bool> isPDF;  // nothing: no type could be read
    } cases[] = {
        {write("book.pdf", pdf), true},
        {write("BOOK.PDF", pdf), true},
        {write("scan", pdf), true},
        {write("notes.txt", "plain words\n"), false},
        {folder.path(), false},
        {folder / "missing.pdf", std::nullopt},
        {"", std::nullopt},
    };
    // "scan" has no extension, so its content has to decide. The folder has a type that isn't PDF,
    // while "missing.pdf" has none: a fitting name is not enough without a file.
    for (const auto& c : cases) {
        auto type = fileContentType(c.file);
        EXPECT_EQ(type.has_value(), c.isPDF.has_value()) << c.file;
        // A failed EXPECT doesn't stop the loop, so both optionals are tested before they are
        // dereferenced.
        if (type && c.isPDF) {
            EXPECT_EQ(contentTypeIsA(*type, kPDFContentType), *c.isPDF) << c.file << " " << *type;
        }
    }
    // An alias of the PDF type counts as PDF too, so types must not be compared as plain strings.
    EXPECT_TRUE(contentTypeIsA("application/x-pdf", kPDFContentType));
    EXPECT_FALSE(contentTypeIsA("text/plain", kPDFContentType));
}

} // namespace
} // namespace tomelet::mime
