// One section of the reader's grouped settings forms: a small header, the
// rows on a rounded card, and a footer that may come and go.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace tomelet {

class ReaderFormSection : public QWidget {
public:
    // An empty header shows none.
    explicit ReaderFormSection(const QString& header, QWidget* parent = nullptr);

    // Where the rows go.
    QVBoxLayout* rows() const { return rows_; }
    QWidget* card() const { return card_; }
    // None hides the footer.
    void setFooter(const std::optional<QString>& footer);
    QLabel* footer() const { return footer_; }
    QLabel* header() const { return header_; }

private:
    QLabel* header_;
    QWidget* card_;
    QVBoxLayout* rows_;
    QLabel* footer_;
};

// A footnote-sized, muted, wrapping text (notes under rows, footers).
QLabel* makeReaderFootnote(const QString& text, QWidget* parent = nullptr);

} // namespace tomelet
