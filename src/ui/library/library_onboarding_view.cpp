/*
 * Builds the whole card once in its constructor from a store and a copy of the sample, and paints
 * its rounded ground itself. File-local helpers make the labels and the numbered rows, and the
 * layouts pass ownership of everything to the card. Afterwards only the two buttons act: one sets
 * a flag in the store, the other looks the sample up among the store's books and hands a route to
 * the reader's open action. Texts and the endpoint line are not refreshed later, so the store must
 * outlive the card, but a changed address needs a new one.
 */
#include "ui/library/library_onboarding_view.h"

#include "library/library_onboarding.h"
#include "model/platform_texts.h"
#include "platform/core/localization.h"
#include "ui/library/library_palette.h"
#include "ui/qt/accessibility.h"
#include "ui/reader/reader_open_action.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString say(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// Plain text is forced because a label otherwise guesses the format, and a book title that looks
// like markup would be rendered as such. The colour is copied into the label when it is made.
QLabel* label(const QString& content, LibraryTextStyle style, bool bold, bool secondary) {
    auto* out = new QLabel(content);
    out->setTextFormat(Qt::PlainText);
    out->setFont(libraryFont(style, bold));
    out->setWordWrap(true);
    if (secondary) setTextColour(out, libraryPalette::secondaryText());
    return out;
}

// The number in a faint circle.
class StepBadge final : public QLabel {
public:
    explicit StepBadge(int number) : QLabel(QString::number(number)) {
        setFixedSize(20, 20);
        setAlignment(Qt::AlignCenter);
        setFont(libraryFont(LibraryTextStyle::caption, true));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is chosen on every paint, so the circle follows the appearance at the next
        // repaint. At an alpha of 0.12 it stays faint on either ground.
        QColor fill = libraryIsDark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
        fill.setAlphaF(0.12f);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()));
        // Ends before the base class paints, since a widget can have only one active painter at a
        // time. The number is drawn afterwards and so lies on top of the circle.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// `extra` goes beneath the detail text and becomes a child of the row, so the caller must not
// delete it. The row's object name carries the number, as in "onboarding-step-3".
QWidget* stepRow(int number, std::string_view title, std::string_view detail, QLabel* extra = nullptr) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("onboarding-step-%1").arg(number));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new StepBadge(number), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(label(say(title), LibraryTextStyle::callout, true, false));
    auto* details = new QVBoxLayout;
    details->setSpacing(4);
    details->addWidget(label(say(detail), LibraryTextStyle::caption, false, true));
    if (extra) details->addWidget(extra);
    lines->addLayout(details);
    layout->addLayout(lines, 1);
    return row;
}

} // namespace

// `message_` stays null until its text has been put together below. `endpoint_` has no parent
// until the third step takes it in, so it has to be fully made before the rows are built.
LibraryOnboardingView::LibraryOnboardingView(LibraryStore& store, const LibrarySample& sample, QWidget* parent)
    : QWidget(parent), store_(store), sample_(sample), message_(nullptr), endpoint_(new QLabel),
      open_(new QPushButton(say("見本を開く"))), dismiss_(new QToolButton) {
    setAccessibility(this, QStringLiteral("library-onboarding"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(label(say("Tomeletを試してみましょう"), LibraryTextStyle::title3, true, false));
    // The sample's title goes in as it is, never through a format.
    const auto sentence = localized("見本の本『%@』を本棚に入れました。次の順に試すと、主な機能をひと通り確かめられます。");
    const auto at = sentence.find("%@");
    // Cuts the sentence around the placeholder and skips its two characters: in "A %@ b" it is
    // found at 2, so the parts are "A " and " b". Percent signs in a title stay as they are, and a
    // translation without the placeholder is shown whole, without the title.
    const std::string text = at == std::string::npos
                                 ? sentence
                                 : sentence.substr(0, at) + sample_.title + sentence.substr(at + 2);
    message_ = label(QString::fromStdString(text), LibraryTextStyle::callout, false, true);
    message_->setObjectName(QStringLiteral("onboarding-message"));
    titles->addWidget(message_);
    header->addLayout(titles, 1);
    setAccessibility(dismiss_, QStringLiteral("dismiss-onboarding"), say("案内を閉じる"));
    dismiss_->setAutoRaise(true);
    dismiss_->setIcon(librarySymbol("xmark.circle.fill", libraryPalette::secondaryText()));
    dismiss_->setIconSize(QSize(18, 18));
    header->addWidget(dismiss_, 0, Qt::AlignTop);
    column->addLayout(header);

    endpoint_->setObjectName(QStringLiteral("onboarding-mcp-endpoint"));
    endpoint_->setTextFormat(Qt::PlainText);
    endpoint_->setText(QString::fromStdString(remoteMCPEndpoint(store_.api.baseURL())));
    QFont mono = libraryFont(LibraryTextStyle::caption);
    mono.setFamily(QStringLiteral("monospace"));
    // Where no family of that name exists, the hint still steers the font matching to a
    // fixed-pitch face. The size stays that of the caption style.
    mono.setStyleHint(QFont::Monospace);
    endpoint_->setFont(mono);
    setTextColour(endpoint_, libraryPalette::secondaryText());
    // The address is there to be copied, so it can be selected with the mouse or the keyboard.
    endpoint_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(10);
    steps->addWidget(stepRow(1, "見本を開く", "表紙を開いてReaderを試します。"));
    steps->addWidget(stepRow(2, "本の中を検索する", "Readerの検索で語句を探したり、目次や図表を見たりできます。"));
    steps->addWidget(stepRow(3, "AIに接続する",
                             "Remote MCPのURLをAIクライアントへ登録すると、AIがこの本を参照できます。", endpoint_));
    steps->addWidget(stepRow(4, "自分のPDFを入れる", platformTexts::onboardingImportStep));
    column->addLayout(steps);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    setAccessibility(open_, QStringLiteral("open-sample-book"), say("見本を開く"));
    // In the button's own text colour: the default button is not drawn in the accent colour here.
    open_->setIcon(librarySymbol("book.pages", open_->palette().color(QPalette::ButtonText)));
    open_->setDefault(true);
    actions->addWidget(open_);
    actions->addStretch(1);
    column->addLayout(actions);

    // Sets only the store's flag; the card does not hide itself.
    connect(dismiss_, &QToolButton::clicked, this, [this] { store_.onboardingDismissed = true; });
    connect(open_, &QPushButton::clicked, this, [this] {
        // The shelf may have changed since the card was made: the book is
        // looked up now, and nothing happens when it's gone.
        const auto book = onboardingSampleBook(sample_, *store_.books);
        if (!book) return;
        // Neither a page nor a search phrase is given, so the route names just the book. The open
        // action is looked up from this widget at the click.
        readerOpenAction(this)(ReaderRoute{*book, std::nullopt, std::nullopt, SearchScope::all});
    });
}

void LibraryOnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor material = palette().color(QPalette::Window).lighter(libraryIsDark() ? 130 : 103);
    painter.setPen(QPen(libraryPalette::tint(0.1), 1));
    painter.setBrush(material);
    // The half-pixel inset keeps the one-pixel outline inside the widget: at a width of 100 the
    // path runs from 0.5 to 99.5 and the stroke covers 0 to 100. Without it the outer half of the
    // line would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace tomelet
