/*
 * Ties a name alert to the model's seriesCreationBook: setting the book opens the alert, clearing
 * it hides the alert, and the alert's own callbacks clear the book. Confirming hands the name and
 * the book to SeriesActions.
 */
#include "ui/library/series_creation_alert.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "ui/library/name_alert.h"
#include "ui/library/series_actions.h"

#include <QLineEdit>
#include <QPushButton>

namespace tomelet {

namespace {
QString say(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }
} // namespace

SeriesCreationAlert::SeriesCreationAlert(LibraryWindowModel& model, SeriesActions& actions, QWidget* window)
    : QObject(window), model_(model), actions_(actions), alert_(new NameAlert(window)) {
    alert_->setObjectName(QStringLiteral("series-creation"));
    alert_->field()->setObjectName(QStringLiteral("series-name-field"));
    alert_->confirmButton()->setObjectName(QStringLiteral("series-name-confirm"));
    alert_->confirmed = [this] { create(); };
    alert_->cancelled = [this] {
        model_.seriesCreationBook = std::nullopt;
        alert_->field()->clear();
    };
    // Any other dismissal keeps the typed name for the next showing.
    alert_->dismissed = [this] { model_.seriesCreationBook = std::nullopt; };
    connections_.push_back(model_.seriesCreationBook.changed.connect([this] { bookChanged(); }));
}

SeriesCreationAlert::~SeriesCreationAlert() { connections_.clear(); }

// While the alert is already open, a new book changes only the texts, so a half-typed name stays.
// With no book the message is filled with an empty title and the alert is hidden.
void SeriesCreationAlert::bookChanged() {
    const auto& book = *model_.seriesCreationBook;
    alert_->setTexts(say("新しいシリーズ"),
                     QString::fromStdString(localizedFormat("「%@」を追加するシリーズの名前を入力してください。",
                                                            {book ? book->title : std::string()})),
                     say("シリーズ名"), say("作成"));
    if (book && !alert_->isVisible()) {
        alert_->open();
        alert_->field()->setFocus();
    } else if (!book && alert_->isVisible()) {
        alert_->hide();
    }
}

void SeriesCreationAlert::create() {
    // Copied, not referenced: the next line empties the model's value, and the book is still
    // needed for the call.
    const auto book = *model_.seriesCreationBook;
    model_.seriesCreationBook = std::nullopt;
    const std::string name = text::trimmed(alert_->field()->text().toStdString());
    alert_->field()->clear();
    // A name of spaces alone trims to nothing and creates no series.
    if (!book || name.empty()) return;
    actions_.createSeries(name, *book);
}

} // namespace tomelet
