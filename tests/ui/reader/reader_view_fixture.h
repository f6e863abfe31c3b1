// Reader windows over stores of the test's development backend: the views a
// test makes (900 × 700, reporting their book updates), the scripted voice
// and speech coordinator, an appearance the test can change, and the waits for
// a view's load and a window's activation.
#pragma once

#include "qt_test_application.h"
#include "reader_store_fixture.h"
#include "scripted_speech_synthesizer.h"
#include "test_support.h"
#include "ui/qt/appearance.h"
#include "ui/reader/reader_pdf_view.h"
#include "ui/reader/reader_view.h"

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::testing {

// Changing values alone tells nobody; a test must also emit changed for listeners to read again.
class FakeAppearanceSource : public AppearanceSource {
public:
    AppearanceValues values;
    AppearanceValues read() override { return values; }
};

class ReaderViewFixture : public ReaderStoreTest {
protected:
    // The views go first, while the stores, actor and services they use still exist. Events and
    // pending work are then run out before the base class takes down the backend.
    void TearDown() override {
        views.clear();
        processQtEvents();
        settle();
        ReaderStoreTest::TearDown();
    }

    // A book of `fixture` (a file of tests/data) on the backend, shown from its source.
    Book storedBook(const std::string& fixture) {
        // The counter makes each path and title unique within a test: the first book is
        // stored-1.pdf with the title 本1.
        const auto path = folder() / ("stored-" + std::to_string(++made) + ".pdf");
        std::filesystem::copy_file(testDataPath(fixture), path);
        StoredBookSpec spec;
        spec.title = "本" + std::to_string(made);
        spec.sourcePDF = path;
        spec.uploadPages = false;
        spec.process = false;
        // Fetched again by id, so tests get the backend's record and not the spec they stored.
        return api.fetchBook(books.store(spec).id);
    }

    // The appearance and notification center are passed as pointers to fixture members, so a view
    // built from these services must not outlive the fixture.
    ReaderViewServices viewServices(Environment environment = Environment::empty(),
                                    std::shared_ptr<RemoteReadingPositionSource> remote = nullptr) {
        ReaderViewServices s;
        s.store = services(std::move(remote));
        s.store.speechSynthesizer = voice;
        s.store.speechCoordinator = speechCoordinator;
        s.settings = preferences->defaults();
        s.environment = std::move(environment);
        s.appearance = &appearance;
        s.notifications = &notifications;
        return s;
    }

    // The fixture owns the view. The reference stays valid as more views are added, because the
    // vector holds pointers, but it dangles once views is cleared.
    ReaderView& makeView(const Book& book, std::optional<ReaderWindowRequest> request = std::nullopt,
                         std::optional<ReaderViewServices> given = std::nullopt) {
        ReaderViewCallbacks callbacks;
        callbacks.didUpdateBook = [this](const Book& updated) { updatedBooks.push_back(updated); };
        views.push_back(std::make_unique<ReaderView>(book, callbacks, std::move(request),
                                                     given ? std::move(*given) : viewServices()));
        auto& view = *views.back();
        view.resize(900, 700);
        return view;
    }

    // Waits until the view's load has ended.
    void waitForLoad(ReaderView& view) {
        // Both conditions are needed: the loading page may give way to the content while the store
        // is still loading resources. A failed ASSERT leaves only this helper, and the calling
        // test goes on.
        ASSERT_TRUE(runUntil(actor, [&] {
            processQtEvents();
            return view.currentContent()->objectName() != "native-reader-loading" && !view.store().isLoadingResources();
        }));
        settle();
        processQtEvents();
    }

    // Waits until the pages on screen are drawn.
    void waitForPages(ReaderView& view) {
        // Drawing needs Qt events as well as work queued on the manual actor, so each round runs
        // both, for up to 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            processQtEvents();
            actor.runUntilIdle();
            return view.pdfView() && view.pdfView()->visiblePagesReady();
        }, 20000));
        processQtEvents();
    }

    void showAndLoad(ReaderView& view) {
        view.show();
        waitForLoad(view);
    }

    void activate(QWidget& window) {
        window.show();
        window.activateWindow();
        // Set explicitly as well as requested, so that activation doesn't rest on a window manager
        // granting the request.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        processQtEvents();
    }

    std::shared_ptr<FakeAppearanceSource> appearanceSource = std::make_shared<FakeAppearanceSource>();
    Appearance appearance{appearanceSource};
    NotificationCenter notifications{&actor};
    std::shared_ptr<ScriptedSpeechSynthesizer> voice = std::make_shared<ScriptedSpeechSynthesizer>();
    std::shared_ptr<ReaderSpeechCoordinator> speechCoordinator =
        std::make_shared<ReaderSpeechCoordinator>(std::make_shared<ReaderSpeechNowPlaying>());
    std::vector<Book> updatedBooks;
    // Declared after the services the views use, so even without TearDown the views would be
    // destroyed before them.
    std::vector<std::unique_ptr<ReaderView>> views;
    int made = 0;
};

} // namespace tomelet::testing
