#pragma once
// Keeping a window on the visible work area of its monitor. UI thread only.
#include <QRect>

class QWidget;

namespace lumisk::app {

// The available area of the screen nearest to window (the primary screen without one).
QRect MonitorWorkArea(const QWidget* window);

// rect moved into work: a rectangle past the right edge moves left by the overlap plus one
// pixel (the window's own right edge is inclusive there), past the bottom up by the overlap.
QRect FitIntoWorkArea(QRect rect, const QRect& work);

}  // namespace lumisk::app
