// ContentUnavailableView: a centred icon, a title and a description, shown
// where a window has nothing else to show (sign-in unavailable, a book that
// isn't in the library).
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;

namespace tomelet {

class ContentUnavailableView final : public QWidget {
public:
    ContentUnavailableView(const QIcon& icon, const QString& title, const QString& description,
                           QWidget* parent = nullptr);

    QString title() const;
    QString description() const;

private:
    QLabel* title_;
    QLabel* description_;
};

// A busy indicator with a label under it.
QWidget* makeProgressView(const QString& label, QWidget* parent = nullptr);

// Calls `action` the first time `widget` is shown; nothing after that.
void onFirstShow(QWidget* widget, std::function<void()> action);

} // namespace tomelet
