/*
 * Keeps a working copy of the boot tasks, keyed by id, that is edited apart from the model until
 * the whole list is sent. Changes to the map set edited_, which makes Reload refuse the server's
 * list until Close has sent the edits and stored them in the model. An editor's entries go through
 * CheckBootTask first, then ApplyBootTask, and the resulting record goes to Add or Replace.
 */
#include "policy/BootTasks.h"

#include <algorithm>
#include <cctype>

#include "common/WireTextLimit.h"
#include "datamgr/DataMgr.h"
#include "msg/Observer.h"

namespace lumisk::policy {

// In client form "D:\tools\run.bat" gives "bat", while "D:\v1.2\run" gives "" because its last dot
// lies in a folder name. "run.bat" without a separator and a path that ends in a dot give "" too.
std::string GetFileExtension(const std::string& path, PathForm form) {
    const char separator = form == PathForm::kClient ? '\\' : '/';
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind(separator);
    if (dot == std::string::npos || slash == std::string::npos || slash > dot) return "";
    return path.substr(dot + 1);
}

std::string BootTaskKindText(uint32_t kind) {
    if (kind == 1) return "执行客户机出盘盘符上的文件";
    if (kind == 2) return "下载服务器上的文件并执行";
    return "";
}

BootTaskRow MakeBootTaskRow(const BootTask& task) {
    BootTaskRow row;
    row.enabled = task.enable != 0;
    std::string groups;
    for (const std::string& g : task.target_client_group) groups += (groups.empty() ? "" : "，") + g;
    // The first cell stays empty because that column holds the check box; the positions of the
    // others must match the dialog's columns.
    row.cells = {"", std::to_string(task.auto_run_task_id), task.auto_run_task_name,
                 BootTaskKindText(task.auto_run_task_type), groups, std::to_string(task.delay_time),
                 task.auto_run_task_type == 1 ? task.run_file_path : task.down_run_file_path};
    return row;
}

BootTaskList::BootTaskList(cy::bv::DataMgr& model, PolicyRequests& requests) : model_(model), requests_(requests) {
    Reload();
}

bool BootTaskList::Reload() {
    if (edited_) return false;
    tasks_.clear();
    model_.get_autorun_tasks(tasks_);
    return true;
}

// One above the highest id, which the ordered map keeps last: ids 1 and 5 give 6. Deleting the
// highest task frees its id for the next new one.
uint32_t BootTaskList::NextId() const {
    return tasks_.empty() ? 1 : tasks_.rbegin()->first + 1;
}

uint32_t BootTaskList::Add(BootTask task) {
    task.auto_run_task_id = NextId();
    task.enable = 0;
    tasks_[task.auto_run_task_id] = task;
    edited_ = true;
    return task.auto_run_task_id;
}

void BootTaskList::Replace(const BootTask& task) {
    auto it = tasks_.find(task.auto_run_task_id);
    if (it == tasks_.end()) return;
    it->second = task;
    edited_ = true;
}

void BootTaskList::Delete(const std::vector<uint32_t>& ids) {
    // The erase stands left of the || so that it runs even when edited_ is already true; swapped,
    // the short circuit would skip it.
    for (uint32_t id : ids) edited_ = tasks_.erase(id) != 0 || edited_;
}

void BootTaskList::SetEnabled(uint32_t id, bool enabled) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    it->second.enable = enabled ? 1 : 0;
    edited_ = true;
}

void BootTaskList::SetAllEnabled(bool enabled) {
    for (auto& entry : tasks_) entry.second.enable = enabled ? 1 : 0;
    edited_ = true;
}

// True for an empty list as well.
bool BootTaskList::AllEnabled() const {
    for (const auto& entry : tasks_) {
        if (entry.second.enable == 0) return false;
    }
    return true;
}

bool BootTaskList::Close() {
    std::vector<BootTask> list;
    for (const auto& entry : tasks_) list.push_back(entry.second);
    // The model is updated after a successful send, so a failed one leaves it as it was, and
    // edited_ stays set to hold off Reload.
    unsent_ = !requests_.update_autorun_tasks(list);
    if (unsent_) return false;
    model_.set_autorun_task_list(list);
    edited_ = false;
    return true;
}

BootTaskCheck CheckBootTask(const BootTaskEntries& e, bool groups_confirmed,
                            const std::function<bool(const std::string&)>& exists) {
    if (e.name.empty()) return {false, "请填写任务名称，以便查看任务信息！", false};
    if (e.groups.empty() && !groups_confirmed)
        return {false, "客户机分组未选择，此开机启动任务将不会生效！是否确定不选择客户机分组？", true};
    if (e.path.empty()) return {false, "执行文件路径未填写，请填写准确的文件路径！", false};
    if (e.kind == 1 && GetFileExtension(e.path, PathForm::kClient).empty())
        return {false, "要执行的文件的路径不合法，请填写准确的文件路径！", false};
    // An unset exists function counts as a missing file.
    if (e.kind == 2 && !(exists && exists(e.path)))
        return {false, "要下发的文件在服务器上的路径不存在，请填写准确的文件路径！", false};
    // The server sends the file only with the extension it finds after a '\'.
    if (e.kind == 2 && GetFileExtension(ServerDriveForm(e.path), PathForm::kClient).empty())
        return {false, "要执行的文件的路径不合法，请填写准确的文件路径！", false};
    // Each text goes into a column of the server's, the path in the form it is sent.
    const std::string sent_path = e.kind == 2 ? ServerDriveForm(e.path) : e.path;
    std::string fault = common::first_too_long(
        {{"任务名称", e.name}, {"执行文件路径", sent_path}, {"运行参数", e.params}}, common::kServerTextBytes);
    if (!fault.empty()) return {false, std::move(fault), false};
    return {};
}

std::string ServerDriveForm(const std::string& typed) {
    std::string path = typed;
    // '/' is never a byte of a GBK character, so the swap cannot touch one.
    std::replace(path.begin(), path.end(), '/', '\\');
    // The cast matters because islower and toupper are undefined for negative char values, which
    // GBK bytes can be.
    if (path.size() >= 2 && path[1] == ':' && std::islower(static_cast<unsigned char>(path[0])))
        path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return path;
}

// Works on a copy of the old record, so the id, the enabled flag and the other kind's path carry
// over. A delay of 30 with its box unticked is stored as 0.
BootTask ApplyBootTask(BootTask task, const BootTaskEntries& e) {
    task.auto_run_task_name = e.name;
    task.auto_run_task_type = e.kind;
    task.target_client_group = e.groups;
    task.delay_time = e.delay_on ? e.delay : 0;
    if (e.kind == 1) task.run_file_path = e.path;
    else task.down_run_file_path = ServerDriveForm(e.path);
    task.run_param = e.params;
    return task;
}

}  // namespace lumisk::policy
