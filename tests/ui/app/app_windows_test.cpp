// The windows of the application with real stores against the development
// backend: the main window's content by sign-in phase, links and files held
// until someone signs in, and one reader window per book.
#include "account/authentication_store.h"
#include "backend/api_client.h"
#include "library/book_reading_summary.h"
#include "stored_books.h"
#include "tiny_pdf.h"
#include "backend/identity_client.h"
#include "backend/sign_in_vault.h"
#include <fstream>
#include "dev_backend_fixture.h"
#include "library/library_store.h"
#include "platform/core/clock.h"
#include "platform/core/configuration.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/main_actor.h"
#include "platform/core/worker_pool.h"
#include "platform/http/http_client.h"
#include "qt_test_application.h"
#include "reader/reader_window_router.h"
#include "platform/core/settings.h"
#include "ui/qt/application_icon.h"
#include "ui/qt/window_geometry.h"
#include "ui/app/app_intake.h"
#include "ui/app/content_unavailable_view.h"
#include "ui/app/keyboard_shortcuts_window.h"
#include "ui/app/main_window.h"
#include "ui/app/reader_window_manager.h"
#include "ui/library/library_view.h"
#include "ui/reader/reader_view.h"
#include "ui/reader/tomelet_commands.h"
#include "ui/shell/authentication_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <thread>

namespace tomelet {
namespace {

using testing::ScopedEnvironment;

// Picks the variables start() hands to Configuration: disabled passes none, emulator a full set
// whose host and port lead to the development backend, unavailable asks for firebase mode with no
// project settings. The main window is expected to end on the library, the sign-in view and an
// unavailable message respectively.
enum class Auth { disabled, emulator, unavailable };

// What a window shows, as a user reads it: the title of a content-unavailable
// view, the label of a progress view, or the kind of the view.
std::string shownText(QWidget* content) {
    // The null check has to come first, because the accessible name is read through the pointer
    // further down. The typed views are tested before that name, so a sign-in or library view
    // keeps its bracketed tag even if it carries an accessible name too.
    if (!content) return "(none)";
    if (auto* unavailable = dynamic_cast<ContentUnavailableView*>(content)) return unavailable->title().toStdString();
    if (dynamic_cast<AuthenticationView*>(content)) return "(sign-in)";
    if (dynamic_cast<LibraryView*>(content)) return "(library)";
    if (!content->accessibleName().isEmpty()) return content->accessibleName().toStdString();
    return "(other)";
}

// A test calls start() to build the stores, the window manager and the intake; until then those
// pointers are null. All of them share one main actor that settle() drives together with the Qt
// event loop, so a result that comes through the actor shows up only after a settle(). A test that
// calls start() again first drops readerWindows_ and intake_, which refer to the stores being
// replaced.
class AppWindowsTest : public testing::DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        // Each base directory becomes a folder inside the test's temporary directory, so whatever
        // resolves these variables works there and not in the home of the person running the
        // tests. The overrides live in environment_, which is declared after folder_ and therefore
        // destroyed before it.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            auto folder = folder_.path() / name;
            std::filesystem::create_directories(folder);
            environment_.push_back(std::make_unique<ScopedEnvironment>(name, folder.string()));
        }
        environment_.push_back(std::make_unique<ScopedEnvironment>("TOMELET_API_URL", backend().baseURL()));
        // Code that reaches for the shared main actor now posts to the same queue that settle()
        // runs. TearDown clears it again.
        MainActor::setShared(&actor_);
    }

    void TearDown() override {
        // The manager and the intake were built from references to both stores, and the manager
        // also holds a raw pointer to the intake, so they go in this order and ahead of the
        // stores. Resetting an empty pointer does nothing, so tests that already dropped theirs
        // pass through here as well.
        readerWindows_.reset();
        intake_.reset();
        authentication_.reset();
        // Detached work of the windows (book opening, pictures) posts to this
        // test's main actor: it ends before the stores and the actor go.
        settle([] { return detachedWorkInFlight() == 0; });
        library_.reset();
        MainActor::setShared(nullptr);
        DevBackendTest::TearDown();
    }

    // Builds the object graph from the bottom up. Assigning library_ destroys the previous library
    // at once, so on a second call within a test the old manager and intake must already be gone.
    void start(Auth mode) {
        Environment variables = Environment::empty();
        if (mode == Auth::emulator)
            variables = Environment{{"TOMELET_AUTH_MODE", "emulator"},
                                    {"FIREBASE_PROJECT_ID", "demo"},
                                    {"FIREBASE_API_KEY", "key"},
                                    {"FIREBASE_GOOGLE_APP_ID", "app"},
                                    {"FIREBASE_GCM_SENDER_ID", "sender"},
                                    {"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1"},
                                    {"FIREBASE_AUTH_EMULATOR_PORT", std::to_string(backend().port())}};
        else if (mode == Auth::unavailable)
            variables = Environment{{"TOMELET_AUTH_MODE", "firebase"}};
        LibraryStore::Dependencies libraryDependencies;
        libraryDependencies.api = &api_;
        libraryDependencies.mainActor = &actor_;
        library_ = std::make_unique<LibraryStore>(std::move(libraryDependencies));
        // The store sees the variables chosen above and an empty info dictionary, so the mode
        // argument alone decides which sign-in phase a test reaches. The last two callbacks do
        // nothing.
        authentication_ = std::make_unique<AuthenticationStore>(AuthenticationStore::Dependencies{
            Configuration(variables, std::make_shared<InfoDictionary>(nlohmann::json::object()), nullptr), &identity_,
            &actor_, [](std::stop_token) {}, [] {}});
        // menuCommands_ is read here, so a test that wants reader commands in the menus sets it
        // before start(). The manager keeps working with that pointer, which is why such tests
        // reset readerWindows_ before their local commands object goes out of scope.
        readerWindows_ = std::make_unique<ReaderWindowManager>(*library_, *authentication_, router_,
                                                               AppMenuActions{{}, {}, menuCommands_});
        intake_ = std::make_unique<AppIntake>(AppIntake::Dependencies{
            *library_, *authentication_, router_, [this](const ReaderWindowIdentity& identity) {
                // Recorded before the manager decides whether to reuse a window, so opened_ counts
                // requests and not windows: two requests for one book would leave two entries. The
                // lambda reads readerWindows_ when it runs, so a manager put in later is the one
                // that opens the book.
                opened_.push_back(identity.bookId);
                readerWindows_->open(identity);
            }});
        // Closes the circle between the two: the intake opens windows through the manager, and the
        // manager gets the intake as a raw pointer. Whoever replaces the manager has to repeat
        // this call.
        readerWindows_->setIntake(intake_.get());
    }

    // Until `done` holds, however long a busy machine takes: the test's own
    // time limit is what ends a wait that never would.
    template <class P>
    bool settle(P done) {
        // Each pass runs the actor, then Qt's events, and only then asks done(), so even a
        // condition that already holds gets one round of pending work first. The loop has no other
        // exit, so the result is true whenever it returns.
        for (;;) {
            actor_.runUntilIdle();
            testing::processQtEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Shown and in front, as a click on it would leave it.
    static bool activate(QWidget& window) {
        window.show();
        window.activateWindow();
        // Marks the window active inside Qt directly, so that shortcuts and focus do not hang on a
        // window manager granting the request above. The wait then processes events and returns
        // false if the window does not become active in time.
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }

    // Looks at the list as it stands now. The books arrive some time after the library starts
    // loading, so tests use this as a condition for settle().
    bool hasBook(const std::string& id) {
        for (const auto& book : library_->books.get())
            if (book.id == id) return true;
        return false;
    }

    testing::TemporaryDirectory folder_;
    std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
    // Outlives every test: a reader's background loads may still post to it
    // after its window has gone.
    static ManualMainActor& sharedActor() {
        // Made on first use and never deleted, so a late post finds a live actor even while the
        // process shuts down. All tests of the process share its queue, so work left behind by one
        // could run in the settle() of the next.
        static auto* actor = new ManualMainActor();
        return *actor;
    }
    ManualMainActor& actor_ = sharedActor();
    // Separate from the sign-in under test: its callback yields no value, and tests create books
    // through it even while nobody is signed in.
    APIClient api_{backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    // The vault lives in memory and is new for each test, so an account signed in by one test is
    // not remembered in the next.
    IdentityClient identity_{std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), Clock::shared()};
    ReaderWindowRouter router_;
    std::unique_ptr<LibraryStore> library_;
    std::unique_ptr<AuthenticationStore> authentication_;
    std::unique_ptr<ReaderWindowManager> readerWindows_;
    std::unique_ptr<AppIntake> intake_;
    std::vector<std::string> opened_;
    // The reader commands the windows' menu bars get, when a test gives them.
    TomeletCommands* menuCommands_ = nullptr;
};

// Percent escapes are decoded as UTF-8: the three bytes E6 9C AC become the one character 本, and
// %20 becomes a space. A file URL without an absolute path, other schemes, an empty string and
// bytes that are not valid UTF-8 all give no path.
TEST(AppIntakeFiles, OnlyAbsoluteFileURLsNameLocalFiles) {
    struct Case {
        std::string url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///home/a/%E6%9C%AC.pdf", "/home/a/本.pdf"},
        {"file:///tmp/a%20b.pdf", "/tmp/a b.pdf"},
        {"file:relative.pdf", std::nullopt},
        {"tomelet://book/x/page/1", std::nullopt},
        {"https://example.com/open?b=x", std::nullopt},
        {"", std::nullopt},
        {"file://\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(AppIntake::localFilePath(c.url), c.path);
    }
}

TEST_F(AppWindowsTest, MainWindowFollowsTheSignInPhase) {
    struct Case {
        Auth mode;
        std::string shown;
    } cases[] = {
        {Auth::unavailable, "ログイン機能を利用できません"},
        {Auth::emulator, "(sign-in)"},
        {Auth::disabled, "(library)"},
    };
    // Every case gets new stores from start(), so no sign-in phase or loaded library carries over
    // from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        start(c.mode);
        int settingsOpened = 0, quits = 0;
        TomeletMainWindow window(*library_, *authentication_, router_, *intake_,
                                 {[&] { ++settingsOpened; }, [&] { ++quits; }});
        EXPECT_GE(window.centralWidget()->minimumWidth(), 360);
        EXPECT_GE(window.centralWidget()->minimumHeight(), 560);
        // Looked at before any settle(), while the store has not yet finished finding out whether
        // someone is signed in. Pumping the actor first could move the window on to the sign-in
        // view.
        if (c.mode == Auth::emulator) {
            EXPECT_EQ(shownText(window.currentContent()), "ログイン状態を確認中…");
        }
        window.show();
        EXPECT_TRUE(settle([&] { return shownText(window.currentContent()) == c.shown; }))
            << shownText(window.currentContent());
        if (c.mode == Auth::disabled) {
            // The library's launch work starts once the library is first shown.
            EXPECT_TRUE(library_->didBootstrap);
            EXPECT_TRUE(settle([&] { return !library_->isLoading.get() && !library_->books->empty(); }));
        } else {
            // A window that stops at the sign-in view or the unavailable message must not have
            // started loading the library.
            EXPECT_FALSE(library_->didBootstrap);
        }
        // Our own menu comes first, with its two commands and their keys.
        auto* menu = window.menuBar()->actions().first()->menu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->title(), "Tomelet");
        auto* quit = window.findChild<QAction*>("app-quit-action");
        auto* settings = window.findChild<QAction*>("app-settings-action");
        ASSERT_TRUE(quit && settings);
        EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        settings->trigger();
        quit->trigger();
        EXPECT_EQ(settingsOpened, 1);
        EXPECT_EQ(quits, 1);
        // Both refer to this round's stores, which the next start() replaces, starting with the
        // library.
        readerWindows_.reset();
        intake_.reset();
    }
}

TEST_F(AppWindowsTest, LinksAndFilesWaitForSignInAndOpenOnce) {
    start(Auth::emulator);
    // Waits out the initial check, so that what follows is held because nobody is signed in and
    // not because the answer is still pending.
    ASSERT_TRUE(settle([&] { return authentication_->phase().kind == AuthenticationPhase::Kind::signedOut; }));
    auto bookId = api_.createBook("待っていた本", "waiting.pdf");
    const std::string link = "tomelet://book/" + bookId + "/page/1";
    auto notPDF = folder_.path() / "notes.txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the intake gets the URL.
    std::ofstream(notPDF) << "not a pdf";
    const std::string file = "file://" + notPDF.string();

    // Four calls leave two entries: the link, then the file. The repeated link is dropped without
    // moving the first one, and the empty string is ignored.
    intake_->handleIncomingURL(link);
    intake_->handleIncomingURL(file);
    intake_->handleIncomingURL(link);
    intake_->handleIncomingURL("");
    EXPECT_EQ(intake_->pendingDeepLinks(), (std::vector<std::string>{link, file}));
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(library_->didBootstrap);

    // Creating the account also signs it in, and that change of phase is what releases the held
    // entries.
    authentication_->createAccount("reader@example.com", "password-1");
    ASSERT_TRUE(settle([&] { return !opened_.empty(); }));
    EXPECT_TRUE(intake_->pendingDeepLinks().empty());
    EXPECT_TRUE(library_->didBootstrap);
    // Give any second opening a chance to show up.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Serves as a timer: the condition first holds once 500 ms have passed. Plain sleeping would
    // not do, since a second opening could only arrive while the actor and the Qt events are being
    // run.
    settle([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(opened_, std::vector<std::string>{bookId});
    ASSERT_TRUE(router_.request(bookId));
    EXPECT_EQ(router_.request(bookId)->pageNumber, 1);
    // The held file reached the import only now, and was refused as no PDF.
    EXPECT_TRUE(library_->errorMessage->has_value());

    // Signed in, a link goes straight through; a sign-out keeps what
    // arrives after it.
    authentication_->signOut();
    // Signing out takes effect later. A link handed over before the user ID is gone would still go
    // straight through and not be kept.
    ASSERT_TRUE(settle([&] { return !authentication_->userID(); }));
    intake_->handleIncomingURL(link);
    EXPECT_EQ(intake_->pendingDeepLinks(), std::vector<std::string>{link});
    // Signing out also puts the library back to its state before launch, so the next sign-in loads
    // it afresh.
    EXPECT_FALSE(library_->didBootstrap);
}

// PDFs handed over while nobody is signed in wait, and queue in the order
// they were given once someone signs in, the largest first included.
TEST_F(AppWindowsTest, FilesKeptWhileSignedOutQueueInTheOrderGiven) {
    start(Auth::emulator);
    ASSERT_TRUE(settle([&] { return authentication_->phase().kind == AuthenticationPhase::Kind::signedOut; }));
    // Nothing is read before the order is seen.
    library_->pauseImportQueue();
    const std::filesystem::path fixtures = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "fixtures";
    const std::vector<std::string> given{"scanned-front-matter-ja.pdf", "vertical-ruby-ja.pdf",
                                         "scanned-two-column-ja.pdf", "text-book-ja.pdf"};
    std::vector<std::string> urls;
    for (const auto& name : given) {
        // A name of its own (with a space) in a folder of the test's.
        const auto copy = folder_.path() / ("kept " + name);
        std::filesystem::copy_file(fixtures / name, copy);
        if (name == given.front()) {
            // The first made large, so that staged alone it would come last.
            std::ofstream out(copy, std::ios::binary | std::ios::app);
            // 48 blocks of 1 MiB add 50,331,648 bytes of spaces to the end of the copy. The stream
            // closes with this block, before the URL is handed over, so the file has its full size
            // by then.
            const std::string block(1 << 20, ' ');
            for (int i = 0; i < 48; ++i) out << block;
        }
        // Encoding turns the space in the copy's name into %20. The kept entries are compared in
        // this encoded form, while the queue further down must show the plain name with its space.
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(copy.string())).toEncoded().toStdString());
        intake_->handleIncomingURL(urls.back());
    }
    EXPECT_EQ(intake_->pendingDeepLinks(), urls);
    EXPECT_TRUE(library_->importQueue->empty());

    authentication_->createAccount("orderly@example.com", "password-1");
    ASSERT_TRUE(settle([&] { return library_->importQueue->size() == given.size(); }))
        << library_->importQueue->size();
    // Reaching the right size does not prove the order is final, so work still waiting on the
    // actor runs before the names are read.
    actor_.runUntilIdle();
    std::vector<std::string> queued;
    for (const auto& job : library_->importQueue.get()) queued.push_back(job.filename);
    std::vector<std::string> expected;
    for (const auto& name : given) expected.push_back("kept " + name);
    EXPECT_EQ(queued, expected);
    EXPECT_TRUE(intake_->pendingDeepLinks().empty());
}

// `tomelet a.pdf notes.txt`: one hand-over, one line naming both counts,
// signed in or kept until the sign-in. The line stays in the library's notice
// (a book was added: no error) while the queue runs on: the status line under
// the shelf gives way to the import's progress within a moment.
TEST_F(AppWindowsTest, APdfAndANonPdfOfOneLaunchAreBothReported) {
    const std::filesystem::path fixtures = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "fixtures";
    // The name has .pdf in the middle but ends in .txt, and the content is plain text, so finding
    // .pdf somewhere in the name must not be enough to pass.
    const auto notPDF = folder_.path() / "not-a.pdf.txt";
    std::ofstream(notPDF) << "not a pdf";
    auto url = [](const std::filesystem::path& path) {
        return QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded().toStdString();
    };
    const std::string both = "1冊を取込キューに追加しました（PDFではない1件のファイルは追加しませんでした）";
    // The two rounds use different file names because copy_file without options throws when the
    // target exists, and both copies land in the same folder.
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        start(signedIn ? Auth::disabled : Auth::emulator);
        auto window = std::make_unique<TomeletMainWindow>(*library_, *authentication_, router_, *intake_,
                                                          AppMenuActions{[] {}, [] {}});
        window->show();
        if (!signedIn) {
            ASSERT_TRUE(settle([&] { return authentication_->phase().kind == AuthenticationPhase::Kind::signedOut; }));
        }
        const std::string name = signedIn ? "a.pdf" : "b.pdf";
        const auto pdf = folder_.path() / name;
        std::filesystem::copy_file(fixtures / "text-book-ja.pdf", pdf);
        // Both URLs go in a single call, which is what lets one message carry both counts. Signed
        // out, they have to stay together until the account below is created.
        intake_->handleIncomingURLs({url(pdf), url(notPDF)});
        if (!signedIn) authentication_->createAccount("both@example.com", "password-1");
        auto running = [&] {
            const auto& queued = library_->importQueue.get();
            // Any state but queued counts, so the condition also holds if the import has already
            // moved past its first step when it is checked.
            return std::any_of(queued.begin(), queued.end(), [&](const auto& job) {
                return job.filename == name && job.state != ImportQueueItemState::queued;
            });
        };
        ASSERT_TRUE(settle(running));
        // The queue's worker has taken the job and said so in the status line.
        EXPECT_TRUE(settle([&] { return library_->statusMessage.get() != both; })) << library_->statusMessage.get();
        // A partial success: a notice, not an error.
        EXPECT_EQ(library_->noticeMessage.get(), std::optional<std::string>(both));
        EXPECT_FALSE(library_->errorMessage.get().has_value());
        // The two alerts are told apart by object name: the error alert must not exist at all,
        // while the notice must exist and be visible.
        EXPECT_FALSE(window->findChild<QMessageBox*>("library-error-alert"));
        auto* alert = window->findChild<QMessageBox*>("library-notice");
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->icon(), QMessageBox::Information);
        EXPECT_EQ(alert->text().toStdString(), "一部のファイルは追加しませんでした");
        EXPECT_NE(alert->windowTitle(), "エラー");
        EXPECT_EQ(alert->informativeText().toStdString(), both);
        const auto& queued = library_->importQueue.get();
        EXPECT_EQ(std::count_if(queued.begin(), queued.end(), [&](const auto& job) { return job.filename == name; }), 1);
        // Closed by the reader, it is gone.
        alert->reject();
        EXPECT_TRUE(settle([&] { return !library_->noticeMessage.get().has_value(); }));
        // The window refers to the stores, the router and the intake, so it goes before any of
        // them is dropped or replaced.
        window.reset();
        readerWindows_.reset();
        intake_.reset();
    }
}

TEST_F(AppWindowsTest, OneReaderWindowPerBookClosedWhenTheBookGoes) {
    auto bookId = api_.createBook("一冊の本", "one.pdf");
    start(Auth::disabled);
    // No main window exists in this test to start the library by being shown, so the load is
    // started by hand.
    intake_->bootstrapLibrary();
    ASSERT_TRUE(settle([&] { return hasBook(bookId); }));
    Book book;
    for (const auto& b : library_->books.get())
        if (b.id == bookId) book = b;

    // The second request finds the window of the first. The count stays at 1, and the router's
    // request for the book now names page 5 in place of page 3.
    intake_->openReaderWindow(ReaderRoute{book, 3, std::nullopt, SearchScope::all});
    intake_->openReaderWindow(ReaderRoute{book, 5, std::nullopt, SearchScope::all});
    EXPECT_EQ(readerWindows_->openWindowCount(), 1u);
    // A QPointer turns null when the window is deleted, which is how the test sees it go after the
    // book is deleted.
    QPointer<ReaderWindow> window = readerWindows_->window(bookId);
    ASSERT_TRUE(window);
    EXPECT_GE(window->centralWidget()->minimumWidth(), 720);
    EXPECT_GE(window->centralWidget()->minimumHeight(), 560);
    ASSERT_TRUE(window->readerView());
    EXPECT_TRUE(window->findChild<QAction*>("app-quit-action"));
    // The annotation pieces are mounted in every reader window.
    EXPECT_TRUE(window->findChild<QObject*>("reader-bookmark-toggle"));
    EXPECT_EQ(router_.request(bookId)->pageNumber, 5);

    bool deleted = false;
    library_->deleteBook(book, [&](bool ok) { deleted = ok; });
    EXPECT_TRUE(settle([&] { return window.isNull(); }));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(readerWindows_->openWindowCount(), 0u);
}

// Each reader window opens again at the size and place its book's window was
// left at; another book's opens at the default size. So does the library
// window, made again after it was closed.
TEST_F(AppWindowsTest, WindowsOpenAgainWhereTheyWereLeft) {
    auto settings = std::make_shared<Settings>(folder_.path() / "geometry-settings.json");
    // Window positions are saved through the shared settings, so they go to a file in the
    // temporary folder for the length of this test. The pointer is cleared at the end, after the
    // windows are gone.
    Settings::setShared(settings);
    auto one = api_.createBook("大きい窓の本", "big.pdf");
    auto two = api_.createBook("ふつうの窓の本", "plain.pdf");
    start(Auth::disabled);
    intake_->bootstrapLibrary();
    ASSERT_TRUE(settle([&] { return hasBook(one) && hasBook(two); }));
    auto open = [&](const std::string& id) {
        for (const auto& b : library_->books.get())
            if (b.id == id) intake_->openReaderWindow(ReaderRoute{b, 1, std::nullopt, SearchScope::all});
        return QPointer<ReaderWindow>(readerWindows_->window(id));
    };
    QPointer<ReaderWindow> window = open(one);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(960, 720));
    window->resize(1234, 777);
    window->move(40, 30);
    testing::processQtEvents();
    // Read back after the events have run and not taken from the numbers above, because the
    // platform may adjust where a window is placed.
    const QRect left = window->geometry();
    window->close();
    // The reopening below has to build a new window. Without this wait the manager could still
    // hand back the old one, whose size would prove nothing.
    ASSERT_TRUE(settle([&] { return window.isNull(); }));

    window = open(one);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(1234, 777));
    EXPECT_EQ(window->geometry(), left);
    QPointer<ReaderWindow> other = open(two);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), QSize(960, 720));
    // Kept in the settings file: a new run finds them.
    EXPECT_TRUE(Settings(settings->file()).string(readerWindowGeometryKey(one)));

    auto library = std::make_unique<TomeletMainWindow>(*library_, *authentication_, router_, *intake_,
                                                       AppMenuActions{});
    keepWindowGeometry(*library, kLibraryWindowGeometryKey, QSize(1100, 760));
    EXPECT_EQ(library->size(), QSize(1100, 760));
    library->show();
    library->resize(900, 640);
    testing::processQtEvents();
    library->close();
    library = std::make_unique<TomeletMainWindow>(*library_, *authentication_, router_, *intake_, AppMenuActions{});
    // The same default of 1100 × 760 is passed again, so a size of 900 × 640 afterwards can only
    // come from what the first window saved.
    keepWindowGeometry(*library, kLibraryWindowGeometryKey, QSize(1100, 760));
    EXPECT_EQ(library->size(), QSize(900, 640));
    library.reset();
    readerWindows_.reset();
    Settings::setShared(nullptr);
}

// Read and closed: the shelf shows where the reader stopped at once, without
// a refresh of the library.
TEST_F(AppWindowsTest, TheShelfFollowsThePositionSavedWhenAReaderCloses) {
    const auto pdf = folder_.path() / "six.pdf";
    std::ofstream(pdf, std::ios::binary) << testing::tinyPdf(std::vector<testing::TinyPdfPage>(
        6, testing::TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""}));
    testing::StoredBooks stored(backend().baseURL());
    testing::StoredBookSpec spec;
    spec.title = "六ページの本";
    spec.sourcePDF = pdf;
    // The book is stored as a PDF alone, without uploaded pages or processing, which is enough for
    // the reader to open it and turn pages.
    spec.uploadPages = false;
    spec.process = false;
    const auto bookId = stored.store(spec).id;
    start(Auth::disabled);
    intake_->bootstrapLibrary();
    ASSERT_TRUE(settle([&] { return !library_->isLoading.get() && hasBook(bookId); }));
    Book book;
    for (const auto& b : library_->books.get())
        if (b.id == bookId) book = b;
    ASSERT_EQ(library_->readingSummary(book).state, BookReadingSummary::State::unread);

    intake_->openReaderWindow(ReaderRoute{book, 1, std::nullopt, SearchScope::all});
    QPointer<ReaderWindow> window = readerWindows_->window(bookId);
    ASSERT_TRUE(window && window->readerView());
    window->show();
    auto& store = window->readerView()->store();
    // The six pages exist for the reader only once the document has loaded, so the jump to page 4
    // waits for it.
    ASSERT_TRUE(settle([&] { return store.document.get() != nullptr; }));
    store.goToPage(4);
    window->close();
    ASSERT_TRUE(settle([&] { return window.isNull(); }));
    // The Book passed in is the copy taken while it was still unread, so the new state and page
    // must come from what the library holds, with no reload in between.
    const auto summary = library_->readingSummary(book);
    EXPECT_EQ(summary.state, BookReadingSummary::State::reading);
    EXPECT_EQ(summary.pageNumber, std::optional<std::int64_t>(4));
}

// The launcher, the dock and Alt+Tab find the application by its icon: the
// main window and a reader window carry it, from the built-in copy when no
// icon theme holds it (a run from the build tree).
TEST_F(AppWindowsTest, EveryWindowCarriesTheApplicationIcon) {
    const auto bookId = api_.createBook("一冊の本", "one.pdf");
    start(Auth::disabled);
    // Runs before either window is built, so both can pick the icon up when they are made.
    applyApplicationIcon();
    intake_->bootstrapLibrary();
    ASSERT_TRUE(settle([&] { return hasBook(bookId); }));
    TomeletMainWindow main(*library_, *authentication_, router_, *intake_, {});
    Book book;
    for (const auto& b : library_->books.get())
        if (b.id == bookId) book = b;
    intake_->openReaderWindow(ReaderRoute{book, 1, std::nullopt, SearchScope::all});
    QPointer<ReaderWindow> reader = readerWindows_->window(bookId);
    ASSERT_TRUE(reader);
    const QImage expected = QIcon(":/tomelet/app-icon/app.tomelet.svg").pixmap(48).toImage();
    ASSERT_FALSE(expected.isNull());
    for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(reader.data())}) {
        const QImage shown = window->windowIcon().pixmap(48).toImage();
        ASSERT_FALSE(shown.isNull()) << window->objectName().toStdString();
        // QImage's comparison counts a different pixel format as a difference, so both sides are
        // brought to ARGB32 and only the drawn pixels decide.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    }
    reader->close();
    settle([&] { return readerWindows_->openWindowCount() == 0; });
}

TEST_F(AppWindowsTest, ReaderMenusInEveryWindowAndOneShortcutsWindow) {
    auto bookId = api_.createBook("メニューの本", "menus.pdf");
    // Declared before the commands because their callback refers to it, so it is also destroyed
    // after them.
    KeyboardShortcutsWindow shortcuts;
    TomeletCommands commands([&](const std::string& id) {
        if (id == KeyboardShortcutsWindow::kIdentifier) shortcuts.show();
    });
    menuCommands_ = &commands;
    start(Auth::disabled);
    TomeletMainWindow main(*library_, *authentication_, router_, *intake_, {{}, {}, &commands});
    auto titles = [](QMainWindow& window) {
        QStringList shown;
        for (auto* action : window.menuBar()->actions()) shown << action->text();
        return shown;
    };
    const QStringList expected{"Tomelet", "編集", "表示", "読書", "ヘルプ"};
    EXPECT_EQ(titles(main), expected);
    ASSERT_TRUE(activate(main));
    ASSERT_TRUE(settle([&] { return !library_->isLoading.get() && hasBook(bookId); }));
    // The library in front: no reader item, but the shortcut list.
    EXPECT_FALSE(commands.action("notebook")->isEnabled());
    EXPECT_TRUE(commands.action("shortcut-list")->isEnabled());

    Book book;
    for (const auto& b : library_->books.get())
        if (b.id == bookId) book = b;
    intake_->openReaderWindow(ReaderRoute{book, 1, std::nullopt, SearchScope::all});
    QPointer<ReaderWindow> window = readerWindows_->window(bookId);
    ASSERT_TRUE(window && window->readerView());
    EXPECT_EQ(titles(*window), expected);
    ASSERT_TRUE(activate(*window));
    // The commands follow whichever window is active. Until the tracker names this reader, the
    // notebook command would still be disabled, as it was with the library in front.
    EXPECT_TRUE(settle([&] { return commands.tracker().reader() == window->readerView(); }));
    EXPECT_TRUE(commands.action("notebook")->isEnabled());

    // Opened twice: one window, 440 × 680, raised again.
    commands.action("shortcut-list")->trigger();
    QPointer<QWidget> list = shortcuts.window();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), QSize(440, 680));
    EXPECT_EQ(list->windowTitle(), "キーボードショートカット");
    commands.action("shortcut-list")->trigger();
    EXPECT_EQ(shortcuts.window(), list.data());
    int lists = 0;
    // Comparing pointers shows that the same window came back. Counting the visible top-level
    // widgets by name also rules out a second one that nobody holds a pointer to.
    for (auto* top : QApplication::topLevelWidgets())
        if (top->objectName() == "keyboard-shortcuts" && top->isVisible()) ++lists;
    EXPECT_EQ(lists, 1);
    list->close();
    testing::processQtEvents();
    EXPECT_TRUE(list.isNull());

    // The reader windows' menus use the local commands, so they are dropped while those still
    // exist.
    readerWindows_.reset();
    menuCommands_ = nullptr;
}

// With the library window closed, a reader window's "ウインドウ" menu (or
// Ctrl+Shift+L) brings it back, made again as the application makes it.
TEST_F(AppWindowsTest, AReaderWindowBringsTheClosedLibraryBack) {
    auto bookId = api_.createBook("窓の本", "window.pdf");
    TomeletCommands commands([](const std::string&) {});
    menuCommands_ = &commands;
    start(Auth::disabled);
    QPointer<TomeletMainWindow> main;
    int shown = 0;
    auto showLibrary = [&] {
        // Counts calls, not windows: a call with the library still open only shows and raises it,
        // while a null pointer after a close leads to a new one.
        ++shown;
        if (!main) {
            main = new TomeletMainWindow(*library_, *authentication_, router_, *intake_, {{}, {}, &commands});
            main->setAttribute(Qt::WA_DeleteOnClose);
        }
        main->show();
        main->raise();
    };
    // The manager from start() has no action for showing the library, so another takes its place.
    // That action is what adds the "ウインドウ" menu, which the reader windows of the other test lack.
    readerWindows_ = std::make_unique<ReaderWindowManager>(*library_, *authentication_, router_,
                                                           AppMenuActions{{}, {}, &commands, showLibrary});
    readerWindows_->setIntake(intake_.get());
    showLibrary();
    ASSERT_TRUE(settle([&] { return !library_->isLoading.get() && hasBook(bookId); }));
    Book book;
    for (const auto& b : library_->books.get())
        if (b.id == bookId) book = b;
    intake_->openReaderWindow(ReaderRoute{book, 1, std::nullopt, SearchScope::all});
    QPointer<ReaderWindow> window = readerWindows_->window(bookId);
    ASSERT_TRUE(window);
    main->close();
    testing::processQtEvents();
    ASSERT_TRUE(main.isNull());

    QStringList titles;
    for (auto* action : window->menuBar()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Tomelet", "編集", "表示", "読書", "ウインドウ", "ヘルプ"}));
    auto* library = window->findChild<QAction*>("app-show-library-action");
    ASSERT_TRUE(library);
    EXPECT_EQ(library->text(), "ライブラリ");
    EXPECT_EQ(library->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    // No other command of the window answers to the same keys.
    for (auto* title : window->menuBar()->actions()) {
        for (auto* other : title->menu()->actions()) {
            if (other != library) {
                // Qt triggers neither action when two enabled ones in a window share a key, so a
                // clash would leave Ctrl+Shift+L without effect.
                EXPECT_NE(other->shortcut(), library->shortcut()) << other->text().toStdString();
            }
        }
    }
    ASSERT_TRUE(activate(*window));
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    testing::processQtEvents();
    // The first call came from the test itself and this one from the key. The menu item then makes
    // three, with the library already open.
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->isVisible());
    library->trigger();
    EXPECT_EQ(shown, 3);
    // The window has no parent and is not closed here, so it is deleted by hand, before the
    // commands and stores it refers to.
    delete main.data();
    readerWindows_.reset();
    menuCommands_ = nullptr;
}

TEST_F(AppWindowsTest, CtrlWClosesAWindowAndCtrlQQuitsFromEveryWindow) {
    auto bookId = api_.createBook("閉じる本", "close.pdf");
    start(Auth::disabled);
    int quits = 0;
    TomeletMainWindow main(*library_, *authentication_, router_, *intake_, {{}, [&] { ++quits; }});
    ASSERT_TRUE(activate(main));
    ASSERT_TRUE(settle([&] { return !library_->isLoading.get() && hasBook(bookId); }));
    Book book;
    for (const auto& b : library_->books.get())
        if (b.id == bookId) book = b;
    intake_->openReaderWindow(ReaderRoute{book, 1, std::nullopt, SearchScope::all});
    QPointer<ReaderWindow> window = readerWindows_->window(bookId);
    ASSERT_TRUE(window);
    ASSERT_TRUE(activate(*window));
    // The item in the application's menu, with its key.
    auto* close = window->findChild<QAction*>("app-close-window-action");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->text(), "ウィンドウを閉じる");
    EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    QTest::keyClick(window.data(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(settle([&] { return window.isNull(); }));
    EXPECT_EQ(readerWindows_->openWindowCount(), 0u);

    // A window without the menu, as the Settings window: Ctrl+Q quits from a
    // field with the focus, Ctrl+W closes it.
    auto* settings = new QWidget;
    settings->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> settingsGuard = settings;
    auto* field = new QLineEdit(settings);
    ASSERT_TRUE(activate(*settings));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(settle([&] { return settingsGuard.isNull(); }));
    // And the main window's own key.
    ASSERT_TRUE(activate(main));
    QTest::keyClick(&main, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2);
    readerWindows_.reset();
}

TEST_F(AppWindowsTest, MissingBookShowsLoadingThenNotFound) {
    start(Auth::disabled);
    std::vector<std::string> seen;
    // The window is opened before the library has loaded, for an ID that no book has, so it must
    // first show progress and only then decide that the book is missing.
    auto* window = readerWindows_->open(ReaderWindowIdentity{"00000000-0000-4000-8000-000000000000"});
    auto record = library_->isLoading.changed.connect([&] { seen.push_back(shownText(window->currentContent())); });
    // Not loading is also true before the load begins. Two recorded changes, one into loading and
    // one out of it, show that the load has really run.
    ASSERT_TRUE(settle([&] { return library_->didBootstrap && !library_->isLoading.get() && seen.size() >= 2; }));
    EXPECT_EQ(seen.front(), "書籍を読み込み中…");
    EXPECT_EQ(shownText(window->currentContent()), "書籍が見つかりません");
    auto* missing = dynamic_cast<ContentUnavailableView*>(window->currentContent());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->description().toStdString(), "本棚を更新してから、もう一度リンクを開いてください。");
}

} // namespace
} // namespace tomelet
