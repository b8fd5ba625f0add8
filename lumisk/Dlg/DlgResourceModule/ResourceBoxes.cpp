/*
 * Supplies the message boxes through which the resource commands inform and ask the operator.
 */
#include "Dlg/DlgResourceModule/ResourceBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include "controls/GbkText.h"

namespace lumisk::resource {

using controls::gbk::toQString;

namespace {

// Looked up anew for each box, since the modal dialog may have changed since the callbacks were
// set.
QWidget* box_parent(QWidget* window) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() ? modal : window;
}

}  // namespace

void SetResourceBoxes(CommandUi& ui, QWidget* window) {
    ui.inform = [window](const std::string& caption, const std::string& text) {
        QMessageBox::information(box_parent(window), toQString(caption), toQString(text));
    };
    // Only Yes gives true; closing the box counts as No.
    ui.confirm = [window](const std::string& caption, const std::string& text) {
        return QMessageBox::question(box_parent(window), toQString(caption), toQString(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
}

}  // namespace lumisk::resource
