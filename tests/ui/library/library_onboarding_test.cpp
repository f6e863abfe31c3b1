// The first-run card: when the window shows it, what it says, what its
// buttons do, and that closing it lasts into a new process.
#include "library_tools_fixture.h"

#include "ui/library/library_onboarding_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace tomelet {
namespace {

using namespace tomelet::testing;

// Drives the real library view over a store whose books and samples the tests assign by hand, and
// reads the card back through view->onboarding(), which is null while there is no card. The card
// belongs to the state where the installed sample's book id, s1, is the one id on the shelf, so
// showSample makes both lists agree on it before it runs Qt's events. Dismissal is kept apart from
// that state, in the store's onboardingDismissed.
class LibraryOnboardingTest : public LibraryToolsTest {
protected:
    static LibrarySample sample(std::string title = "見本の本") {
        return LibrarySample{"sample-1", "ja", std::move(title), {"著者"}, "installed", std::string("s1")};
    }
    void showSample(const std::string& title = "見本の本") {
        store->books = std::vector<Book>{shelfBook("s1", title)};
        store->librarySamples = std::vector<LibrarySample>{sample(title)};
        processQtEvents();
    }
};

TEST_F(LibraryOnboardingTest, ShownOnlyWhileTheSampleIsTheOneBook) {
    showView();
    EXPECT_EQ(view->onboarding(), nullptr);
    showSample();
    ASSERT_NE(view->onboarding(), nullptr);
    EXPECT_EQ(view->onboarding()->objectName(), "library-onboarding");
    EXPECT_LE(view->onboarding()->width(), 560);
    EXPECT_LE(std::abs(view->onboarding()->geometry().center().x() - view->rect().center().x()), 1);
    EXPECT_GT(view->onboarding()->geometry().top(), view->searchField()->geometry().bottom());

    // A second book hides it without closing it; alone again, it comes back.
    store->books = std::vector<Book>{shelfBook("s1"), shelfBook("b2")};
    // Read without running events first: the view has to react within the assignment to books
    // itself.
    EXPECT_EQ(view->onboarding(), nullptr);
    // One book is not enough; its id must be the sample's, s1.
    store->books = std::vector<Book>{shelfBook("other")};
    EXPECT_EQ(view->onboarding(), nullptr);
    store->books = std::vector<Book>{shelfBook("s1")};
    EXPECT_NE(view->onboarding(), nullptr);
    EXPECT_FALSE(*store->onboardingDismissed);
}

TEST_F(LibraryOnboardingTest, TextsEndpointAndButtons) {
    showView();
    // The title holds the same quotation marks the message puts around it, and a percent sign, so
    // it has to go in as plain text.
    showSample("『引用』と100%の本");
    auto* card = view->onboarding();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->message()->text(),
              "見本の本『『引用』と100%の本』を本棚に入れました。次の順に試すと、主な機能をひと通り確かめられます。");
    EXPECT_EQ(card->endpointLine()->text().toStdString(), backend().baseURL() + "/mcp");
    EXPECT_TRUE(card->endpointLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_NE(card->findChild<QWidget*>("onboarding-step-4"), nullptr);

    QTest::mouseClick(card->openButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].book.id, "s1");
    EXPECT_FALSE(opened[0].pageNumber.has_value());
    EXPECT_FALSE(opened[0].query.has_value());
    EXPECT_EQ(opened[0].searchScope, SearchScope::all);
    EXPECT_EQ(view->onboarding(), card);  // opening changes nothing

    // The book gone from the store: the button does nothing.
    {
        // Built directly, because the view's own card goes away once the shelf no longer holds s1.
        LibraryOnboardingView loose(*store, sample(), view.get());
        store->books = std::vector<Book>{shelfBook("b9")};
        QTest::mouseClick(loose.openButton(), Qt::LeftButton);
        EXPECT_EQ(opened.size(), 1u);
        EXPECT_FALSE(store->errorMessage->has_value());
    }
}

TEST_F(LibraryOnboardingTest, DismissingLastsIntoANewProcess) {
    showView();
    showSample();
    ASSERT_NE(view->onboarding(), nullptr);
    QTest::mouseClick(view->onboarding()->dismissButton(), Qt::LeftButton);
    EXPECT_TRUE(*store->onboardingDismissed);
    EXPECT_EQ(view->onboarding(), nullptr);

    // A new store over the same settings, as after a relaunch.
    view.reset();
    store = makeStore();
    makeView();
    showView();
    // The same state that showed the card before, so a null card here comes from the stored
    // dismissal.
    showSample();
    EXPECT_TRUE(*store->onboardingDismissed);
    EXPECT_EQ(view->onboarding(), nullptr);
}

} // namespace
} // namespace tomelet
