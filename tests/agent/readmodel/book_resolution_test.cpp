#include "agent/readmodel/book_resolution.h"
#include "model/tomelet_agent_error.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

Book book(std::string id, std::string title) {
    Book b;
    b.id = std::move(id);
    b.title = std::move(title);
    return b;
}

TEST(ResolveBook, OneCandidateByIdentifierOrTitleElseAnError) {
    const std::vector<Book> books{book("Ab12", "Optics Today"), book("cd34", "Modern Physics"),
                                  book("ef56", "Physics for Poets"), book("gh78", "ÉTUDES Ab12")};
    struct Case {
        std::string selector;
        std::string id;           // the book found, or empty
        std::string error;        // else the error's description
    };
    const std::vector<Case> cases{
        {"CD34", "cd34", ""},
        {"optics", "Ab12", ""},
        {"études", "gh78", ""},
        {"poets", "ef56", ""},
        // Used untrimmed.
        {" optics", "", "Book not found:  optics"},
        {"cd3", "", "Book not found: cd3"},
        {"physics", "", "Book selector is ambiguous (physics): Modern Physics [cd34], Physics for Poets [ef56]"},
        // An identifier match doesn't beat a title match.
        {"ab12", "", "Book selector is ambiguous (ab12): Optics Today [Ab12], ÉTUDES Ab12 [gh78]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        try {
            auto found = TomeletAgentCLI::resolveBook(c.selector, books);
            EXPECT_EQ(found.id, c.id);
        } catch (const TomeletAgentError& e) {
            EXPECT_EQ(e.description(), c.error);
            EXPECT_TRUE(e.isUsageError());
        }
    }
    EXPECT_THROW(TomeletAgentCLI::resolveBook("x", {}), TomeletAgentError);
}

} // namespace
} // namespace tomelet
