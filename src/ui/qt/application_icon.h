// The application's icon "app.tomelet": from the desktop's icon theme where
// it is installed, else the copy built into the program (a run from the
// build tree).
#pragma once

#include <QIcon>

namespace tomelet {

QIcon applicationIcon();
// Makes it every window's icon.
void applyApplicationIcon();

} // namespace tomelet
