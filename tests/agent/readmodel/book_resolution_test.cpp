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
            auto found = TomeletAgentCLI::resolveBook(c.selector, books, {});
            EXPECT_EQ(found.id, c.id);
        } catch (const TomeletAgentError& e) {
            EXPECT_EQ(e.description(), c.error);
            EXPECT_TRUE(e.isUsageError());
        }
    }
    EXPECT_THROW(TomeletAgentCLI::resolveBook("x", {}, {}), TomeletAgentError);
}

TomeletAgentBook cachedBook(std::string id, std::string title) {
    TomeletAgentBook b;
    b.id = std::move(id);
    b.title = std::move(title);
    return b;
}

// Every command resolves --book alike: the reading commands through the
// cached books first, the backend's commands (delete, figures generate,
// books) through the backend's list with the cached titles beside.
TEST(ResolveBook, CachedTitlesNameTheBackendsBooksAsTheyDoTheCachedOnes) {
    // The backend still lists the file name as title; the cached document
    // carries the book's own.
    const std::vector<Book> books{book("b-1", "text-book-ja"), book("b-2", "川の辞典"), book("b-3", "海の本")};
    const std::vector<TomeletAgentBook> cached{cachedBook("b-1", "川のある風景"), cachedBook("b-3", "海の本")};
    struct Case {
        std::string selector;
        std::string id;
        std::string error;
    };
    const std::vector<Case> cases{
        {"のある風景", "b-1", ""},       // the cached title
        {"text-book", "b-1", ""},       // the backend's title
        {"B-2", "b-2", ""},             // an identifier of a book not cached
        {"辞典", "b-2", ""},
        // One cached book named: it, though the backend lists two matches.
        {"川", "b-1", ""},
        {"本", "b-3", ""},
        {"の", "", "Book selector is ambiguous (の): text-book-ja [b-1], 川の辞典 [b-2], 海の本 [b-3]"},
        {"山", "", "Book not found: 山"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        try {
            EXPECT_EQ(TomeletAgentCLI::resolveBook(c.selector, books, cached).id, c.id);
            // A cached book the selector names is the one the reading
            // commands take without asking the backend.
            if (c.id == "b-1" || c.id == "b-3") {
                try {
                    EXPECT_EQ(TomeletAgentLibrary::book(c.selector, cached).id, c.id);
                } catch (const TomeletAgentError&) {
                    // Not named among the cached ones: the backend's list decided.
                }
            }
        } catch (const TomeletAgentError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
    }
}

} // namespace
} // namespace tomelet
