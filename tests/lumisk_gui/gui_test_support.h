#pragma once
// Shared by the widget tests: the one QApplication (offscreen platform, set up before the
// first test) and screenshots saved as artifacts under <build>/artifacts/lumisk_gui.
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace lumisk_test {

// Renders widget (shown offscreen first) into <build>/artifacts/lumisk_gui/<name>.png; returns
// the path.
QString SaveScreenshot(QWidget& widget, const QString& name);

// The folder of test pictures made by the tests themselves (a temp folder per process).
QString PictureDir();

// The name a refused paste gives each edit box of window (GBK, without a trailing colon, as
// the refusal reads), in the order of the window's children.
std::vector<std::string> BoxNames(const QWidget& window);

}  // namespace lumisk_test
