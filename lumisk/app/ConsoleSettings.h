#pragma once
// The console's settings file and the values several pages read from it. Every page reads the
// server's folder through ServerFolderSetting, so that they all agree. UI thread.
#include <QString>

#include <string>

class QSettings;

namespace lumisk::app {

// LUMISK_SETTINGS when set, else the credential store's file (INI).
QString ConsoleSettingsFile();

// The server's installation folder. Two keys of section Console name it, ServerFolder and
// UpdateFolder; either one alone sets it for every page, and ServerFolder wins when both are
// set. Without them: "三层更新" beside the console's folder when it exists, else the run/ folder
// of the source tree the console was built in when scripts/run placed a server there, else
// "三层更新" beside the console's folder.
std::string ServerFolderSetting(const QSettings& settings, const std::string& console_folder);
std::string ServerFolderSetting(const QString& settings_file, const std::string& console_folder);

}  // namespace lumisk::app
