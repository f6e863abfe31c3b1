/*
 * Puts two arrow buttons in a narrow capsule that move the reading ruler a line back or forward
 * through the store. Whether it shows is recomputed by refresh() from the ruler, the speech state,
 * the document and the hidden chrome, whenever one of them changes. The result is kept in wanted_,
 * which also limits what callers of setVisible() can do.
 */
#include "ui/reader/reader_ruler_stepper.h"

#include "platform/core/localization.h"
#include "reader/native_reader_store.h"
#include "reader/reader_speech_bar_content.h"
#include "ui/qt/accessibility.h"
#include "ui/reader/reader_floating_capsule.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString text(const char* japanese) { return QString::fromStdString(localized(japanese)); }

} // namespace

ReaderRulerStepper::ReaderRulerStepper(NativeReaderStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QHBoxLayout(this);
    // The reading area keeps the 12 points from its trailing edge.
    outer->setContentsMargins(0, 0, 0, 0);
    capsule_ = new ReaderFloatingCapsule(this);
    setAccessibility(capsule_, QStringLiteral("reader-ruler-stepper"), text("リーディングルーラー"));
    auto* column = new QVBoxLayout(capsule_);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(0);
    const auto hint = text("行の端を越えると、ページをめくります");
    previous_ = makeReaderIconButton(QStringLiteral("chevron.up"), text("ルーラーを前の行へ"), hint,
                                     QStringLiteral("reader-ruler-previous"), capsule_);
    next_ = makeReaderIconButton(QStringLiteral("chevron.down"), text("ルーラーを次の行へ"), hint,
                                 QStringLiteral("reader-ruler-next"), capsule_);
    auto* divider = new QFrame(capsule_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedWidth(24);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    QColor line = dividerPalette.color(QPalette::WindowText);
    // A plain frame line is drawn in the WindowText colour, so fading that colour in the divider's
    // own palette fades the line alone.
    line.setAlphaF(0.2);
    dividerPalette.setColor(QPalette::WindowText, line);
    divider->setPalette(dividerPalette);
    column->addWidget(previous_, 0, Qt::AlignHCenter);
    column->addWidget(divider, 0, Qt::AlignHCenter);
    column->addWidget(next_, 0, Qt::AlignHCenter);
    // The centred divider of 24 leaves 4 on either side.
    capsule_->setFixedWidth(32);
    outer->addWidget(capsule_);

    // Passes only a direction; what happens at the edge of a page is left to the store.
    connect(previous_, &QToolButton::clicked, this, [this] { store_.moveRuler(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { store_.moveRuler(1); });

    rulerConnection_ = store_.ruler.changed.connect([this] { refresh(); });
    stateConnection_ = store_.speech().state.changed.connect([this] { refresh(); });
    documentConnection_ = store_.document.changed.connect([this] { refresh(); });
    chromeConnection_ = store_.chromeHidden.changed.connect([this] { refresh(); });
    refresh();
}

ReaderRulerStepper::~ReaderRulerStepper() = default;

// show() also arrives here, so a parent showing its overlays cannot bring up a stepper that is not
// wanted; hiding always works.
void ReaderRulerStepper::setVisible(bool visible) { QWidget::setVisible(visible && wanted_); }

void ReaderRulerStepper::refresh() {
    // Stored before setVisible() is called, since that reads wanted_.
    wanted_ = readerRulerStepperVisible(store_.ruler.get().isEnabled, store_.speech().state.get(),
                                        store_.document.get() != nullptr, store_.chromeHidden.get());
    // Without a parent, showing the widget would open it as a window of its own. wanted_ is still
    // up to date for a later show().
    if (parentWidget()) setVisible(wanted_);
}

} // namespace tomelet
