/*
 * Takes an exported disk image from the choice of its file to the notice that tells the server
 * about it. ChooseExport fills info_, OnImport checks the name and the target folder and starts a
 * worker on a job of its own, and the worker's last act is a queued call that brings the outcome
 * to OnFinished on the UI thread. There the worker is joined and a finished copy goes to
 * OnAnnounce, which keeps the announcement in unannounced_ until it was sent. A joinable worker_
 * is what counts as copying, so the join decides when a new import or a close may go ahead.
 */
#include "Dlg/DlgDisklessModule/DlgImportImg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <map>

#include "Dlg/DlgDisklessModule/ImageDialogHelpers.h"
#include "Dlg/DlgDisklessModule/ImageRequests.h"
#include "base/string_util.h"
#include "controls/CTextEdit.h"
#include "datamgr/DataMgr.h"
#include "platform/atomic_file.h"
#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace lumisk::diskless {

using controls::gbk::toQString;

DlgImportImg::DlgImportImg(ImageContext& context, QWidget* parent)
    : QDialog(parent), context_(context), name_(new controls::CTextEdit(this)), progress_(new QProgressBar(this)),
      status_(new QLabel(toQString("正在导入:"), this)) {
    setWindowTitle(toQString("导入镜像"));
    PaintWhite(this);
    name_->m_nMaxBytes = 250;
    pick_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "选择镜像", 80);
    import_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "导入镜像", 80);
    stop_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "终止", 80);
    announce_ = SkinButton(this, context_.images_dir, "btn3_bkg.bmp", "通知服务器", 80);
    announce_->setVisible(false);
    progress_->setRange(0, 100);
    auto* layout = new QVBoxLayout(this);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(toQString("镜像导入："), this));
    line->addWidget(name_, 1);
    line->addWidget(pick_);
    layout->addLayout(line);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(announce_);
    buttons->addWidget(import_);
    buttons->addWidget(stop_);
    layout->addLayout(buttons);
    connect(pick_, &QAbstractButton::clicked, this, [this] { OnPick(); });
    connect(import_, &QAbstractButton::clicked, this, [this] { OnImport(); });
    connect(stop_, &QAbstractButton::clicked, this, [this] { OnStop(); });
    connect(announce_, &QAbstractButton::clicked, this, [this] { OnAnnounce(); });
    setIdle(true);
}

DlgImportImg::~DlgImportImg() {
    // The stop comes first, so the join waits for the copy to break off and not for a whole image.
    // The worker uses this object and import_run_, so both must outlive it.
    if (import_run_) import_run_->stop();
    joinWorker();
}

void DlgImportImg::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

void DlgImportImg::setIdle(bool idle) {
    progress_->setVisible(!idle);
    status_->setVisible(!idle);
    // The name box stays editable during a copy; edits do not reach the running job, which holds
    // its own name.
    pick_->EnableButton(idle);
    import_->EnableButton(idle);
    stop_->EnableButton(!idle);
}

bool DlgImportImg::ChooseExport(const std::string& native_path) {
    export_file_ = native_path;
    // Cleared before the read, so a file that cannot be read or parsed leaves no info of an
    // earlier pick behind and OnImport refuses. export_file_ keeps the new path even then, and the
    // next pick starts from it.
    info_.reset();
    const auto text = platform::read_file(native_path, kExportFileMax);
    std::string why;
    if (!text) {
        USTD_LOG(ustd::log::kError, "xml file not exsit.");
        return false;
    }
    info_ = read_export(*text, &why);
    if (!info_) {
        USTD_LOG(ustd::log::kError, "export file %s refused: %s", platform::log_name(native_path).c_str(), why.c_str());
        return false;
    }
    name_->setText(toQString(info_->disk_name));
    return true;
}

void DlgImportImg::OnPick() {
    const std::string path = context_.pick_export_file ? context_.pick_export_file(export_file_) : std::string();
    // An empty path means cancelled or no picker set; the earlier file and its info_ stay.
    if (!path.empty()) ChooseExport(path);
}

void DlgImportImg::OnImport() {
    // Holds until OnFinished has joined the worker. Assigning to a std::thread that is still
    // joinable would end the program, so worker_ may be replaced below only after that join.
    if (copying()) return;
    if (unannounced_) {  // announced first, or it would be forgotten
        if (context_.inform) context_.inform("", kNotAnnounced);
        return;
    }
    // Text that cannot be converted to GBK is handled as an empty name.
    const std::string name = controls::gbk::fromQString(name_->text()).value_or("");
    std::map<uint32_t, cy::bv::ImageInfo> images;
    context_.model->get_image_list(images);
    for (const auto& [id, image] : images) {
        if (platform::gbk::iequals(image.name, name)) {
            if (context_.inform) context_.inform("", "该镜像名称已存在，请修改！");
            return;
        }
    }
    if (!info_) {
        if (context_.inform) context_.inform("", "读取还原点信息失败！");
        return;
    }
    cy::bv::DataMgr::ServerItem server;
    if (!context_.model->get_main_diskless_server(server) || server.disk_path.empty()) {
        if (context_.inform) context_.inform("", "主服务连接异常！");
        return;
    }
    // The image folder as the server names it: a letter alone is that drive's root.
    std::string windows = server.disk_path;
    // "D" becomes "D:", and "V:\images\" becomes "V:\images" in the loop below, so the path given
    // to to_native ends in exactly one backslash.
    if (windows.size() == 1) windows += ":";
    while (!windows.empty() && (windows.back() == '\\' || windows.back() == '/')) windows.pop_back();
    std::string native;
    if (!context_.to_native || !context_.to_native(windows + "\\", native)) {
        if (context_.inform)
            context_.inform("", base::format_to_string("打开文件:%s 失败，错误码：%d !", windows.c_str(), ENOENT));
        return;
    }
    ImportJob job;
    job.export_file = export_file_;
    job.info = *info_;
    job.image_name = name;
    job.dest_root_native = native;
    job.dest_root_windows = windows;
    // A copy, because the wrapped hooks are moved into the import while hooks_ must still serve a
    // later one.
    ImageImport::Hooks hooks = hooks_;
    QPointer<DlgImportImg> self(this);
    auto progress = hooks_.progress;
    // Runs on the worker: the caller's own hook is called right there, the widgets are updated
    // later by the queued call.
    hooks.progress = [this, self, progress](int percent, const std::string& text) {
        if (progress) progress(percent, text);
        QMetaObject::invokeMethod(this, [self, percent, text] {
            if (!self) return;
            self->progress_->setValue(percent);
            self->status_->setText(toQString(text));
        }, Qt::QueuedConnection);
    };
    // Set before the thread starts, since the worker uses it at once.
    import_run_ = std::make_unique<ImageImport>(std::move(hooks));
    close_requested_ = false;
    progress_->setValue(0);
    setIdle(false);
    // The job is copied into the thread, so picking another file cannot change a running copy.
    worker_ = std::thread([this, self, job] {
        const ImportOutcome outcome = import_run_->run(job);
        QMetaObject::invokeMethod(this, [self, outcome] {
            if (self) self->OnFinished(outcome);
        }, Qt::QueuedConnection);
    });
}

QWidget& DlgImportImg::announceButton() {
    return *announce_;
}

void DlgImportImg::OnAnnounce() {
    if (!unannounced_) return;
    // The image is the server's only once the announcement left; until then the copied files
    // are kept and the operator announces again (importing again would find them in the way).
    const bool sent = context_.requests->announce_image(*unannounced_);
    if (sent) unannounced_.reset();
    // The first try and later presses share this path: a failed send shows the button, a
    // successful one hides it.
    announce_->setVisible(!sent);
    if (context_.inform) context_.inform("", sent ? "导入成功！" : kNotAnnounced);
}

void DlgImportImg::OnStop() {
    if (import_run_) import_run_->stop();
}

void DlgImportImg::OnFinished(const ImportOutcome& outcome) {
    // The worker posted this call as its last step, so the join is short. From here copying() is
    // false.
    joinWorker();
    setIdle(true);
    switch (outcome.status) {
    case ImportStatus::kDone:
        // Stored before the send, so a failed one leaves it ready for the button.
        unannounced_ = outcome.announcement;
        OnAnnounce();
        break;
    case ImportStatus::kVersionsUnreadable:
        if (context_.inform) context_.inform("", "读取还原点信息失败！");
        break;
    case ImportStatus::kBadName:
        if (context_.inform) context_.inform("", "该镜像名称不能作为文件夹名称，请修改！");
        break;
    case ImportStatus::kOpenFailed:
        if (context_.inform)
            context_.inform("", base::format_to_string("打开文件:%s 失败，错误码：%d !", outcome.path.c_str(), outcome.error));
        break;
    case ImportStatus::kNoSpace:
        if (context_.inform) context_.inform("", "镜像盘磁盘空间不足！");
        break;
    case ImportStatus::kConvertFailed:
        if (context_.inform) context_.inform("", "镜像转换失败！");
        break;
    case ImportStatus::kStopped:
    case ImportStatus::kCopyFailed:
        break;
    }
    if (close_requested_) QDialog::reject();
}

void DlgImportImg::reject() {
    if (copying()) {
        // The copy stops between chunks; the dialog closes when the worker has ended.
        close_requested_ = true;
        OnStop();
        return;
    }
    // Closed unannounced, the copied image is nobody's: the operator decides.
    if (unannounced_ && context_.confirm && !context_.confirm("提示", kCloseUnannounced)) return;
    QDialog::reject();
}

void DlgImportImg::closeEvent(QCloseEvent* event) {
    if (copying()) {
        // The window must outlive the worker, so the event is refused; reject() notes the wish and
        // OnFinished closes the dialog.
        event->ignore();
        reject();
        return;
    }
    // For a visible dialog the base handler calls reject(), so the title bar's close also asks
    // about an unannounced image.
    QDialog::closeEvent(event);
}

}  // namespace lumisk::diskless
