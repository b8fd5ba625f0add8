#pragma once
// The remembered log-in: only the server address, as the unsigned number a<<24|b<<16|c<<8|d
// under "Software/cycfg/barviewmgr/username" of the console's settings (INI format). The
// password is never stored; a "userpwd" left by an older console is deleted on load.
// UI thread only.
#include <QString>

#include <optional>
#include <string>

namespace lumisk::app {

class CredentialStore {
public:
    // settings_file: the INI file (the user's configuration folder by default).
    explicit CredentialStore(QString settings_file);

    // The remembered address as dotted text ("0.0.0.0" for a value that is no number);
    // nullopt when nothing is remembered.
    std::optional<std::string> load_address();
    // Remembers the address; a text that is not four numbers is stored as 4294967295.
    bool save_address(const std::string& dotted);

    static uint32_t address_number(const std::string& dotted);
    static std::string dotted(uint32_t number);
    static QString default_file();

private:
    QString file_;
};

}  // namespace lumisk::app
