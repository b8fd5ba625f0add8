/*
 * Lets the user pick or drop an INF file and imports it into the store on a thread of its own.
 * StartImport marks the dialog busy and starts the worker; the worker queues OnProgress calls and
 * finally Finish to the UI thread, where Finish joins it, frees the controls and emits the
 * signals. From StartImport until importEnded the store belongs to the worker. running_ is touched
 * on the UI thread alone, so it needs no lock, while alive_ is shared with the queued calls
 * because they can outlast the dialog.
 */
#include "netcard/CDlgPnpImport.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QGroupBox>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "controls/CDropEdit.h"
#include "controls/GbkText.h"
#include "platform/native_name.h"

namespace netcard {

using lumisk::controls::gbk::toQString;

CDlgPnpImport::CDlgPnpImport(PnpIndexStore* store, std::string hwid, NetPnpPageHooks hooks, QWidget* parent)
    : QDialog(parent), store_(store), hwid_(std::move(hwid)), hooks_(std::move(hooks)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    setWindowTitle(toQString("手动导入网卡驱动"));
    auto* group = new QGroupBox(toQString("请选择要导入的INF文件"), this);
    path_ = new lumisk::controls::CDropEdit(group);
    path_->m_nMode = lumisk::controls::CDropEdit::FilesOnly;
    path_->setBoxName("INF文件");  // the group's title asks for it; a refusal names the box
    path_->m_bMultiple = false;
    path_->m_filter = {"inf"};
    browse_ = new QPushButton(toQString("..."), group);
    auto* row = new QHBoxLayout(group);
    row->addWidget(path_, 1);
    row->addWidget(browse_);
    status_ = new QLabel(this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    status_->hide();
    progress_->hide();
    close_ = new QPushButton(toQString("关闭"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(status_);
    layout->addWidget(progress_);
    layout->addWidget(close_, 0, Qt::AlignRight);
    resize(420, 160);

    connect(close_, &QPushButton::clicked, this, &CDlgPnpImport::reject);
    connect(browse_, &QPushButton::clicked, this, [this] {
        if (!hooks_.pick_inf) return;
        const std::string file = hooks_.pick_inf(this, path_->text().toStdString());
        if (file.empty()) return;
        struct stat st;
        // A path that cannot be looked up starts nothing; the box shows the refusal in place of
        // the path.
        if (::stat(file.c_str(), &st) != 0) {
            path_->setText(toQString("无效的目录"));
            return;
        }
        path_->setText(QString::fromStdString(file));
        StartImport(file);
    });
    connect(path_, &lumisk::controls::CDropEdit::dropped, this, [this](bool refused) {
        if (refused) {
            if (!path_->MessageText().empty() && hooks_.show_box)
                hooks_.show_box(this, "网卡PNP提示", path_->MessageText(), kNetPnpNone);
            return;
        }
        // Once one file has started, running_ is set and StartImport turns the others away, so two
        // dropped files do not import side by side.
        for (const QString& file : path_->Files()) StartImport(file.toStdString());
    });
}

CDlgPnpImport::~CDlgPnpImport() {
    // The queued calls are addressed to qApp and are not removed with the dialog, so the flag is
    // cleared for them first. The join must follow because the worker still uses store_ and hwid_,
    // and destroying a joinable std::thread ends the program.
    alive_->store(false);
    if (worker_.joinable()) worker_.join();
}

void CDlgPnpImport::SetBusy(bool busy) {
    running_ = busy;
    path_->setEnabled(!busy);
    browse_->setEnabled(!busy);
    close_->setEnabled(!busy);
}

// Refuses an empty path, a card without hardware id, a missing store and a second import while one
// runs. True means only that the worker was started; the outcome arrives in Finish.
bool CDlgPnpImport::StartImport(const std::string& path) {
    if (path.empty() || hwid_.empty() || !store_ || running_) return false;
    // Assigning over a joinable std::thread would end the program.
    if (worker_.joinable()) worker_.join();
    SetBusy(true);
    status_->show();
    progress_->show();
    status_->setText(toQString("正在对导入文件进行初始化..."));
    progress_->setValue(0);
    QPointer<CDlgPnpImport> self(this);
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    worker_ = std::thread([this, self, alive, path] {
        PnpImportResult result;
        const bool ok = ImportPnpDriver(*store_, hwid_, path, &result, [self, alive](int percent) {
            QMetaObject::invokeMethod(
                qApp, [self, alive, percent] {
                    if (*alive && self) self->OnProgress(percent);
                },
                Qt::QueuedConnection);
        });
        // Queued to the same receiver once the import has returned, so progress calls queued
        // earlier run before Finish.
        QMetaObject::invokeMethod(
            qApp, [self, alive, ok, result, path] {
                if (*alive && self) self->Finish(ok, result, path);
            },
            Qt::QueuedConnection);
    });
    return true;
}

// running_ is cleared by Finish, which is itself a queued call. The events must therefore be
// processed here; just joining the worker would leave running_ set.
void CDlgPnpImport::WaitForImport() {
    while (running_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The five known steps change the text; other values move the bar alone. 35 after 20 keeps the
// text of step 20 with the bar at 35, and 120 shows a full bar without the closing text of 100.
void CDlgPnpImport::OnProgress(int percent) {
    const char* text = nullptr;
    switch (percent) {
        case 10: text = "正在进行转码..."; break;
        case 20: text = "正在对INF文件进行解析..."; break;
        case 50: text = "正在转换数据结构..."; break;
        case 80: text = "正在更新驱动文件信息..."; break;
        case 100: text = "导入完成！"; break;
        default: break;
    }
    if (text) status_->setText(toQString(text));
    progress_->setValue(std::clamp(percent, 0, 100));
}

QString CDlgPnpImport::StatusText() const {
    return status_->text();
}

int CDlgPnpImport::ProgressValue() const {
    return progress_->value();
}

void CDlgPnpImport::Finish(bool ok, const PnpImportResult& result, const std::string& path) {
    // Posting this call was the worker's last act, so the join is short, and after it nothing else
    // uses the store.
    if (worker_.joinable()) worker_.join();
    if (ok) {
        // Must come before importEnded: the page's held merge asks Running() and would be put off
        // again, with no further signal to release it.
        SetBusy(false);
        // Stored before importDone, whose receiver takes the name. importEnded goes first, so a
        // held merge is finished before the page looks up the row of the imported card.
        last_card_name_ = result.card_name;
        emit importEnded();
        emit importDone();
        return;
    }
    // The box shows console text (GBK); the path is a name on this machine's disk (UTF-8).
    const std::string shown_path = platform::log_name(path);
    std::string text;
    // valid separates a file that was accepted but failed to import, shown with its reason, from
    // one that is no usable INF, for which the progress display is hidden as well.
    if (result.valid) {
        text = "导入网卡驱动INF文件失败！\r\n\r\n[" + shown_path + "]";
        // The reason is GBK text; the import put the disk's names into it in their GBK form.
        if (!result.error.empty()) text += "\r\n\r\n原因：" + result.error;
    } else {
        status_->hide();
        progress_->hide();
        text = "无效的网卡驱动INF文件！\r\n\r\n[" + shown_path + "]";
    }
    // Controls and store are released before the box is shown, so a held merge does not wait for
    // the user to answer it.
    SetBusy(false);
    emit importEnded();
    if (hooks_.show_box) hooks_.show_box(this, "提示", text, kNetPnpError);
}

// Without an ask hook a running import refuses the close. If the import ends while the question is
// open, running_ is already false and the wait returns at once.
void CDlgPnpImport::reject() {
    if (running_) {
        // The import cannot be cut short safely; the answer only decides whether the dialog
        // closes as soon as it has ended.
        if (!hooks_.ask || !hooks_.ask(this, "网卡PNP提示", "正在对导入的驱动INF文件进行处理，是否结束当前处理流程？")) return;
        WaitForImport();
    }
    QDialog::reject();
}

}  // namespace netcard
