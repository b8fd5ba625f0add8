#pragma once
// The console's file and folder pickers: Qt's own dialog (its texts in Chinese whatever the
// desktop runs), opened in the folder the field names, else in the first folder the caller
// offers that exists (a drive of the server), else in the user's home folder: never in the
// console's working folder. The date column shows numeric dates ("2026/12/14 14:13") instead of
// the system locale's month names. UI thread only.
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QDateTime;
class QWidget;

namespace lumisk::controls {

// Native paths in the bytes of the disk (as the server's drive map gives them) as the pickers
// take them.
QString PickerPath(const std::string& native);
QStringList PickerPaths(const std::vector<std::string>& natives);

// The folder a picker opens in. field: the native path in the operator's field (a folder, or a
// file whose folder is taken); only an absolute path that exists counts.
QString PickerStartFolder(const QString& field, const QStringList& fallbacks = {});

// A modification time as the picker's date column shows it.
QString PickerDateText(const QDateTime& time);

// An existing file (native path); empty when cancelled. filter: as QFileDialog takes it.
QString PickOpenFile(QWidget* parent, const QString& caption, const QString& field, const QString& filter,
                     const QStringList& fallbacks = {});
// An existing folder (native path); empty when cancelled.
QString PickFolder(QWidget* parent, const QString& caption, const QString& field,
                   const QStringList& fallbacks = {});

}  // namespace lumisk::controls
