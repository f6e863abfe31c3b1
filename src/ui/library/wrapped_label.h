// A plain-text label that wraps onto at most a given number of lines and
// elides the last one, with one optional emphasised run (bold, in its own
// colour). Never interprets markup: "<b>" shows as typed.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

namespace tomelet {

class WrappedLabel final : public QWidget {
public:
    struct Emphasis {
        int start = 0;   // in UTF-16 code units of the text
        int length = 0;
        QColor colour;
    };

    explicit WrappedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // 0 for no limit.
    void setMaxLines(int lines);
    void setTextFont(const QFont& font);
    void setColour(const QColor& colour);
    void setAlignment(Qt::Alignment alignment);
    void setEmphasis(std::optional<Emphasis> emphasis);
    const std::optional<Emphasis>& emphasis() const { return emphasis_; }
    // Lines the text takes at `width` before the limit applies.
    int lineCount(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int shownLines(int width) const;

    QString text_;
    int maxLines_ = 0;
    QFont font_;
    QColor colour_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    std::optional<Emphasis> emphasis_;
};

} // namespace tomelet
