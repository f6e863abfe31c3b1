/*
 * Builds a fixed header over a scrolling column of sections, then keeps the controls in step with
 * the reader's state. A click on a layout or fit writes to the store, whose change signals lead
 * back to refresh(); the page colour check box takes the same round trip through the settings and
 * refreshKeepColors(). The theme, ruler and read-aloud sections are separate widgets that are
 * handed the store or the settings. Every control must exist before the signals are connected and
 * the first refresh runs, as the constructor's order ensures.
 */
#include "ui/reader/reader_display_settings_panel.h"

#include "platform/core/localization.h"
#include "reader/native_reader_store.h"
#include "reader/reader_display_settings_options.h"
#include "reader/reader_theme.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/accessible_heading.h"
#include "ui/reader/reader_floating_capsule.h"
#include "ui/reader/reader_form_section.h"
#include "ui/reader/reader_ruler_settings_section.h"
#include "ui/reader/reader_setting_write.h"
#include "ui/reader/reader_settings_option.h"
#include "ui/reader/reader_speech_settings_section.h"
#include "ui/reader/reader_theme_picker.h"
#include "ui/reader/reader_theme_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString text(const char* japanese) { return QString::fromStdString(localized(japanese)); }

} // namespace

ReaderDisplaySettingsPanel::ReaderDisplaySettingsPanel(NativeReaderStore& store, bool isRightToLeft,
                                                       Appearance& appearance, MainActor& actor,
                                                       const ReaderDisplaySettingsShortcuts& shortcuts,
                                                       QWidget* parent)
    : QWidget(parent),
      store_(store),
      isRightToLeft_(isRightToLeft),
      settings_(store.displayPreferenceStore()->defaults()) {
    setObjectName(QStringLiteral("reader-display-settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header stays above the scrolling form.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 10, 8, 4);
    auto* title = new QLabel(text("表示設定"), this);
    QFont headline = title->font();
    headline.setWeight(QFont::Bold);
    title->setFont(headline);
    title->setAccessibleName(title->text());
    title->setObjectName(QStringLiteral("reader-display-settings-title"));
    setAccessibleHeading(title);
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch();
    closeButton_ = makeReaderIconButton(QStringLiteral("xmark.circle.fill"), text("表示設定を閉じる"), {},
                                        QStringLiteral("reader-display-settings-close"), this);
    closeButton_->setIconSize(QSize(18, 18));
    connect(closeButton_, &QToolButton::clicked, this, [this] { close(); });
    header->addWidget(closeButton_);
    column->addLayout(header);

    // The form is resized to the viewport's width and horizontal scrolling is off, so content that
    // doesn't fit can be reached by vertical scrolling alone.
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(scroll_);
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(12, 8, 12, 16);
    sections->setSpacing(18);

    // Page layout.
    layoutSection_ = new ReaderFormSection(text("ページの並べ方"), form);
    // Options are appended in the order of kAllReaderDisplayModes, and layoutOption() later uses
    // the enum value as the index. The list must therefore run in enum order from zero, without
    // gaps. The fits below follow the same rule.
    for (auto layout : kAllReaderDisplayModes) {
        auto* option = new ReaderSettingsOption([this, layout] { store_.selectDisplayMode(layout); },
                                                layoutSection_->card());
        layoutSection_->rows()->addWidget(option);
        layoutOptions_.push_back(option);
    }
    sections->addWidget(layoutSection_);

    // Display size.
    fitSection_ = new ReaderFormSection(text("表示サイズ"), form);
    for (auto fit : kAllReaderFitModes) {
        auto* option = new ReaderSettingsOption([this, fit] { store_.selectFitMode(fit); }, fitSection_->card());
        fitSection_->rows()->addWidget(option);
        fitOptions_.push_back(option);
    }
    // The footer gets its text in refresh(), from the store's custom zoom; the name is set once
    // here.
    fitSection_->footer()->setObjectName(QStringLiteral("reader-custom-zoom"));
    sections->addWidget(fitSection_);

    // Theme.
    auto* themeSection = new ReaderFormSection(text("テーマ"), form);
    themePicker_ = new ReaderThemePicker(settings_, appearance, themeSection->card());
    themeSection->rows()->addWidget(themePicker_);
    auto* keepColumn = new QVBoxLayout;
    keepColumn->setSpacing(4);
    keepPageColors_ = new QCheckBox(text("ダークでも紙面は反転しない"), themeSection->card());
    outlineCheckBoxIndicator(keepPageColors_);
    setAccessibility(keepPageColors_, QStringLiteral("reader-keep-page-colors"), keepPageColors_->text());
    // Uses clicked rather than toggled because refreshKeepColors() calls setChecked(), which emits
    // toggled; a programmatic update thus writes nothing back. Reading the setting again after the
    // write makes the box show the stored value.
    connect(keepPageColors_, &QCheckBox::clicked, this, [this](bool on) {
        writeReaderSetting(*settings_, std::string(kReaderKeepsPageColorsInDarkKey), on);
        refreshKeepColors();
    });
    keepColumn->addWidget(keepPageColors_);
    keepColumn->addWidget(makeReaderFootnote(
        text("写真の多いスキャン本で、写真の明暗が逆に見えるときに使います。紙面は原本の色のまま描き、"
             "まわりだけをダークにします。"),
        themeSection->card()));
    themeSection->rows()->addLayout(keepColumn);
    themeSection->setFooter(text("テーマはすべての本に使います。ダークでは紙面を黒地に明るい文字にします。"
                                 "写真の範囲が分かる本では、写真や図は元の色のまま見せます。"));
    sections->addWidget(themeSection);

    // The reading aids.
    rulerSection_ = new ReaderRulerSettingsSection(store_, shortcuts.rulerNextLine, shortcuts.rulerPreviousLine, form);
    sections->addWidget(rulerSection_);
    speechSection_ = new ReaderSpeechSettingsSection(store_, settings_, actor, form);
    sections->addWidget(speechSection_);

    // Actions.
    auto* actions = new ReaderFormSection(text("操作"), form);
    auto* readingMode = new ReaderSymbolButton(actions->card());
    readingMode->setSymbol(QStringLiteral("book"));
    // The shortcut text replaces %@ once, at construction, so a different key needs a new panel to
    // appear in the label.
    readingMode->setText(
        QString::fromStdString(localizedFormat("読書モードにする（%@）", {shortcuts.readingMode.toStdString()})));
    readingMode->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    readingMode->setAutoRaise(true);
    readingMode->setMinimumHeight(28);
    readingModeButton_ = readingMode;
    setAccessibility(readingModeButton_, QStringLiteral("reader-hide-chrome"), readingModeButton_->text(),
                     text("紙面の中央をクリックするか、escキーで戻ります"));
    connect(readingModeButton_, &QToolButton::clicked, this, [this] { enterReadingMode(); });
    actions->rows()->addWidget(readingModeButton_, 0, Qt::AlignLeft);
    actions->setFooter(text("ページの並べ方と表示サイズは、この本ごとに覚えます。"));
    sections->addWidget(actions);
    sections->addStretch();

    scroll_->setWidget(form);
    column->addWidget(scroll_, 1);

    // The braced list holds pointers of one signal type, which is what lets a single loop connect
    // them. refresh() redraws all the options whichever signal fires, since a layout option
    // depends on the canvas width as well as on the mode.
    for (auto* signal : {&store_.displayMode.changed, &store_.preferredDisplayMode.changed, &store_.fitMode.changed,
                         &store_.canvasWidth.changed})
        connections_.push_back(signal->connect([this] { refresh(); }));
    connections_.push_back(store_.customZoomScale.changed.connect([this] { refresh(); }));
    // Catches writes to this key made outside the panel's own check box too.
    connections_.push_back(observeReaderSetting(*settings_, std::string(kReaderKeepsPageColorsInDarkKey), this,
                                                [this] { refreshKeepColors(); }));
    // The connections report later changes only, so the first state is drawn by hand; until then
    // the options have no model.
    refresh();
    refreshKeepColors();
}

// The slots capture `this` and the store can outlive the panel, so the connections are cut before
// the members they use are destroyed.
ReaderDisplaySettingsPanel::~ReaderDisplaySettingsPanel() {
    for (auto& connection : connections_) connection.disconnect();
}

// Indexes by the enum's numeric value without a bounds check: the mode with value 1 returns the
// second option added by the constructor.
ReaderSettingsOption* ReaderDisplaySettingsPanel::layoutOption(ReaderDisplayMode layout) const {
    return layoutOptions_[std::size_t(layout)];
}

ReaderSettingsOption* ReaderDisplaySettingsPanel::fitOption(ReaderFitMode fit) const {
    return fitOptions_[std::size_t(fit)];
}

// Changes the store alone; taking the widget out of the inspector is up to the host that follows
// that state.
void ReaderDisplaySettingsPanel::close() { store_.setShowingDisplaySettings(false); }

void ReaderDisplaySettingsPanel::enterReadingMode() {
    // The host may delete the panel as the inspector closes; the store stays.
    auto& store = store_;
    store.setShowingDisplaySettings(false);
    // Goes through the local reference to the store itself, so no member of the panel is touched
    // after the call that may have removed it.
    store.chromeHidden.set(true);
}

// Recomputes every option from the store instead of tracking what changed, so it can run at any
// time and repeatedly. An empty footer result is passed on as nullopt, which replaces text left
// from an earlier state, such as a custom zoom that has since ended.
void ReaderDisplaySettingsPanel::refresh() {
    for (auto layout : kAllReaderDisplayModes)
        layoutOption(layout)->setModel(
            readerLayoutOption(layout, store_.displayMode.get(), store_.canvasWidth.get(), isRightToLeft_));
    const auto layoutFooter = readerLayoutFooter(store_.isDisplayModeFallback());
    layoutSection_->setFooter(layoutFooter ? std::optional(QString::fromStdString(*layoutFooter)) : std::nullopt);
    for (auto fit : kAllReaderFitModes)
        fitOption(fit)->setModel(readerFitOption(fit, store_.fitMode.get(), store_.customZoomScale.get()));
    const auto zoomFooter = readerCustomZoomFooter(store_.customZoomScale.get());
    fitSection_->setFooter(zoomFooter ? std::optional(QString::fromStdString(*zoomFooter)) : std::nullopt);
}

// A setting that was never stored reads as empty and falls back to the default constant.
void ReaderDisplaySettingsPanel::refreshKeepColors() {
    keepPageColors_->setChecked(settings_->boolean(std::string(kReaderKeepsPageColorsInDarkKey))
                                    .value_or(kReaderKeepsPageColorsInDarkDefault));
}

} // namespace tomelet
