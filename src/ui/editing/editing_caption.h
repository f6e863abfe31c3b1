// The small secondary line the editing sheets put under a heading or above a
// field: wrapped, a little smaller than the body text, in the placeholder colour.
#pragma once

class QLabel;
class QString;
class QWidget;

namespace tomelet {

QLabel* editingCaption(const QString& text, QWidget* parent);

} // namespace tomelet
