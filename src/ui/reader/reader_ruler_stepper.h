// The reading ruler's stepper at the trailing edge of the reading area: a
// capsule with "previous line" and "next line", shown only while the ruler
// is on, nothing is read aloud, the book is open and the window's controls
// show (the widget hides itself otherwise). A step past the lines on screen
// turns the page; that is the store's.
#pragma once

#include "platform/core/signal.h"

#include <QWidget>

class QToolButton;

namespace tomelet {

class NativeReaderStore;
class ReaderFloatingCapsule;

class ReaderRulerStepper : public QWidget {
public:
    explicit ReaderRulerStepper(NativeReaderStore& store, QWidget* parent = nullptr);
    ~ReaderRulerStepper() override;

    // Whether the stepper is meant to show now (it is hidden otherwise).
    bool isWanted() const { return wanted_; }
    // Shows only while wanted, whoever asks (the reading area shows its overlays).
    void setVisible(bool visible) override;

private:
    void refresh();

    NativeReaderStore& store_;
    ReaderFloatingCapsule* capsule_;
    QToolButton* previous_;
    QToolButton* next_;
    bool wanted_ = false;
    Connection rulerConnection_;
    Connection stateConnection_;
    Connection documentConnection_;
    Connection chromeConnection_;
};

} // namespace tomelet
