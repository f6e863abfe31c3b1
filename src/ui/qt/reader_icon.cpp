/*
 * Turns a symbol name into an icon, either from the desktop's icon theme or from an SVG drawing
 * compiled into the library. The table decides which names are known; an unknown one gives a null
 * icon. Without a colour the theme is tried first and the drawing is the fallback, while a caller
 * that passes a tint or a palette role gets the drawing, since only that can be recoloured. Two
 * icon engines paint the drawing: one holds a fixed colour, the other looks its colour up at each
 * paint and then delegates to the first.
 */
#include "ui/qt/reader_icon.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QWidget>

#include <array>

namespace tomelet {

namespace {

struct IconEntry {
    const char* symbol;
    // Empty when the symbol has no theme name, but not null: readerIcon reads its first character.
    const char* freedesktop;
};

// One line per symbol. Each has a drawing resources/icons/<symbol>.svg,
// drawn in "currentColor" so it can take any tint.
constexpr std::array kIcons{
    IconEntry{"arrow.clockwise", "view-refresh"},
    IconEntry{"arrow.right.circle", "go-next"},
    IconEntry{"arrow.triangle.2.circlepath", "view-refresh"},
    IconEntry{"bookmark", "bookmark-new"},
    IconEntry{"bookmark.fill", "bookmarks"},
    IconEntry{"character.book.closed", "accessories-dictionary"},
    IconEntry{"checkmark.circle.fill", "emblem-ok"},
    IconEntry{"checkmark.icloud", "emblem-default"},
    IconEntry{"doc.on.doc", "edit-copy"},
    IconEntry{"exclamationmark.triangle", "dialog-warning"},
    IconEntry{"highlighter", "format-text-highlight"},
    IconEntry{"icloud.and.arrow.up", "network-transmit"},
    IconEntry{"icloud.slash", "network-offline"},
    IconEntry{"line.3.horizontal.decrease.circle", "view-filter"},
    IconEntry{"magnifyingglass.circle", "system-search"},
    IconEntry{"note.text", "accessories-text-editor"},
    IconEntry{"person.crop.circle.badge.questionmark", "avatar-default"},
    IconEntry{"sparkles", ""},
    IconEntry{"square.and.arrow.up", "document-send"},
    IconEntry{"square.and.pencil", "document-edit"},
    IconEntry{"text.bubble", ""},
    IconEntry{"translate", ""},
    IconEntry{"trash", "edit-delete"},
    // The reader window's page turns and reading mode.
    IconEntry{"chevron.left", "go-previous"},
    IconEntry{"chevron.right", "go-next"},
    IconEntry{"book", "accessories-dictionary"},
    // The library window.
    IconEntry{"book.closed.fill", "x-office-document"},
    IconEntry{"books.vertical", "accessories-dictionary"},
    IconEntry{"books.vertical.fill", "accessories-dictionary"},
    IconEntry{"wifi.slash", "network-offline"},
    IconEntry{"square.stack", "view-paged"},
    IconEntry{"icloud", "weather-overcast"},
    IconEntry{"exclamationmark.icloud", "network-error"},
    IconEntry{"gearshape.2", "emblem-system"},
    IconEntry{"arrow.up.right.square", "document-open"},
    IconEntry{"arrow.down.doc", "document-import"},
    IconEntry{"ellipsis.circle", "open-menu"},
    IconEntry{"book.badge.plus", "list-add"},
    // Display settings, read-aloud and the reading ruler.
    IconEntry{"xmark.circle.fill", "window-close"},
    // In-book search and the page grid (the search icon and the way back are listed below).
    IconEntry{"list.bullet", "view-list-details"},
    IconEntry{"square.grid.3x3", "view-grid"},
    IconEntry{"checkmark", "object-select"},
    IconEntry{"rectangle.portrait", "view-paged"},
    IconEntry{"book.pages", "view-dual"},
    IconEntry{"rectangle.split.1x2", "view-continuous"},
    IconEntry{"arrow.left.and.right", "zoom-fit-width"},
    IconEntry{"rectangle.portrait.arrowtriangle.2.outward", "zoom-fit-best"},
    IconEntry{"1.magnifyingglass", "zoom-original"},
    IconEntry{"pause.circle", "media-playback-pause"},
    IconEntry{"speaker.wave.2", "audio-volume-high"},
    IconEntry{"backward.fill", "media-skip-backward"},
    IconEntry{"forward.fill", "media-skip-forward"},
    IconEntry{"play.fill", "media-playback-start"},
    IconEntry{"pause.fill", "media-playback-pause"},
    IconEntry{"stop.fill", "media-playback-stop"},
    IconEntry{"speaker.slash", "audio-volume-muted"},
    IconEntry{"xmark", "window-close"},
    IconEntry{"chevron.up", "go-up"},
    IconEntry{"chevron.down", "go-down"},
    // Going back and forward over the reader's jumps.
    IconEntry{"arrow.uturn.backward", "edit-undo"},
    IconEntry{"arrow.uturn.forward", "edit-redo"},
    IconEntry{"chevron.backward", "go-previous"},
    IconEntry{"chevron.forward", "go-next"},
    // The reader toolbar's search, contents, figures, structure, display settings and metadata.
    IconEntry{"magnifyingglass", "edit-find"},
    IconEntry{"list.bullet.indent", "format-indent-more"},
    IconEntry{"rectangle.grid.2x2", "view-grid"},
    IconEntry{"square.3.layers.3d", "view-list-details"},
    IconEntry{"textformat.size", "preferences-desktop-font"},
    IconEntry{"info.circle", "help-about"},
    // The library window's toolbar, queue panel and menus.
    IconEntry{"plus", ""},
    IconEntry{"tray", ""},
    IconEntry{"tray.full", ""},
    IconEntry{"tray.and.arrow.down.fill", ""},
    IconEntry{"square.grid.2x2", ""},
    IconEntry{"person.crop.circle", ""},
    IconEntry{"clock", ""},
    IconEntry{"gearshape.2.fill", ""},
    IconEntry{"xmark.circle", ""},
    IconEntry{"exclamationmark.triangle.fill", ""},
    IconEntry{"xmark.octagon.fill", ""},
    IconEntry{"book.closed", ""},
    IconEntry{"checkmark.circle", ""},
    IconEntry{"internaldrive", ""},
    IconEntry{"rectangle.stack", ""},
    IconEntry{"arrow.uturn.backward.circle", ""},
    IconEntry{"icloud.and.arrow.down", ""},
    IconEntry{"arrow.down.circle", ""},
    IconEntry{"externaldrive.badge.minus", ""},
    IconEntry{"square.stack.badge.minus", ""},
};

// Matches the whole name, case included. The result points into the constant table, so it stays
// valid for the whole run; null means an unknown symbol.
const IconEntry* entry(const QString& name) {
    for (const auto& icon : kIcons) {
        if (name == QLatin1String(icon.symbol)) return &icon;
    }
    return nullptr;
}

// The drawings are compiled into this library (resources/icons/*.svg).
QByteArray drawing(const QString& name) {
    // A drawing that can't be opened comes back as an empty array, which the callers treat as
    // having no icon.
    QFile file(QStringLiteral(":/tomelet/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// What `engine` paints, on a transparent pixmap of `size`.
QPixmap paintedPixmap(QIconEngine& engine, const QSize& size, QIcon::Mode mode, QIcon::State state) {
    QPixmap pixmap(size);
    // A new pixmap's contents are undefined, so it is cleared before the engine paints; the parts
    // the drawing leaves out stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    engine.paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
}

// Renders the drawing at whatever size and device ratio the icon is asked for.
class TintedSvgEngine final : public QIconEngine {
public:
    TintedSvgEngine(QByteArray svg, QColor tint) : svg_(std::move(svg)), tint_(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor colour = tint_;
        // Dims by scaling the tint's own alpha: an opaque tint drops to 0.4, one at 0.5 to 0.2.
        if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.4);
        // Works on a copy, so the stored drawing keeps its placeholder for the next paint, which
        // may come with another mode.
        QByteArray svg = svg_;
        // HexRgb writes #rrggbb without the alpha; that goes into the painter's opacity below.
        svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        painter->save();
        // Multiplied into the opacity the painter already has, so an icon drawn inside a faded
        // item fades along with it. The save and restore around it keep the change from reaching
        // whatever is painted next.
        painter->setOpacity(painter->opacity() * colour.alphaF());
        renderer.render(painter, rect);
        painter->restore();
    }

    // Goes through paint(), so a pixmap and a direct paint get the same tint and dimming.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return paintedPixmap(*this, size, mode, state);
    }

    // Gives a copied icon an engine of its own when QIcon has to detach it; the drawing's bytes
    // are shared implicitly until one side changes them.
    QIconEngine* clone() const override { return new TintedSvgEngine(svg_, tint_); }
    QString key() const override { return QStringLiteral("tomelet-tinted-svg"); }

private:
    QByteArray svg_;
    QColor tint_;
};

// The drawing in a colour its owner's palette gives when it is drawn.
class PaletteSvgEngine final : public QIconEngine {
public:
    PaletteSvgEngine(QByteArray svg, const QWidget* owner, QPalette::ColorRole role)
        : svg_(std::move(svg)), owner_(owner), role_(role) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // Read at each paint, so after a theme change the icon takes the new colour when it is
        // next drawn, without being made again. With no owner, or once the owner is deleted, the
        // application's palette stands in.
        const QPalette palette = owner_ ? owner_->palette() : QApplication::palette();
        // The Active group is used whatever the mode, so the icon keeps its colour in an inactive
        // window. A disabled icon is dimmed by the tinted engine, which gets the mode passed on;
        // taking the Disabled colour here would dim it twice.
        TintedSvgEngine(svg_, palette.color(QPalette::Active, role_)).paint(painter, rect, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return paintedPixmap(*this, size, mode, state);
    }

    QIconEngine* clone() const override { return new PaletteSvgEngine(svg_, owner_, role_); }
    QString key() const override { return QStringLiteral("tomelet-palette-svg"); }

private:
    QByteArray svg_;
    // An icon can be copied and outlive the widget it was made for; the pointer turns null when
    // that widget is deleted.
    QPointer<const QWidget> owner_;
    QPalette::ColorRole role_;
};

QIcon bundled(const QString& name, const QColor& tint) {
    auto svg = drawing(name);
    if (svg.isEmpty()) return {};
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedSvgEngine(std::move(svg), tint));
}

} // namespace

// An unknown symbol gives no value, while a known one without a theme name gives an empty string:
// "trash" returns "edit-delete", "sparkles" returns "".
std::optional<QString> freedesktopIconName(const QString& name) {
    if (auto* icon = entry(name)) return QString::fromLatin1(icon->freedesktop);
    return std::nullopt;
}

bool hasBundledReaderIcon(const QString& name) { return entry(name) && !drawing(name).isEmpty(); }

QIcon readerIcon(const QString& name) {
    auto* icon = entry(name);
    if (!icon) return {};
    // Symbols without a theme name always take the bundled drawing.
    if (*icon->freedesktop) {
        // A theme that lacks the name gives a null icon, and the bundled drawing is used instead.
        auto themed = QIcon::fromTheme(QString::fromLatin1(icon->freedesktop));
        if (!themed.isNull()) return themed;
    }
    // The colour is fixed here, at the time of the call; the overload with an owner is the one
    // that follows later palette changes.
    return bundled(name, QApplication::palette().color(QPalette::WindowText));
}

// Skips the theme even for symbols that have a name there, because a theme's picture would not
// take the tint.
QIcon readerIcon(const QString& name, const QColor& tint) {
    if (!entry(name)) return {};
    return bundled(name, tint);
}

// A null owner is allowed and means the application's palette. The icon doesn't watch for palette
// changes itself: it shows the new colour once something repaints it.
QIcon readerIcon(const QString& name, const QWidget* owner, QPalette::ColorRole role) {
    if (!entry(name)) return {};
    auto svg = drawing(name);
    if (svg.isEmpty()) return {};
    return QIcon(new PaletteSvgEngine(std::move(svg), owner, role));
}

} // namespace tomelet
