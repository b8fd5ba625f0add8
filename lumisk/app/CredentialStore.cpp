/*
 * Converts the server address between dotted text and a 32-bit number and keeps that number in an
 * INI file. Each load or save opens the file anew, so the object holds only its path.
 */
#include "app/CredentialStore.h"

#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace lumisk::app {

namespace {
const char* const kGroup = "Software/cycfg/barviewmgr";
}

CredentialStore::CredentialStore(QString settings_file) : file_(std::move(settings_file)) {}

QString CredentialStore::default_file() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Lumisk/lumisk.ini");
}

uint32_t CredentialStore::address_number(const std::string& dotted) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return 0xFFFFFFFFu;
    return a << 24 | b << 16 | c << 8 | d;
}

std::string CredentialStore::dotted(uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", n >> 24, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

std::optional<std::string> CredentialStore::load_address() {
    QSettings settings(file_, QSettings::IniFormat);
    settings.beginGroup(QString::fromLatin1(kGroup));
    if (settings.contains(QStringLiteral("userpwd"))) settings.remove(QStringLiteral("userpwd"));
    if (!settings.contains(QStringLiteral("username"))) return std::nullopt;
    bool ok = false;
    const qulonglong number = settings.value(QStringLiteral("username")).toString().toULongLong(&ok);
    return dotted(ok ? static_cast<uint32_t>(number) : 0);
}

bool CredentialStore::save_address(const std::string& address) {
    QSettings settings(file_, QSettings::IniFormat);
    settings.beginGroup(QString::fromLatin1(kGroup));
    settings.setValue(QStringLiteral("username"), QString::number(address_number(address)));
    settings.remove(QStringLiteral("userpwd"));
    // Writes now, so that the status checked next covers this save.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace lumisk::app
