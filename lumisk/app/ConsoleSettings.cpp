/*
 * Decides which settings file the console uses and which folder holds the server.
 * ServerFolderSetting tries the configured keys first and falls back to a search of the disk
 * around the console's own folder.
 */
#include "app/ConsoleSettings.h"

#include <QSettings>

#include <filesystem>

#include "app/CredentialStore.h"
#include "base/path_util.h"

namespace lumisk::app {

// A variable that is set but empty still counts as set and yields an empty path.
QString ConsoleSettingsFile() {
    return qEnvironmentVariableIsSet("LUMISK_SETTINGS") ? qEnvironmentVariable("LUMISK_SETTINGS")
                                                        : CredentialStore::default_file();
}

namespace {

// The error_code overload reports a missing or unreadable path as false instead of throwing.
bool is_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The server's folder when no setting names it.
std::string default_server_folder(const std::string& console_folder) {
    const std::string installed = base::get_parent_dir(console_folder) + "/" + reinterpret_cast<const char*>(u8"三层更新");
    if (is_folder(installed)) return installed;
    // A console built in a source tree (<tree>/build/<type>/lumisk/app) beside a server that
    // scripts/run keeps in <tree>/run: the run folder holds the program and its orvandel.ini.
    std::string folder = console_folder;
    // Four steps lead from <tree>/build/<type>/lumisk/app up to <tree>, and each level passed is
    // checked too. An empty or unchanged parent means the top was reached.
    for (int up = 0; up < 4; ++up) {
        const std::string parent = base::get_parent_dir(folder);
        if (parent.empty() || parent == folder) break;
        folder = parent;
        const std::string run = (folder == "/" ? std::string() : folder) + "/run";
        if (is_file(run + "/orvandel") && is_file(run + "/orvandel.ini")) return run;
    }
    // Returned although it does not exist, so a caller cannot take the folder's presence for
    // granted.
    return installed;
}

}  // namespace

std::string ServerFolderSetting(const QSettings& settings, const std::string& console_folder) {
    // The order of the keys sets their priority; an empty value counts as missing, and the next
    // key is tried.
    for (const QString& key : {QStringLiteral("Console/ServerFolder"), QStringLiteral("Console/UpdateFolder")}) {
        const QString value = settings.value(key).toString();
        if (!value.isEmpty()) return value.toStdString();
    }
    return default_server_folder(console_folder);
}

std::string ServerFolderSetting(const QString& settings_file, const std::string& console_folder) {
    return ServerFolderSetting(QSettings(settings_file, QSettings::IniFormat), console_folder);
}

}  // namespace lumisk::app
