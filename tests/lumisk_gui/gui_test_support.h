#pragma once
// Shared by the widget tests: the one QApplication (offscreen platform, set up before the
// first test) and screenshots saved as artifacts under <build>/artifacts/lumisk_gui.
#include <QString>
#include <QWidget>

namespace lumisk_test {

// Renders widget (shown offscreen first) into <build>/artifacts/lumisk_gui/<name>.png; returns
// the path.
QString SaveScreenshot(QWidget& widget, const QString& name);

// The folder of test pictures made by the tests themselves (a temp folder per process).
QString PictureDir();

}  // namespace lumisk_test
