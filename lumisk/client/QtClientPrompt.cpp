/*
 * Shows the client page's messages as modal Qt boxes; both calls block until the user has
 * answered, and captions and texts are converted from GBK first.
 */
#include "client/QtClientPrompt.h"

#include <QMessageBox>

#include "controls/GbkText.h"

namespace lumisk::client {

namespace {
QMessageBox::Icon qt_icon(ClientPrompt::Icon icon) {
    switch (icon) {
    case ClientPrompt::kInformation: return QMessageBox::Information;
    case ClientPrompt::kQuestion: return QMessageBox::Question;
    case ClientPrompt::kError: return QMessageBox::Critical;
    // An icon without a case here still gets its box, just without a picture.
    default: return QMessageBox::NoIcon;
    }
}
}  // namespace

void QtClientPrompt::show(const std::string& caption, const std::string& text, Icon icon) {
    QMessageBox box(qt_icon(icon), controls::gbk::toQString(caption), controls::gbk::toQString(text), QMessageBox::Ok,
                    parent_);
    box.exec();
}

bool QtClientPrompt::confirm(const std::string& caption, const std::string& text, Icon icon) {
    QMessageBox box(qt_icon(icon), controls::gbk::toQString(caption), controls::gbk::toQString(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parent_);
    // Escape or closing the window counts as Cancel in Qt, so only an explicit OK returns true.
    return box.exec() == QMessageBox::Ok;
}

}  // namespace lumisk::client
