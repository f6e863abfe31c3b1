// A library window offscreen with a real library store against the
// development backend, a figure queue whose rows the test writes, and a
// settings file of its own: the setting of the toolbar, queue, menu and
// dialog tests.
#pragma once

#include "library_test_support.h"
#include "queue_store_fixture.h"

#include "library/figure_description_queue.h"
#include "ui/library/library_view.h"

#include <QApplication>
#include <QWidget>

namespace tomelet::testing {

// Assembles a library window from its parts in the order they depend on each other: cover loading,
// store, figure queue, then the view, which is handed the store and the queue. TearDown resets
// them in reverse, the view first. Tests read what the window did from opened and pickerCalls, and
// may change mode while the window lives. makeView can be called again to build a fresh window
// with new Settings on the same path, over the same store and queue.
class LibraryToolsTest : public QueueStoreTest {
protected:
    void SetUp() override {
        QueueStoreTest::SetUp();
        covers = std::make_unique<TestCoverLoading>(actor);
        store = makeStore();
        FigureDescriptionQueue::Dependencies figureDeps;
        figureDeps.mainActor = &actor;
        figureDeps.content = repository.get();
        figureDeps.activityLog = &activityLog;
        figures = std::make_unique<FigureDescriptionQueue>(std::move(figureDeps));
        settingsFile = stores / "window-settings.json";
        makeView();
    }
    void TearDown() override {
        view.reset();
        figures.reset();
        store.reset();
        covers.reset();
        QueueStoreTest::TearDown();
    }

    void makeView() {
        // Resetting first keeps two windows from existing together: plain assignment would
        // construct the new view before destroying the old one, and find could meet names from
        // both.
        view.reset();
        LibraryView::Dependencies deps;
        deps.model.settings = std::make_shared<Settings>(settingsFile);
        deps.model.mainActor = &actor;
        deps.figureQueue = figures.get();
        // Reads mode at the time of the call, so a test can change it after the view is built.
        deps.authenticationMode = [this] { return mode; };
        deps.filePicker = [this](QWidget*) {
            ++pickerCalls;
            return std::vector<QUrl>{};
        };
        deps.openReader = ReaderOpenAction{[this](const ReaderRoute& route) { opened.push_back(route); }};
        view = std::make_unique<LibraryView>(*store, std::move(deps));
        view->resize(1000, 760);
    }
    void showView() {
        view->show();
        settle(actor, [] { return true; });
    }
    bool settleUntil(const std::function<bool()>& done) { return settle(actor, done); }

    template <class W = QWidget>
    W* find(const QString& name) const {
        // Searches the whole application, hidden widgets and separate windows included. A widget
        // with the right name but another type is passed over, and null means no match.
        for (auto* widget : QApplication::allWidgets()) {
            if (widget->objectName() == name) {
                if (auto* typed = qobject_cast<W*>(widget)) return typed;
            }
        }
        return nullptr;
    }

    static FigureDescriptionQueue::Item figureItem(std::string bookId, FigureDescriptionQueue::State state) {
        FigureDescriptionQueue::Item item;
        item.bookId = std::move(bookId);
        item.title = "図表の本";
        item.candidateCount = 3;
        item.state = std::move(state);
        return item;
    }

    std::unique_ptr<TestCoverLoading> covers;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<FigureDescriptionQueue> figures;
    std::unique_ptr<LibraryView> view;
    std::filesystem::path settingsFile;
    AuthenticationMode mode = AuthenticationMode::emulator;
    std::vector<ReaderRoute> opened;
    int pickerCalls = 0;
    LibraryAppearanceScope appearance;
};

} // namespace tomelet::testing
