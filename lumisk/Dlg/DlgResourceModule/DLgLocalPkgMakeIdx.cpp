/*
 * Builds a package index on a worker thread and saves it, with the dialog as its front end.
 * Showing the dialog starts the worker, which posts progress lines and then the result to the UI
 * thread as queued calls. A complete index is saved in the same run; one with skipped items comes
 * back unsaved, and after a yes a second worker saves it. Each finishing handler joins its worker
 * before going on, and running_ keeps the dialog from closing until the run has ended.
 */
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
    // With an error code the iterator does not throw on a folder it cannot open: it equals the
    // end, and the loop does nothing.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(native_folder, error)) {
        const std::string name = item.path().filename().string();
        // The prefix has 18 characters and the random part 6, so a name must be exactly 24 long;
        // other names that merely start alike are left in place.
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
    auto head = std::make_shared<pkt::pkgidx::PkgIdxHead>();  // first word 0, block size 0x8000, lists empty
    // total and skipped are filled by the maker as it runs, so a failure has to clear them again;
    // built stays false and head stays null.
    if (!pkt::pkgidx::make_pkg_idx(native_folder, *head, result.total, progress, &result.skipped)) {
        if (progress) progress("索引制作失败", 0);
        result.total = 0;
        result.skipped.clear();
        return result;
    }
    result.built = true;
    result.head = std::move(head);
    if (!result.skipped.empty()) {
        // Every client PC would get the package without these: the caller asks first.
        if (progress) {
            for (const pkt::pkgidx::PkgIdxSkipped& item : result.skipped)
                progress("未加入索引(" + skipped_reason_text(item.why) + ")：" + platform::log_name(item.path), 100);
        }
        // built set, saved clear and head still held is the state from which the caller can ask
        // and then save.
        return result;
    }
    save_local_pkg_index(native_folder, result, write_step);
    return result;
}

void save_local_pkg_index(const std::string& native_folder, LocalPkgIndexResult& result,
                          const pkt::pkgidx::PkgIdxWriteStep& write_step) {
    // Once a save was tried head is gone, so a second call returns here and leaves saved as it
    // was.
    if (!result.built || !result.head) return;
    const std::string path = native_folder + (native_folder.ends_with('/') ? "" : "/") + pkt::pkgidx::kPkgIdxFileName;
    pkt::pkgidx::PkgIdxError error{};
    result.saved = pkt::pkgidx::save_pkg_idx(path, *result.head, &error, write_step);
    if (!result.saved) {
        ustd::log::print(ustd::log::kError, __FILE__, __LINE__, __func__,
                         "local package index not saved: %s (%s)", platform::log_name(path).c_str(),
                         pkt::pkgidx::pkg_idx_error_text(error));
    }
    // The index is released after a failed save too; another try needs a new build.
    result.head.reset();
}

std::string skipped_reason_text(pkt::pkgidx::PkgIdxSkipped::Why why) {
    using Why = pkt::pkgidx::PkgIdxSkipped::Why;
    switch (why) {
    case Why::kNoGbkForm: return "名称无法转换为GBK";
    case Why::kBackslash: return "名称含有\\";
    case Why::kLink: return "符号链接";
    case Why::kSpecial: return "不是文件或目录";
    case Why::kUnlistable: return "目录无法读取";
    }
    return {};
}

std::string skipped_names_question(const std::vector<pkt::pkgidx::PkgIdxSkipped>& skipped) {
    constexpr size_t kShown = 10;
    // With 12 skipped items the text lists the first 10 and then a line giving the full count, 12,
    // not the 2 left over.
    std::string text = "以下文件或目录不能加入索引，客户机将得不到它们：\n";
    for (size_t i = 0; i < skipped.size() && i < kShown; ++i)
        text += platform::log_name(skipped[i].path) + "（" + skipped_reason_text(skipped[i].why) + "）\n";
    if (skipped.size() > kShown) text += base::format_to_string("……等共%zu个\n", skipped.size());
    return text + "是否仍然保存索引？";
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
    confirm = [this](const std::string& caption, const std::string& text) {
        return QMessageBox::question(this, toQString(caption), toQString(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
}

DLgLocalPkgMakeIdx::~DLgLocalPkgMakeIdx() {
    joinWorker();
}

void DLgLocalPkgMakeIdx::joinWorker() {
    // The joinable test lets the handlers and the destructor all call this: it does nothing when
    // no thread was started or it was joined before.
    if (worker_.joinable()) worker_.join();
}

void DLgLocalPkgMakeIdx::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown again after being hidden; the flag keeps that from starting a second
    // run.
    if (started_) return;
    started_ = true;
    running_ = true;
    // The thread reaches the dialog only through queued calls; the dialog waits for the thread
    // before it goes, so the pointer stays valid while the thread runs.
    worker_ = std::thread([this, folder = folder_] {
        auto progress = [this](const std::string& text, uint32_t percent) {
            // The text is captured by value because the call runs later on the UI thread, when the
            // worker's string may be gone.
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
    // The worker posts this call as its last step, so the wait is short. It must come before
    // worker_ is assigned again: assigning over a joinable std::thread ends the process.
    joinWorker();
    if (result.built && !result.saved && !result.skipped.empty()) {
        // Asked before an index that leaves files out is published; "no" keeps the old index and
        // the dialog open on its lines.
        if (confirm && confirm("提示", skipped_names_question(result.skipped))) {
            // The thread takes its own copy of the result, since the reference belongs to the
            // queued call and ends with it. The copy shares the index through head. running_ stays
            // true, so the dialog cannot close during the save.
            worker_ = std::thread([this, folder = folder_, saving = result]() mutable {
                save_local_pkg_index(folder, saving);
                QMetaObject::invokeMethod(this, [this, saving] { OnSaved(saving); }, Qt::QueuedConnection);
            });
            return;
        }
        running_ = false;
        total_size_ = 0;
        OnProgress("索引未保存", 0);
        return;
    }
    OnSaved(result);
}

void DLgLocalPkgMakeIdx::OnSaved(const LocalPkgIndexResult& result) {
    joinWorker();
    // Must be cleared before accept(), which ends in done() and would be turned away there.
    running_ = false;
    total_size_ = result.accepted_size();
    // A failed build stays open for the operator to read the lines and close it.
    if (!result.built) return;
    if (!result.saved && inform) inform("提示", "游戏索引制作失败！");
    accept();
}

void DLgLocalPkgMakeIdx::done(int result) {
    // OK, Escape and the window's close button all arrive here through accept or reject, so one
    // test covers them.
    if (running_) return;  // closing waits for the index thread
    QDialog::done(result);
}

}  // namespace lumisk::resource
