// The dialog naming a new series that starts out holding one book. Shown
// exactly while the window's series-creation book is set; "作成" takes the
// book and the trimmed name, closes and empties the field, then (for a
// non-empty name) asks the backend for the series.
#pragma once

#include "library/library_window_model.h"
#include "platform/core/signal.h"

#include <QObject>

#include <vector>

namespace tomelet {

class NameAlert;
class SeriesActions;

class SeriesCreationAlert final : public QObject {
public:
    SeriesCreationAlert(LibraryWindowModel& model, SeriesActions& actions, QWidget* window);
    ~SeriesCreationAlert() override;
    NameAlert* alert() const { return alert_; }

private:
    void bookChanged();
    void create();

    LibraryWindowModel& model_;
    SeriesActions& actions_;
    NameAlert* alert_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
