/*
 * Two dialogs: one lists the boot tasks, the other edits a single task. The list dialog works on
 * its own BootTaskList, and its add, modify and delete handlers change that copy and then redraw
 * through handle_notify with wparam 1. The server is sent the whole list when the window is
 * closed, or when the operator agrees to send edits kept from a failed close. Server files are
 * reached through server_drives, which is set after construction and handed on to the editor
 * before it runs.
 */
#include "policy/CDlgAutoRunTask.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

#include "common/ServerDrivePaths.h"
#include "controls/CNumEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/FilePicker.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"

namespace lumisk::policy {

using controls::gbk::toQString;

namespace {
const char* const kCaption = "开机启动任务提示";
const char* const kSendKeptEdits = "开机启动任务的修改尚未发送到服务器。与服务器的连接已恢复，是否现在发送？";
}  // namespace

// Mode 0 adds and mode 1 modifies. The task is held as a copy, so a cancelled edit leaves the
// caller's record alone, and whether the console runs on the server's machine is read once here.
CDlgAutoRunTaskInfo::CDlgAutoRunTaskInfo(cy::bv::DataMgr& model, client::ClientPrompt& prompt, int mode, BootTask task,
                                         QWidget* parent)
    : QDialog(parent), prompt_(prompt), task_(std::move(task)), local_(model.is_local_console() == 1) {
    setWindowTitle(toQString(mode == 0 ? "添加开机启动任务" : "修改开机启动任务"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new controls::GbkLineEdit(this);
    kind_ = new QComboBox(this);
    kind_->addItem(toQString(BootTaskKindText(1)));
    kind_->addItem(toQString(BootTaskKindText(2)));
    form->addRow(toQString("任务名称："), name_);
    form->addRow(toQString("任务类型："), kind_);
    layout->addLayout(form);
    groups_ = new controls::CXListCtrl(this);
    groups_->InsertColumn(0, "启用", Qt::AlignHCenter, 50);
    groups_->InsertColumn(1, "客户机分组名称", Qt::AlignLeft, 185);
    std::vector<std::string> names;
    model.get_group_list(names);
    for (const std::string& name : names) {
        const int row = groups_->items().InsertItem(groups_->items().GetItemCount(), "");
        groups_->items().SetItemText(row, 1, name);
        // Groups are matched by name. A group of the task that the model does not list gets no
        // row, so saving leaves it out of the record.
        const bool ticked = mode == 1 && std::find(task_.target_client_group.begin(), task_.target_client_group.end(),
                                                   name) != task_.target_client_group.end();
        groups_->items().SetCheckbox(row, 0, ticked ? 1 : 0);
    }
    layout->addWidget(groups_);
    all_groups_ = new QCheckBox(toQString("启用所有分组"), this);
    layout->addWidget(all_groups_);
    // Ticks the box when the number of ticked rows equals the number of rows, which also holds for
    // a list without groups (0 == 0).
    auto refresh_all = [this]() {
        const int rows = groups_->items().GetItemCount();
        all_groups_->setChecked(groups_->items().CountCheckedItems(0) == rows);
    };
    refresh_all();
    connect(groups_, &controls::CXListCtrl::checkboxClicked, this, refresh_all);
    // Uses clicked, which setChecked does not emit. With toggled, unticking one group would make
    // refresh_all untick this box and so clear the other groups too.
    connect(all_groups_, &QCheckBox::clicked, this, [this](bool on) {
        for (int r = 0; r < groups_->items().GetItemCount(); ++r) groups_->items().SetCheckbox(r, 0, on ? 1 : 0);
    });
    auto* delay_row = new QHBoxLayout;
    delay_on_ = new QCheckBox(toQString("启用延时启动"), this);
    delay_ = new controls::CNumEdit(this);
    delay_->setBoxName("延时启动");  // beside its check box, which is no label
    delay_->setText(QString::number(mode == 1 ? task_.delay_time : 0));
    // A stored delay of 0 means no delay, so such a task opens with the box unticked. The edit's
    // state is set by hand on the next line because the toggled connection is made after this.
    delay_on_->setChecked(mode == 1 && task_.delay_time != 0);
    delay_->setEnabled(delay_on_->isChecked());
    connect(delay_on_, &QCheckBox::toggled, delay_, &QWidget::setEnabled);
    delay_row->addWidget(delay_on_);
    delay_row->addWidget(delay_);
    delay_row->addWidget(new QLabel(toQString("秒"), this));
    layout->addLayout(delay_row);
    path_box_ = new QGroupBox(this);
    auto* box_layout = new QVBoxLayout(path_box_);
    path_label_ = new QLabel(path_box_);
    box_layout->addWidget(path_label_);
    auto* path_row = new QHBoxLayout;
    path_ = new controls::GbkLineEdit(path_box_);
    browse_ = new QPushButton(QStringLiteral("..."), path_box_);
    path_row->addWidget(new QLabel(toQString("执行文件："), path_box_));
    path_row->addWidget(path_);
    path_row->addWidget(browse_);
    box_layout->addLayout(path_row);
    params_ = new controls::GbkLineEdit(path_box_);
    auto* param_row = new QHBoxLayout;
    param_row->addWidget(new QLabel(toQString("运行参数："), path_box_));
    param_row->addWidget(params_);
    box_layout->addLayout(param_row);
    layout->addWidget(path_box_);
    // Stored and sent is the server's drive form, which the server reads the file by.
    exists = [this](const std::string& path) {
        return server_drives != nullptr && !common::server_file_of(*server_drives, path).empty();
    };
    // Opens in the folder of the file in the edit, else on one of the server's drives.
    pick_file = [this]() {
        if (server_drives == nullptr) return std::string();
        const QString picked = controls::PickOpenFile(
            this, QString(), controls::PickerPath(common::native_path_of(*server_drives, path_->GetWindowText())),
            toQString("所有文件 (*)"), controls::PickerPaths(common::drive_folders(*server_drives)));
        // Turns the choice into the file system's own bytes, the form windows_path_of is given; a
        // cancelled picker yields an empty string.
        return QFile::encodeName(picked).toStdString();
    };
    connect(browse_, &QPushButton::clicked, this, &CDlgAutoRunTaskInfo::OnBrowse);
    // Filled before the type box is connected, so selecting the stored type does not call
    // applyKind yet.
    if (mode == 1) {
        name_->SetWindowText(task_.auto_run_task_name);
        kind_->setCurrentIndex(task_.auto_run_task_type == 2 ? 1 : 0);
        path_->SetWindowText(task_.auto_run_task_type == 1 ? task_.run_file_path : task_.down_run_file_path);
        params_->SetWindowText(task_.run_param);
    }
    connect(kind_, &QComboBox::currentIndexChanged, this, [this]() { applyKind(); });
    // Called once by hand: the connection above reacts to later changes, and a new task starts at
    // index 0 without one.
    applyKind();
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(toQString("保存设置"), this);
    auto* cancel = new QPushButton(toQString("取消保存"), this);
    // accept is virtual, so this click reaches the override below and its checks run before the
    // dialog can close.
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

// Index 0 is task type 1 and index 1 is type 2. Switching changes the labels and what may be used
// but leaves the path text, so a path typed for one type is still there, and is checked, under the
// other.
void CDlgAutoRunTaskInfo::applyKind() {
    if (kind_->currentIndex() == 0) {
        path_box_->setTitle(toQString("执行出盘盘符文件"));
        path_label_->setText(toQString("请输入客户机出盘盘符上的执行文件的全路径："));
        path_->setEnabled(true);
        browse_->hide();
    } else {
        path_box_->setTitle(toQString("下载执行文件"));
        // Files on the server's machine can be chosen only where the console runs there.
        path_label_->setText(toQString(local_ ? "请输入当前服务器上的下发执行文件的全路径："
                                              : "提示：此功能需要在运行了澄屿大师服务端的机器上登录控制台！"));
        path_->setEnabled(local_);
        browse_->show();
        browse_->setEnabled(local_);
    }
}

void CDlgAutoRunTaskInfo::OnBrowse() {
    if (server_drives == nullptr || !pick_file) return;
    const std::string picked = pick_file();
    if (picked.empty()) return;
    std::string unusable;
    // An empty result means the file cannot be used: unusable then names a part that cannot be
    // expressed, or stays empty when the file lies outside the server's disks. In both cases the
    // path edit keeps its old text.
    const std::string windows = common::windows_path_of(*server_drives, picked, &unusable);
    if (windows.empty()) {
        prompt_.show(kCaption,
                     unusable.empty() ? "所选文件不在服务器的磁盘上，请选择服务器磁盘上的文件！"
                                      : common::unusable_name_text(unusable),
                     client::ClientPrompt::kInformation);
        return;
    }
    path_->SetWindowText(windows);
}

void CDlgAutoRunTaskInfo::accept() {
    BootTaskEntries e;
    e.name = name_->GetWindowText();
    // The type box lists the types in order from 1, so index 1 is saved as type 2; reordering its
    // items would change what is stored.
    e.kind = static_cast<uint32_t>(kind_->currentIndex() + 1);
    for (int r = 0; r < groups_->items().GetItemCount(); ++r) {
        if (groups_->items().GetCheckbox(r, 0) == 1) e.groups.push_back(groups_->items().GetItemText(r, 1));
    }
    e.delay_on = delay_on_->isChecked();
    // An empty delay edit becomes 0, because strtoul returns 0 when it finds no digits.
    e.delay = static_cast<uint32_t>(std::strtoul(delay_->GetWindowText().c_str(), nullptr, 10));
    e.path = path_->GetWindowText();
    e.params = params_->GetWindowText();
    bool groups_confirmed = false;
    // Runs again after the group question is answered with yes. With no group ticked and an empty
    // path, the first round asks about the groups, the second passes that check and refuses the
    // path. The question cannot come back, since groups_confirmed stays true.
    for (;;) {
        const BootTaskCheck check = CheckBootTask(e, groups_confirmed, exists);
        if (check.ok) break;
        if (check.question) {
            // Declining returns to the open editor with the entries as typed.
            if (!prompt_.confirm(kCaption, check.message, client::ClientPrompt::kInformation)) return;
            groups_confirmed = true;
            continue;
        }
        prompt_.show(kCaption, check.message, client::ClientPrompt::kInformation);
        return;
    }
    // Assigned once the checks have passed, so a refused save leaves task_ untouched. The caller
    // reads the result through task() after the dialog is accepted.
    task_ = ApplyBootTask(task_, e);
    QDialog::accept();
}

// tasks_ loads the model's list while it is constructed, so the first fill already has rows to
// show. The subscription comes after the widgets are built because a notification leads straight
// into fill and updateButtons.
CDlgAutoRunTask::CDlgAutoRunTask(cy::bv::DataMgr& model, PolicyRequests& requests, client::ClientPrompt& prompt,
                                 cy::msg::NotifyMgr* subscriptions, QWidget* parent)
    : QDialog(parent), model_(model), prompt_(prompt), subscriptions_(subscriptions), tasks_(model, requests) {
    setWindowTitle(toQString("开机启动任务"));
    auto* layout = new QVBoxLayout(this);
    auto* rules = new QGroupBox(toQString("开机任务规则"), this);
    auto* rules_layout = new QVBoxLayout(rules);
    auto* text = new QLabel(toQString(
        "1、客户机在无盘超管状态下，不会执行开机启动任务\r\n\r\n2、开机任务支持：exe、bat、reg等可执行文件类型\r\n\r\n"
        "3、开机任务支持：①执行客户机出盘盘符上的文件  ②下发并执行运行了澄屿大师服务端的机器上的文件\r\n\r\n"
        "4、下发服务器文件并执行，需要在运行了澄屿大师服务端的机器上登录控制台，才可以选择服务端机器上的文件"), rules);
    text->setWordWrap(true);
    rules_layout->addWidget(text);
    layout->addWidget(rules);
    auto* box = new QGroupBox(toQString("开机启动任务列表"), this);
    auto* box_layout = new QVBoxLayout(box);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(toQString("添加(A)"), box);
    modify_ = new QPushButton(toQString("修改(M)"), box);
    delete_ = new QPushButton(toQString("删除(D)"), box);
    open_ = new QPushButton(toQString("打开目录(O)"), box);
    all_ = new QCheckBox(toQString("启用全部开机任务"), box);
    for (QWidget* w : std::initializer_list<QWidget*>{add, modify_, delete_, open_, all_}) buttons->addWidget(w);
    box_layout->addLayout(buttons);
    list_ = new controls::CXListCtrl(box);
    // The order must match the cells made by MakeBootTaskRow, as fill writes cell c into column c.
    const std::pair<const char*, int> columns[] = {{"启用", 60}, {"任务ID", 60}, {"任务名称", 80}, {"任务类型", 180},
                                                   {"所属客户机分组", 120}, {"延时启动(秒)", 80}, {"执行文件路径", 150}};
    int index = 0;
    for (const auto& [caption, width] : columns) list_->InsertColumn(index++, caption, Qt::AlignLeft, width);
    list_->items().SetColumnSortType(1, 2);
    list_->items().SetColumnSortType(5, 2);
    list_->items().m_nSortColumn = 1;
    box_layout->addWidget(list_);
    layout->addWidget(box);
    connect(add, &QPushButton::clicked, this, &CDlgAutoRunTask::OnAdd);
    connect(modify_, &QPushButton::clicked, this, &CDlgAutoRunTask::OnModify);
    connect(delete_, &QPushButton::clicked, this, &CDlgAutoRunTask::OnDelete);
    connect(open_, &QPushButton::clicked, this, [this]() {
        const auto ids = selectedIds();
        // The selection is checked against the map first, because at() throws for an id it does
        // not hold.
        if (ids.empty() || tasks_.tasks().count(ids.front()) == 0) return;
        const BootTask& task = tasks_.tasks().at(ids.front());
        if (task.auto_run_task_type != 2 || server_drives == nullptr) return;
        const std::string native = common::server_file_of(*server_drives, task.down_run_file_path);
        if (native.empty()) return;
        // Decodes the native bytes back to a Qt name; absolutePath then gives the folder that
        // holds the file, so the folder is opened and the program is not run.
        const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(native)));
        QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
    });
    // Bound to clicked so that the setChecked calls elsewhere do not come back here. With toggled,
    // unticking one of three tasks would clear this box and thereby disable the other two.
    connect(all_, &QCheckBox::clicked, this, [this](bool on) {
        tasks_.SetAllEnabled(on);
        fill();
    });
    connect(list_, &controls::CXListCtrl::checkboxClicked, this, [this](int row, int) {
        // The row's item data is the task id. Row numbers change when the list is sorted and must
        // not be used as ids.
        tasks_.SetEnabled(list_->items().GetItemData(row), list_->items().GetCheckbox(row, 0) == 1);
        all_->setChecked(tasks_.AllEnabled());
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() { updateButtons(); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this]() { OnModify(); });
    fill();
    updateButtons();
    if (subscriptions_) subscriptions_->subscribe(cy::msg::kNotifyAutoRunTasks, this);
    resize(760, 520);
}

// Matches the subscription made in the constructor; without it the notifier would keep a pointer
// to a destroyed dialog.
CDlgAutoRunTask::~CDlgAutoRunTask() {
    if (subscriptions_) subscriptions_->unsubscribe(cy::msg::kNotifyAutoRunTasks, this);
}

// Brings the table in line with tasks_ without rebuilding it: rows whose task is gone are removed,
// missing ones are appended, then the texts and ticks are written anew. With rows 1, 2, 3 and
// tasks 1, 3, 4, row 2 goes, 4 is added at the end, and 1 and 3 keep their rows.
void CDlgAutoRunTask::fill() {
    auto& items = list_->items();
    std::map<uint32_t, BootTaskRow> by_id;
    for (const auto& [id, task] : tasks_.tasks()) by_id[id] = MakeBootTaskRow(task);
    // Rows keyed by their task id (column 1).
    std::vector<int> gone;
    for (int r = 0; r < items.GetItemCount(); ++r) {
        if (by_id.count(items.GetItemData(r)) == 0) gone.push_back(r);
    }
    // The row numbers were gathered before anything was removed, so they go in as one batch;
    // deleting inside the loop above would shift the rows still to be visited.
    items.DeleteItems(gone);
    std::set<uint32_t> present;
    for (int r = 0; r < items.GetItemCount(); ++r) present.insert(items.GetItemData(r));
    for (const auto& [id, row] : by_id) {
        if (present.count(id) == 0) {
            const int r = items.InsertItem(items.GetItemCount(), "");
            items.SetItemData(r, id);
        }
    }
    for (int r = 0; r < items.GetItemCount(); ++r) {
        // The two steps above leave just rows whose id is in by_id, which is what makes at() hold
        // here.
        const BootTaskRow& row = by_id.at(items.GetItemData(r));
        for (size_t c = 1; c < row.cells.size(); ++c) items.SetItemText(r, static_cast<int>(c), row.cells[c]);
        items.SetCheckbox(r, 0, row.enabled ? 1 : 0);
    }
    // Sorting comes after the cells are written, so new and changed rows are placed by their
    // current texts.
    if (items.NeedSort()) items.SortItems();
    all_->setChecked(tasks_.AllEnabled());
}

// Returns task ids rather than row numbers, so the result still fits after a redraw or a sort.
std::vector<uint32_t> CDlgAutoRunTask::selectedIds() const {
    std::vector<uint32_t> ids;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) ids.push_back(list_->items().GetItemData(index.row()));
    return ids;
}

void CDlgAutoRunTask::updateButtons() {
    const auto ids = selectedIds();
    // Also requires that the id is in tasks_, which the at() call for the open button below relies
    // on.
    const bool one = ids.size() == 1 && tasks_.tasks().count(ids.front()) != 0;
    modify_->setEnabled(one);
    delete_->setEnabled(!ids.empty());
    // Opening the folder needs a download task and a console on the server's own machine, since
    // the file lies on that machine's disks.
    open_->setEnabled(one && tasks_.tasks().at(ids.front()).auto_run_task_type == 2 && model_.is_local_console() == 1);
}

void CDlgAutoRunTask::OnAdd() {
    CDlgAutoRunTaskInfo editor(model_, prompt_, 0, BootTask{}, this);
    editor.server_drives = server_drives;
    if (run_editor(editor) != QDialog::Accepted) return;
    // The editor started from an empty record; Add gives it its id and sets it disabled.
    tasks_.Add(editor.task());
    // A wparam of 1 skips the reload in handle_notify, leaving a plain redraw of the table and the
    // buttons.
    handle_notify(cy::msg::kNotifyAutoRunTasks, 1, 0, nullptr, 0);
}

// Double clicks come here as well, whatever the state of the modify button, so the selection is
// checked again. With several rows selected the first one is edited.
void CDlgAutoRunTask::OnModify() {
    const auto ids = selectedIds();
    if (ids.empty() || tasks_.tasks().count(ids.front()) == 0) return;
    CDlgAutoRunTaskInfo editor(model_, prompt_, 1, tasks_.tasks().at(ids.front()), this);
    editor.server_drives = server_drives;
    if (run_editor(editor) != QDialog::Accepted) return;
    // If a reload dropped the task while the editor was open, Replace finds no such id and the
    // save changes nothing.
    tasks_.Replace(editor.task());
    handle_notify(cy::msg::kNotifyAutoRunTasks, 1, 0, nullptr, 0);
}

// Removes the selected tasks from the working copy without asking; the server learns of it when
// the list is sent.
void CDlgAutoRunTask::OnDelete() {
    tasks_.Delete(selectedIds());
    handle_notify(cy::msg::kNotifyAutoRunTasks, 1, 0, nullptr, 0);
}

// A wparam of 0 means that the server's list has arrived, and other values just redraw. Without
// local edits Reload takes the new list. With edits it refuses, and the operator is asked to send
// them if an earlier send had failed; edits that no one has tried to send yet are kept without a
// question.
void CDlgAutoRunTask::handle_notify(uint32_t id, uint32_t wparam, int32_t, const cy::msg::Payload&, int32_t) {
    if (id != cy::msg::kNotifyAutoRunTasks) return;
    if (wparam == 0 && !tasks_.Reload() && tasks_.Unsent()) {
        // The server's list came with a log-in while edits that did not leave are open here:
        // they stay, and the operator may send them now that the link is back.
        fill();
        updateButtons();
        // The second half runs on a yes alone. If the operator declines, or the send fails again,
        // the dialog stays open with the edits and the table is drawn once more below.
        if (prompt_.confirm(kCaption, kSendKeptEdits, client::ClientPrompt::kQuestion) && tasks_.Close()) {
            // The list has just been sent and stored by Close, so the dialog can end here without
            // going through the close box.
            QDialog::done(QDialog::Accepted);
            return;
        }
    }
    fill();
    updateButtons();
}

// Closing the window is what sends the list, even when nothing was edited. A send that fails here
// also marks the list as unsent, which later makes handle_notify offer to send it once the
// server's list arrives again.
void CDlgAutoRunTask::closeEvent(QCloseEvent* event) {
    if (!tasks_.Close()) {
        event->ignore();  // not sent (no link): the list stays; Esc still leaves without sending
        return;
    }
    QDialog::closeEvent(event);
}

void CDlgAutoRunTask::keyPressEvent(QKeyEvent* event) {
    QDialog::keyPressEvent(event);  // Esc and Enter end the dialog without sending
}

}  // namespace lumisk::policy
