#include "app/ConsoleSettings.h"

#include <QSettings>

#include "app/CredentialStore.h"
#include "base/path_util.h"

namespace lumisk::app {

QString ConsoleSettingsFile() {
    return qEnvironmentVariableIsSet("LUMISK_SETTINGS") ? qEnvironmentVariable("LUMISK_SETTINGS")
                                                        : CredentialStore::default_file();
}

std::string ServerFolderSetting(const QSettings& settings, const std::string& console_folder) {
    for (const QString& key : {QStringLiteral("Console/ServerFolder"), QStringLiteral("Console/UpdateFolder")}) {
        const QString value = settings.value(key).toString();
        if (!value.isEmpty()) return value.toStdString();
    }
    return base::get_parent_dir(console_folder) + "/" + reinterpret_cast<const char*>(u8"三层更新");
}

std::string ServerFolderSetting(const QString& settings_file, const std::string& console_folder) {
    return ServerFolderSetting(QSettings(settings_file, QSettings::IniFormat), console_folder);
}

}  // namespace lumisk::app
