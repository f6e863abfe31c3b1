/*
 * Builds a settings section as one column of header label, painted card and footnote, and makes
 * the muted footnote labels that callers can also use alone. Callers fill the section through the
 * layout that lies on the card; setFooter later swaps the text under it. The card reads its
 * colours while painting, but a footnote stores its colour in its own palette and so recolours
 * itself when the palette changes.
 */
#include "ui/reader/reader_form_section.h"

#include "reader/reader_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tomelet {

namespace {

// The card behind a section's rows.
class FormCard final : public QWidget {
public:
    explicit FormCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Inset by half the pen's width, so the outer half of the line isn't cut off at the
        // widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, palette().color(QPalette::Base));
        QColor separator = palette().color(QPalette::WindowText);
        separator.setAlphaF(0.12);
        painter.setPen(QPen(separator, 1));
        painter.drawPath(path);
    }
};

QColor muted(const QWidget* widget) {
    // The reader's muted text: darker grey on light, lighter grey on dark.
    const bool dark = widget->palette().color(QPalette::Window).lightnessF() < 0.5;
    const auto rgba = readerMutedTextColor(dark);
    return QColor::fromRgbF(float(rgba.red), float(rgba.green), float(rgba.blue), float(rgba.alpha));
}

} // namespace

namespace {

// Muted text that follows the window between light and dark.
class FootnoteLabel final : public QLabel {
public:
    explicit FootnoteLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { recolour(); }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) recolour();
    }

private:
    void recolour() {
        // Light or dark is judged by the parent's window colour; a label without a parent uses its
        // own.
        const QColor wanted = muted(parentWidget() ? parentWidget() : this);
        // setPalette sends another PaletteChange, which comes back here; stopping at an equal
        // colour ends that loop.
        if (palette().color(QPalette::WindowText) == wanted) return;
        QPalette own = palette();
        own.setColor(QPalette::WindowText, wanted);
        setPalette(own);
    }
};

} // namespace

QLabel* makeReaderFootnote(const QString& text, QWidget* parent) {
    auto* label = new FootnoteLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont footnote = label->font();
    // A 12-point font becomes 10.2 points.
    footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
    label->setFont(footnote);
    return label;
}

ReaderFormSection::ReaderFormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    header_ = new QLabel(header, this);
    QFont small = header_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    small.setWeight(QFont::DemiBold);
    header_->setFont(small);
    header_->setContentsMargins(10, 0, 10, 0);
    // A hidden label takes no room in the column, so the card moves to the top.
    header_->setVisible(!header.isEmpty());
    column->addWidget(header_);
    card_ = new FormCard(this);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(10, 6, 10, 6);
    rows_->setSpacing(6);
    column->addWidget(card_);
    footer_ = makeReaderFootnote({}, this);
    footer_->setContentsMargins(10, 0, 10, 0);
    footer_->hide();
    column->addWidget(footer_);
}

void ReaderFormSection::setFooter(const std::optional<QString>& footer) {
    footer_->setText(footer.value_or(QString()));
    // Presence decides, not length: an empty string still shows a footer line.
    footer_->setVisible(footer.has_value());
}

} // namespace tomelet
