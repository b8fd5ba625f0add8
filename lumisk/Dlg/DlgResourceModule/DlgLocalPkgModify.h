#pragma once
// "本地游戏添加": enters or edits a local package (a game folder the café supplies itself): its
// name, its folder on the main server's disks, its program, the program's parameters and its
// icon. The folder and program are picked on this machine's disk and kept in the server's
// Windows form through the server's drive map, the map the server reads the index through. On
// OK it builds the folder's index ("制作索引") and fills the package record; the opener sends
// it (UpdateLocalPkgInfo, add for id 0, else modify). UI thread only.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

class QLabel;
class QLineEdit;

namespace cy::bv {
class DataMgr;
}
namespace platform {
class DriveMap;
}

namespace lumisk::resource {

class DlgLocalPkgModify : public QDialog {
    Q_OBJECT
public:
    DlgLocalPkgModify(cy::bv::DataMgr& model, platform::DriveMap& drives, uint32_t pkg_id, QWidget* parent = nullptr);

    // The record filled (and sent) at OK; the opener reads it after the dialog returned Accepted.
    const pkt::bsbv::PkgInfoItem& record() const { return pkg_; }

    // The choices and messages the dialog asks of the desktop; tests replace them. The pickers
    // return a native path, empty when the operator cancelled; make_index returns the accepted
    // total size (0: no index).
    std::function<std::string()> pick_folder;
    std::function<std::string(const std::string& start)> pick_program;
    std::function<std::string(const std::string& start)> pick_icon_source;
    std::function<uint64_t(const std::string& native_folder)> make_index;
    std::function<void(const std::string& caption, const std::string& text)> inform;
    std::function<bool(const std::string& caption, const std::string& text)> confirm;
    std::function<uint32_t()> now;
    // At OK, the filled record goes to the server; false: it did not leave (no link), and the
    // dialog stays open with the entries. Unset: OK only closes.
    std::function<bool(const pkt::bsbv::PkgInfoItem&)> send;

    // Controls and commands, for tests.
    QLineEdit& nameEdit() { return *name_; }
    QLineEdit& folderEdit() { return *folder_; }
    QLineEdit& programEdit() { return *program_; }
    QLineEdit& paramEdit() { return *params_; }
    bool hasIcon() const { return has_icon_; }
    void OnBnClickedFolder();
    void OnBnClickedProgram();
    // The picked icon is kept by the dialog and written into the package folder (Pkgicons\pkg.ico)
    // only by OK, just before the folder is indexed for the record OK sends: a dialog left
    // without OK changes nothing in the folder, and an OK whose record does not leave (no index,
    // no link) puts the folder's icon and index back as they were.
    void OnBnClickedIcon();
    void OnBnClickedOk();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadIcon();
    // Writes the picked icon into the folder as Pkgicons/pkg.ico; true when there was none.
    bool WritePickedIcon(const std::string& native_folder);
    // The native folder of the folder edit; empty when no drive of the map holds it.
    std::string nativeFolder() const;

    cy::bv::DataMgr& model_;
    platform::DriveMap& drives_;
    uint32_t pkg_id_;
    pkt::bsbv::PkgInfoItem pkg_;
    QLineEdit* name_;
    QLineEdit* folder_;
    QLineEdit* program_;
    QLineEdit* params_;
    QLabel* icon_;
    bool has_icon_ = false;
    std::vector<uint8_t> picked_icon_;  // the icon file OK writes; empty: none picked
};

}  // namespace lumisk::resource
