#pragma once
// The resource page's boxes in the program: information boxes and Yes/No questions over the
// window the operator works in, the modal dialog on top (the package move dialog, say) or else
// the main window, so that a box never sends that dialog behind the main window. UI thread.
#include <QWidget>

#include "Dlg/DlgResourceModule/ResourceCommands.h"

namespace lumisk::resource {

// Sets ui.inform and ui.confirm; `window` is the main window.
void SetResourceBoxes(CommandUi& ui, QWidget* window);

}  // namespace lumisk::resource
