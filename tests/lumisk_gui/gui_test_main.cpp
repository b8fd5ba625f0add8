#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>

#include "controls/GbkLineEdit.h"
#include "gui_test_support.h"

// Leaks inside the system libraries Qt draws with (fontconfig caches, the platform plugin)
// are not ours; everything of the console is still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\nleak:libglib\n"
           "leak:libdbus\nleak:libX11\nleak:libxcb\nleak:qoffscreen\nleak:libqoffscreen\nleak:libfreetype\n";
}

// Qt is not built with ThreadSanitizer: the reference counts of its shared data and of queued
// calls are atomics the sanitizer cannot see, so copies and frees of Qt's own data made inside
// Qt, and a queued call's functor (with what it holds) built or freed by the thread that posted
// it while the UI thread ran it, look like races. What a worker hands over is marked by
// controls/QueuedHandoff.h; these suppressions cover only Qt's own side.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n"
           "race:invokeMethod\n";
}

namespace {

std::unique_ptr<QTemporaryDir> g_pictures;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_lumisk_gui";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        g_pictures = std::make_unique<QTemporaryDir>();
    }
    void TearDown() override {
        g_pictures.reset();
        app_.reset();
    }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

namespace lumisk_test {

QString SaveScreenshot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(ORV_BINARY_DIR) + QStringLiteral("/artifacts/lumisk_gui");
    QDir().mkpath(dir);
    if (!widget.isVisible()) widget.show();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

std::vector<std::string> BoxNames(const QWidget& window) {
    std::vector<std::string> names;
    for (const auto* box : window.findChildren<lumisk::controls::GbkLineEdit*>()) {
        std::string name = box->boxName();
        // The refusal leaves a trailing colon out, as read.
        for (const std::string colon : {"：", ":"}) {
            if (name.size() >= colon.size() && name.ends_with(colon)) name.resize(name.size() - colon.size());
        }
        names.push_back(name);
    }
    return names;
}

QString PictureDir() {
    return g_pictures->path();
}

}  // namespace lumisk_test
