// Marks a label as a heading for screen readers (the title of a panel):
// Qt presents labels as static text, so a marked label is presented by an
// accessibility interface with the heading role.
#pragma once

class QLabel;

namespace tomelet {

void setAccessibleHeading(QLabel* label);
bool isAccessibleHeading(const QLabel* label);

} // namespace tomelet
