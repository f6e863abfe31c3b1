// Puts a reader window's annotation pieces into its view: the bookmark and
// notebook buttons as the toolbar's first entry after reading mode, the
// notebook in the inspector while its panel is open, and the annotation
// layer over the reading area once the page view exists. The view knows
// nothing of annotations; whoever makes a reader window mounts them here.
// Main actor only.
#pragma once

#include "ui/annotations/reader_annotation_commands.h"
#include "ui/annotations/reader_annotation_layer.h"
#include "ui/annotations/reader_notebook_view.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;

namespace tomelet {

class ReaderView;

struct ReaderWindowAnnotationServices {
    ReaderAnnotationLayerServices layer{};
    ReaderNotebookServices notebook{};
};

class ReaderWindowAnnotations : public QObject {
public:
    // The toolbar entry the bookmark and notebook buttons take.
    static constexpr int kToolbarEntry = 1;

    // Mounts the pieces into `view`; the result lives as long as the view.
    // Tasks run on the view's main actor unless the services name others.
    static ReaderWindowAnnotations* mount(ReaderView& view, ReaderWindowAnnotationServices services = {});

    // The one pair of commands the buttons, menus and keys of the window share.
    ReaderAnnotationCommands& commands() const { return *commands_; }
    QAction* bookmarkAction() const { return bookmarkAction_; }
    QAction* notebookAction() const { return notebookAction_; }
    // Null until the page view exists.
    ReaderAnnotationLayer* layer() const { return layer_; }

private:
    ReaderWindowAnnotations(ReaderView& view, ReaderWindowAnnotationServices services);

    std::shared_ptr<NativeReaderStore> store_;
    ReaderWindowAnnotationServices services_;
    std::unique_ptr<ReaderAnnotationCommands> commands_;
    QAction* bookmarkAction_ = nullptr;
    QAction* notebookAction_ = nullptr;
    QPointer<ReaderAnnotationLayer> layer_;
};

} // namespace tomelet
