// The display items of the View menu, for the reader in front: the page
// layouts and fits as checkable submenus, reading mode, the display settings
// and the page grid. Every item is disabled while no reader is in front and
// acts on the front reader's store when chosen. The actions are shared by
// every window's menu bar.
#pragma once

#include "reader/reader_display_mode.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <vector>

class QAction;
class QMenu;

namespace tomelet {

class ActiveReaderTracker;
class NativeReaderStore;

class ReaderDisplayCommands : public QObject {
public:
    explicit ReaderDisplayCommands(ActiveReaderTracker& tracker, QObject* parent = nullptr);

    // Appends a separator, the two submenus and the three items to `viewMenu`.
    void install(QMenu& viewMenu);
    // Brings titles, checks and enabled states up to the front reader.
    void refresh();

    QAction* layoutAction(ReaderDisplayMode mode) const { return layouts_.at(mode); }
    QAction* fitAction(ReaderFitMode fit) const { return fits_.at(fit); }
    QAction* readingModeAction() const { return readingMode_; }
    QAction* displaySettingsAction() const { return displaySettings_; }
    QAction* pageGridAction() const { return pageGrid_; }
    // The submenus of every installed menu bar.
    std::vector<QMenu*> submenus() const;

private:
    NativeReaderStore* frontStore() const;

    ActiveReaderTracker& tracker_;
    std::map<ReaderDisplayMode, QAction*> layouts_;
    std::map<ReaderFitMode, QAction*> fits_;
    QAction* readingMode_ = nullptr;
    QAction* displaySettings_ = nullptr;
    QAction* pageGrid_ = nullptr;
    std::vector<QPointer<QMenu>> submenus_;
};

} // namespace tomelet
