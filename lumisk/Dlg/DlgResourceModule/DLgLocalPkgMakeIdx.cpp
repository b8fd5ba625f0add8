#include "Dlg/DlgResourceModule/DLgLocalPkgMakeIdx.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "base/string_util.h"
#include "controls/GbkText.h"
#include "pkgidx/pkg_idx_file.h"
#include "pkgidx/pkg_idx_maker.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace lumisk::resource {

using controls::gbk::toQString;

namespace {

// A save cut short (the console killed mid-write) leaves its temporary file "cyqndspkg.idx.tmp.XXXXXX"
// beside the index; the next index would list it as a file of the package.
void remove_stale_index_writes(const std::string& native_folder) {
    const std::string prefix = std::string(pkt::pkgidx::kPkgIdxFileName) + ".tmp.";
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(native_folder, error)) {
        const std::string name = item.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && item.is_regular_file(error)) {
            ustd::log::print(ustd::log::kInfo, __FILE__, __LINE__, __func__, "stale index write removed: %s",
                             platform::log_name(item.path().string()).c_str());
            std::filesystem::remove(item.path(), error);
        }
    }
}

}  // namespace

LocalPkgIndexResult make_local_pkg_index(const std::string& native_folder,
                                         const std::function<void(const std::string& text, uint32_t percent)>& progress,
                                         const pkt::pkgidx::PkgIdxWriteStep& write_step) {
    LocalPkgIndexResult result;
    remove_stale_index_writes(native_folder);
    pkt::pkgidx::PkgIdxHead head;  // first word 0, block size 0x8000, lists empty
    if (!pkt::pkgidx::make_pkg_idx(native_folder, head, result.total, progress)) {
        if (progress) progress("索引制作失败", 0);
        result.total = 0;
        return result;
    }
    result.built = true;
    const std::string path = native_folder + (native_folder.ends_with('/') ? "" : "/") + pkt::pkgidx::kPkgIdxFileName;
    pkt::pkgidx::PkgIdxError error{};
    result.saved = pkt::pkgidx::save_pkg_idx(path, head, &error, write_step);
    if (!result.saved) {
        ustd::log::print(ustd::log::kError, __FILE__, __LINE__, __func__,
                         "local package index not saved: %s (%s)", platform::log_name(path).c_str(),
                         pkt::pkgidx::pkg_idx_error_text(error));
    }
    return result;
}

DLgLocalPkgMakeIdx::DLgLocalPkgMakeIdx(std::string native_folder, QWidget* parent)
    : QDialog(parent), folder_(std::move(native_folder)) {
    setWindowTitle(toQString("制作索引"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(toQString("正在生成索引："), this));
    percent_ = new QLabel(this);
    layout->addWidget(percent_);
    lines_ = new QListWidget(this);
    lines_->setSortingEnabled(true);  // the list sorts its lines, as the operator knows it
    layout->addWidget(lines_);
    resize(380, 200);
    inform = [this](const std::string& caption, const std::string& text) {
        QMessageBox::information(this, toQString(caption), toQString(text));
    };
}

DLgLocalPkgMakeIdx::~DLgLocalPkgMakeIdx() {
    if (worker_.joinable()) worker_.join();
}

void DLgLocalPkgMakeIdx::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (started_) return;
    started_ = true;
    running_ = true;
    // The thread reaches the dialog only through queued calls; the dialog waits for the thread
    // before it goes, so the pointer stays valid while the thread runs.
    worker_ = std::thread([this, folder = folder_] {
        auto progress = [this](const std::string& text, uint32_t percent) {
            QMetaObject::invokeMethod(this, [this, text, percent] { OnProgress(text, percent); }, Qt::QueuedConnection);
        };
        const LocalPkgIndexResult result = make_local_pkg_index(folder, progress);
        QMetaObject::invokeMethod(this, [this, result] { OnFinished(result); }, Qt::QueuedConnection);
    });
}

void DLgLocalPkgMakeIdx::OnProgress(const std::string& text, uint32_t percent) {
    percent_->setText(toQString(base::format_to_string("%u%%", percent)));
    lines_->addItem(toQString(text));
}

void DLgLocalPkgMakeIdx::OnFinished(const LocalPkgIndexResult& result) {
    if (worker_.joinable()) worker_.join();
    running_ = false;
    total_size_ = result.accepted_size();
    // A failed build stays open for the operator to read the lines and close it.
    if (!result.built) return;
    if (!result.saved && inform) inform("提示", "游戏索引制作失败！");
    accept();
}

void DLgLocalPkgMakeIdx::done(int result) {
    if (running_) return;  // closing waits for the index thread
    QDialog::done(result);
}

}  // namespace lumisk::resource
