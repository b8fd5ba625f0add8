#pragma once
// The local package editor filled as the operator fills it through its pickers: the package folder,
// the program in it and an icon source (native paths).
#include <string>

#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"

namespace lumisk_test {

inline void pick_local_pkg(lumisk::resource::DlgLocalPkgModify& dialog, const std::string& folder,
                           const std::string& program, const std::string& icon_source) {
    dialog.pick_folder = [folder] { return folder; };
    dialog.OnBnClickedFolder();
    dialog.pick_program = [program](const std::string&) { return program; };
    dialog.OnBnClickedProgram();
    dialog.pick_icon_source = [icon_source](const std::string&) { return icon_source; };
    dialog.OnBnClickedIcon();
}

}  // namespace lumisk_test
