/*
 * Checks how a click on a link reaches the code that opens a book. An action is attached to a
 * widget, and a clicked link calls the one on its closest ancestor, passing the route it holds at
 * that moment. Attaching an action, removing one or moving the link to another parent takes effect
 * at the next click.
 */
#include "qt_test_application.h"
#include "ui/reader/reader_link.h"
#include "ui/reader/reader_open_action.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace tomelet {
namespace {

// The title is derived from the id, so two calls with the same arguments give equal routes and a
// test can build its expected value afresh.
ReaderRoute routeTo(const std::string& id, std::optional<std::int64_t> page = std::nullopt) {
    ReaderRoute route;
    route.book.id = id;
    route.book.title = "本 " + id;
    route.pageNumber = page;
    return route;
}

TEST(ReaderOpenActionTest, ALinkCallsTheNearestAncestorsActionOncePerClick) {
    QWidget root;
    QWidget middle(&root);
    auto* layout = new QVBoxLayout(&middle);
    auto* link = new ReaderLink(routeTo("book-1", 12), "本を開く");
    // Adding the link to the layout makes it a child of middle, which gives the chain link,
    // middle, root and leaves its deletion to middle.
    layout->addWidget(link);

    std::vector<ReaderRoute> opened;
    setReaderOpenAction(&root, {[&](const ReaderRoute& route) { opened.push_back(route); }});
    QTest::mouseClick(link, Qt::LeftButton);
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], routeTo("book-1", 12));
    EXPECT_EQ(opened[1], routeTo("book-1", 12));
    EXPECT_EQ(link->text(), "本を開く");

    // A nearer action wins; removing it lets the root's apply again.
    std::vector<ReaderRoute> nearer;
    setReaderOpenAction(&middle, {[&](const ReaderRoute& route) { nearer.push_back(route); }});
    link->setRoute(routeTo("book-2"));
    link->click();
    EXPECT_EQ(nearer.size(), 1u);
    EXPECT_EQ(opened.size(), 2u);
    setReaderOpenAction(&middle, {});
    link->click();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].book.id, "book-2");
    EXPECT_EQ(nearer.size(), 1u);

    // A caller reads the action from anywhere inside the hierarchy.
    readerOpenAction(link)(routeTo("book-3"));
    EXPECT_EQ(opened.back().book.id, "book-3");
}

TEST(ReaderOpenActionTest, WithoutAnActionNothingHappens) {
    QWidget root;
    auto* link = new ReaderLink(routeTo("book-1"), "本", &root);
    QTest::mouseClick(link, Qt::LeftButton);
    link->click();
    // With no action found the result is empty but can still be called, as the call on the null
    // widget's result below relies on.
    EXPECT_FALSE(readerOpenAction(link).action);
    readerOpenAction(nullptr)(routeTo("book-1"));

    // A link moved out of a hierarchy with an action stops using it.
    QWidget home;
    int calls = 0;
    setReaderOpenAction(&home, {[&](const ReaderRoute&) { ++calls; }});
    link->setParent(&home);
    link->click();
    // Clearing the parent also hands ownership back to the test, hence the delete at the end.
    link->setParent(nullptr);
    link->click();
    EXPECT_EQ(calls, 1);
    delete link;
}

} // namespace
} // namespace tomelet
