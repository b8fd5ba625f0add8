/*
 * Builds a button box with an accepting and a rejecting button for a dialog; the dialog is its
 * parent and so deletes it, while the caller places it in a layout.
 */
#include "client/DialogButtons.h"

#include <QDialog>
#include <QDialogButtonBox>

#include "controls/GbkText.h"

namespace lumisk::client {

QDialogButtonBox* DialogButtons(QDialog* dialog, const char* accept_caption, const char* reject_caption) {
    auto* box = new QDialogButtonBox(dialog);
    box->addButton(controls::gbk::toQString(accept_caption), QDialogButtonBox::AcceptRole);
    box->addButton(controls::gbk::toQString(reject_caption), QDialogButtonBox::RejectRole);
    // accept() is virtual, so a dialog's override runs before it closes.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

}  // namespace lumisk::client
