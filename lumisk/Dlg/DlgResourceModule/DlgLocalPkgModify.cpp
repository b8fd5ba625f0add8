#include "Dlg/DlgResourceModule/DlgLocalPkgModify.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "Dlg/DlgResourceModule/DLgLocalPkgMakeIdx.h"
#include "Dlg/DlgResourceModule/LocalPkgRules.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/path_util.h"
#include "common/ServerDrivePaths.h"
#include "controls/ExeIconGroup.h"
#include "controls/FilePicker.h"
#include "controls/GbkRefusal.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/atomic_file.h"
#include "platform/drive_map.h"
#include "platform/native_name.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace lumisk::resource {

using controls::gbk::fromQString;
using controls::gbk::toQString;

namespace {

// The box's text for the pickers to start from: one with a character GBK cannot hold names no
// folder of the server, so they start where they would for an empty box. OK refuses such a text
// before it reads the boxes.
std::string text_of(const QLineEdit& edit) {
    return fromQString(edit.text()).value_or(std::string());
}

std::string native_of(const QString& path) {
    return QFile::encodeName(path).toStdString();  // the bytes the file system holds
}

// A file of the package folder as OK found it: its bytes, or that there was none. OK's new file
// stands only once the record that goes with it has left; otherwise this one is put back.
class KeptFile {
public:
    explicit KeptFile(std::string path) : path_(std::move(path)) {
        constexpr size_t kMaxKept = size_t{1} << 30;  // far beyond any package index
        bool missing = false;
        bytes_ = platform::read_file(path_, kMaxKept, &missing);
        kept_ = bytes_.has_value() || missing;
        if (!kept_)
            ustd::log::print(ustd::log::kWarning, __FILE__, __LINE__, __func__,
                             "package file too large to keep: if its record does not leave, it stays replaced: %s",
                             platform::log_name(path_).c_str());
    }
    void PutBack() const {
        if (!kept_) return;
        std::error_code error;
        if (!bytes_) {
            std::filesystem::remove(path_, error);
            return;
        }
        bool missing = false;
        if (platform::read_file(path_, bytes_->size(), &missing) == bytes_) return;  // untouched
        std::string reason;
        if (!platform::replace_file(path_, *bytes_, platform::ReplaceOptions{}, &reason))
            ustd::log::print(ustd::log::kError, __FILE__, __LINE__, __func__, "package file not put back: %s (%s)",
                             platform::log_name(path_).c_str(), reason.c_str());
    }

private:
    std::string path_;
    std::optional<std::string> bytes_;
    bool kept_ = false;
};

}  // namespace

DlgLocalPkgModify::DlgLocalPkgModify(cy::bv::DataMgr& model, platform::DriveMap& drives, uint32_t pkg_id,
                                     QWidget* parent)
    : QDialog(parent), model_(model), drives_(drives), pkg_id_(pkg_id) {
    setWindowTitle(toQString("本地游戏添加"));
    auto* grid = new QGridLayout(this);
    name_ = new QLineEdit(this);
    folder_ = new QLineEdit(this);
    program_ = new QLineEdit(this);
    params_ = new QLineEdit(this);
    auto* folder_button = new QPushButton("...", this);
    auto* program_button = new QPushButton("...", this);
    grid->addWidget(new QLabel(toQString("游戏名称"), this), 0, 0);
    grid->addWidget(name_, 0, 1);
    grid->addWidget(new QLabel(toQString("保存路径"), this), 1, 0);
    grid->addWidget(folder_, 1, 1);
    grid->addWidget(folder_button, 1, 2);
    grid->addWidget(new QLabel(toQString("执行文件"), this), 2, 0);
    grid->addWidget(program_, 2, 1);
    grid->addWidget(program_button, 2, 2);
    grid->addWidget(new QLabel(toQString("运行参数"), this), 3, 0);
    grid->addWidget(params_, 3, 1);
    icon_ = new QLabel(this);
    icon_->setFixedSize(36, 36);
    auto* icon_button = new QPushButton(toQString("修改图标"), this);
    grid->addWidget(icon_, 0, 3, 2, 1);
    grid->addWidget(icon_button, 2, 3);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(toQString("确定"), this);
    auto* cancel = new QPushButton(toQString("取消"), this);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 4, 0, 1, 4);
    connect(folder_button, &QPushButton::clicked, this, &DlgLocalPkgModify::OnBnClickedFolder);
    connect(program_button, &QPushButton::clicked, this, &DlgLocalPkgModify::OnBnClickedProgram);
    connect(icon_button, &QPushButton::clicked, this, &DlgLocalPkgModify::OnBnClickedIcon);
    connect(ok, &QPushButton::clicked, this, &DlgLocalPkgModify::OnBnClickedOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The pickers open in the folder the edits name, else on one of the server's drives.
    pick_folder = [this] {
        return native_of(controls::PickFolder(
            this, toQString("请选择目录"),
            controls::PickerPath(common::native_path_of(drives_, trim_blanks(text_of(*folder_)))),
            controls::PickerPaths(common::drive_folders(drives_))));
    };
    pick_program = [this](const std::string& start) {
        return native_of(controls::PickOpenFile(this, QString(), controls::PickerPath(start),
                                                toQString("所有文件 (*)"),
                                                controls::PickerPaths(common::drive_folders(drives_))));
    };
    pick_icon_source = [this](const std::string& start) {
        return native_of(controls::PickOpenFile(
            this, QString(), controls::PickerPath(start),
            toQString("程序文件 (*.exe);;图标文件 (*.ico);;动态链接库 (*.dll);;所有文件 (*)"),
            controls::PickerPaths(common::drive_folders(drives_))));
    };
    make_index = [this](const std::string& native_folder) {
        DLgLocalPkgMakeIdx dialog(native_folder, this);
        dialog.exec();
        return dialog.total_size();
    };
    inform = [this](const std::string& caption, const std::string& text) {
        QMessageBox::information(this, toQString(caption), toQString(text));
    };
    confirm = [this](const std::string& caption, const std::string& text) {
        return QMessageBox::question(this, toQString(caption), toQString(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    now = [] { return static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000); };  // the change time stored

    if (pkg_id_ != 0 && model_.get_pkg_info(pkg_id_, pkg_)) {
        name_->setText(toQString(pkg_.pkg_name));
        folder_->setText(toQString(pkg_.pkg_down_path));
        program_->setText(toQString(pkg_.pkg_run_exe));
        params_->setText(toQString(pkg_.pkg_run_param));
    }
    LoadIcon();
}

std::string DlgLocalPkgModify::nativeFolder() const {
    const std::string folder = trim_blanks(text_of(*folder_));
    std::string native;
    if (folder.empty() || !drives_.to_native(folder, &native)) return {};
    return native;
}

void DlgLocalPkgModify::LoadIcon() {
    if (!picked_icon_.empty()) {
        QPixmap picked;
        if (picked.loadFromData(picked_icon_.data(), static_cast<uint>(picked_icon_.size()), "ICO")) {
            has_icon_ = true;
            icon_->setPixmap(picked.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return;
        }
    }
    const std::string folder = nativeFolder();
    const std::string path = folder.empty() ? std::string() : folder + "/Pkgicons/pkg.ico";
    std::error_code error;
    has_icon_ = !picked_icon_.empty() || (!path.empty() && std::filesystem::is_regular_file(path, error));
    const QIcon icon = has_icon_ && picked_icon_.empty() ? QIcon(QString::fromStdString(path))
                                                         : QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    icon_->setPixmap(icon.pixmap(32, 32));
}

void DlgLocalPkgModify::OnBnClickedFolder() {
    const std::string picked = pick_folder ? pick_folder() : std::string();
    if (picked.empty()) return;
    std::string unusable;
    const std::string folder = common::windows_folder_of(drives_, picked, &unusable);
    if (folder.empty()) {
        // Only a folder on one of the server's drives, named in GBK, can be read by the server.
        if (inform)
            inform("提示", unusable.empty() ? "所选目录不在服务器的磁盘上，请选择服务器磁盘上的游戏目录！"
                                            : common::unusable_name_text(unusable));
        return;
    }
    if (pkg_id_ == 0) name_->setText(toQString(folder_name_of(folder)));
    folder_->setText(toQString(folder));
    LoadIcon();
}

void DlgLocalPkgModify::OnBnClickedProgram() {
    // The program is kept relative to the folder: a folder GBK cannot hold is named, not taken
    // for an empty one.
    if (const std::string refusal = controls::gbk::unencodable_refusal("保存路径", folder_->text()); !refusal.empty()) {
        if (inform) inform("提示", refusal);
        folder_->setFocus();
        return;
    }
    const std::string folder = trim_blanks(text_of(*folder_));
    const std::string native = nativeFolder();
    std::error_code error;
    const std::string start = !native.empty() && std::filesystem::exists(native, error) ? native : std::string();
    const std::string picked = pick_program ? pick_program(start) : std::string();
    if (picked.empty()) return;
    std::string unusable;
    const std::string windows = common::windows_path_of(drives_, picked, &unusable);
    if (!unusable.empty()) {
        if (inform) inform("提示", common::unusable_name_text(unusable));
        return;
    }
    const std::optional<std::string> relative =
        windows.empty() ? std::nullopt : program_in_folder(folder, windows);
    if (!relative) {
        if (inform) inform("提示", "游戏执行文件和游戏路径不一致！");
        return;
    }
    program_->setText(toQString(*relative));
}

void DlgLocalPkgModify::OnBnClickedIcon() {
    const std::string native = nativeFolder();
    if (native.empty()) return;
    namespace fs = std::filesystem;
    std::error_code error;
    // The program is named in GBK below the folder; the drive map gives its name on disk.
    const std::string program = trim_blanks(text_of(*program_));
    std::string start_file;
    const bool named = !program.empty() &&
                       drives_.to_native(base::strip_trailing_backslashes(trim_blanks(text_of(*folder_))) + "\\" + program,
                                         &start_file);
    const std::string start = named && fs::is_regular_file(start_file, error) ? start_file : std::string();
    const std::string picked = pick_icon_source ? pick_icon_source(start) : std::string();
    if (picked.empty()) return;
    // Kept until OK; a source that gives no icon leaves the icon as it was.
    if (fs::path(picked).extension() == ".ico") {
        std::ifstream in(picked, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if ((in.good() || in.eof()) && !bytes.empty()) picked_icon_ = std::move(bytes);
    } else if (const auto group = controls::LoadExeIconGroup(picked)) {
        picked_icon_ = controls::EncodeIcoFile(*group);
    }
    LoadIcon();
}

bool DlgLocalPkgModify::WritePickedIcon(const std::string& native_folder) {
    if (picked_icon_.empty()) return true;
    std::error_code error;
    const std::filesystem::path icon_folder = std::filesystem::path(native_folder) / "Pkgicons";
    std::filesystem::create_directories(icon_folder, error);
    // Kept until the record leaves: a put-back folder gets it again at the next OK.
    return controls::WriteIconFile(picked_icon_, (icon_folder / "pkg.ico").string());
}

void DlgLocalPkgModify::OnBnClickedOk() {
    // Every box is stored as GBK: a character it has no form for is refused here, naming the box,
    // before the folder is touched or a record is filled.
    size_t which = 0;
    const std::string refusal = controls::gbk::first_unencodable_refusal(
        {{"游戏名称", name_->text()}, {"保存路径", folder_->text()}, {"执行文件", program_->text()},
         {"运行参数", params_->text()}},
        &which);
    if (!refusal.empty()) {
        if (inform) inform("提示", refusal);
        QLineEdit* const boxes[] = {name_, folder_, program_, params_};
        boxes[which]->setFocus();
        return;
    }
    const std::string name = text_of(*name_);
    const std::string folder = text_of(*folder_);
    const std::string program = text_of(*program_);
    const std::string params = text_of(*params_);
    const LocalPkgCheck check = check_local_pkg(name, program, folder, params);
    if (check.missing != LocalPkgField::kNone) {
        if (inform) inform("提示", check.message);
        QLineEdit* focus = check.missing == LocalPkgField::kName      ? name_
                           : check.missing == LocalPkgField::kProgram ? program_
                           : check.missing == LocalPkgField::kParams  ? params_
                                                                      : folder_;
        focus->setFocus();
        return;
    }
    // A folder around or inside another package's is refused before its index is made.
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    model_.get_pkg_info_map(pkgs);
    if (const std::string nested = nested_pkg_folder_refusal(pkgs, pkg_id_, trim_blanks(folder)); !nested.empty()) {
        if (inform) inform("提示", nested);
        folder_->setFocus();
        return;
    }
    const std::string native = nativeFolder();
    if (native.empty()) {
        if (inform) inform("提示", "游戏索引制作失败！");
        return;
    }
    // The picked icon and the index are the package's files as the record describes them: they
    // go into the folder now, just before the record is sent, and the folder is put back as the
    // server has it when no record leaves (no index made, or no link).
    std::error_code error;
    const bool icon_folder_existed = std::filesystem::exists(native + "/Pkgicons", error);
    const KeptFile old_icon(native + "/Pkgicons/pkg.ico");
    const KeptFile old_index(native + "/" + pkt::pkgidx::kPkgIdxFileName);
    const auto put_back = [&] {
        old_icon.PutBack();
        old_index.PutBack();
        if (!icon_folder_existed) std::filesystem::remove(native + "/Pkgicons", error);  // only when empty
    };
    // The picked icon is a file of the package: it goes in first, so that the index and the
    // size the record carries hold it.
    if (!WritePickedIcon(native)) {
        if (inform) inform("提示", "图标文件未能保存到游戏目录，请重新选择图标！");
        put_back();
        return;
    }
    // The folder is indexed with its trailing separator, as the folder edit holds it, so the stored
    // names are relative ("bin\\run.exe"), the form local packages' indexes have always had.
    const uint64_t total = make_index ? make_index(native + "/") : 0;
    if (total == 0) {  // the index dialog said why
        put_back();
        return;
    }
    pkt::bsbv::PkgInfoItem filled = pkg_;
    fill_local_pkg(filled, {pkg_id_, name, folder, program, params, total, now ? now() : 0});
    if (send && !send(filled)) {  // not sent (no link): the entries stay for another OK
        put_back();
        return;
    }
    picked_icon_.clear();
    pkg_ = std::move(filled);
    accept();
}

void DlgLocalPkgModify::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (confirm && confirm("提示", "退出前请确认所有改动已保存。是否马上退出?")) reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace lumisk::resource
