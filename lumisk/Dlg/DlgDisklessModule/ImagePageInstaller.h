#pragma once
// The system image dialog as the program opens it: the context over the console's model,
// bus, connection and volume manager with the real dialogs, and the opener that asks before
// it unmounts the images this console has mounted. UI thread only.
#include <QString>
#include <QWidget>

#include <string>

#include "Dlg/DlgDisklessModule/ImageContext.h"

namespace lumisk::diskless {

// Fills every unset dialog opener of the context with the real dialog (parent: `parent`).
void FillImageDialogs(ImageContext& context, QWidget* parent);

// "镜像管理": when images are mounted on this PC, asks first and unmounts them only when the
// operator agrees (otherwise the page stays closed); then runs the dialog. With the link down
// mounted images stay as they are (the server could not be told) and the page stays closed.
void OpenSystemImagePage(ImageContext& context, QWidget* parent);

// The server's drive map of the context (import targets, the path buttons): the server's
// folder as the console's settings file names it, and its orvandel.ini.
void SetServerDrives(ImageContext& context, const QString& settings_file, const std::string& console_folder);

// The program's context (model, bus, connection, volume manager, server drive map).
ImageContext& ProgramImageContext(QWidget* parent);

}  // namespace lumisk::diskless
