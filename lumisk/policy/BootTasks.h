#pragma once
// The client boot tasks without widgets: the dialog's working map of tasks, their rows, the
// ids of new tasks, the checks of the task editor and the whole list sent by the close box.
// UI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "policy/PolicyRequests.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::policy {

using BootTask = pkt::bsbv::AutoRunTaskItem;

// Path separators: '\' in the client PCs' (Windows) paths, '/' in the console's own file names.
enum class PathForm { kClient, kLocal };
// The text after the last '.' of the path when a separator comes before that '.'; else "".
std::string GetFileExtension(const std::string& path, PathForm form = PathForm::kClient);

// "执行客户机出盘盘符上的文件" (1), "下载服务器上的文件并执行" (2), else "".
std::string BootTaskKindText(uint32_t kind);

// The texts of one row: 启用 (checked), 任务ID, 任务名称, 任务类型, 所属客户机分组, 延时启动(秒), 执行文件路径.
struct BootTaskRow {
    bool enabled = false;
    std::vector<std::string> cells;
};
BootTaskRow MakeBootTaskRow(const BootTask& task);

class BootTaskList {
public:
    BootTaskList(cy::bv::DataMgr& model, PolicyRequests& requests);
    // The server's list arrived (25639 with 0): taken unless the dialog holds edits not sent
    // yet, which are kept (the log-in after a lost link must not drop them); true when taken.
    bool Reload();
    const std::map<uint32_t, BootTask>& tasks() const { return tasks_; }
    uint32_t NextId() const;
    uint32_t Add(BootTask task);  // the new id; a new task starts disabled
    void Replace(const BootTask& task);
    void Delete(const std::vector<uint32_t>& ids);
    void SetEnabled(uint32_t id, bool enabled);
    void SetAllEnabled(bool enabled);
    bool AllEnabled() const;
    // The close box: the whole list, in id order, sent and then stored; false, with nothing
    // stored and the edits kept, when it did not leave (no link).
    [[nodiscard]] bool Close();
    // Edits whose sending failed (a close with no link) and that still wait to be sent.
    bool Unsent() const { return unsent_; }

private:
    cy::bv::DataMgr& model_;
    PolicyRequests& requests_;
    std::map<uint32_t, BootTask> tasks_;
    bool edited_ = false;  // changed since the server's list was taken or the list was sent
    bool unsent_ = false;  // the last send did not leave
};

// The editor's entries and their check; exists tells whether a file lies at a native path.
struct BootTaskEntries {
    std::string name;
    uint32_t kind = 1;
    std::vector<std::string> groups;  // ticked, in row order
    bool delay_on = false;
    uint32_t delay = 0;
    std::string path;
    std::string params;
};
struct BootTaskCheck {
    bool ok = true;
    std::string message;
    bool question = false;  // an OK/Cancel question rather than a refusal
};
// The first check that stops the save; the group question comes back with question = true and
// the caller asks it, then calls again with groups_confirmed.
BootTaskCheck CheckBootTask(const BootTaskEntries& entries, bool groups_confirmed,
                            const std::function<bool(const std::string&)>& exists);
// The form a download-and-run task's path is stored and sent in: the server's drive form with
// '\' ("d:/tools/run.bat" becomes "D:\tools\run.bat"), as the server reads the file and finds
// its extension.
std::string ServerDriveForm(const std::string& typed);
// The record after a passed check (the other kind's path is kept; a download path is stored in
// ServerDriveForm).
BootTask ApplyBootTask(BootTask task, const BootTaskEntries& entries);

}  // namespace lumisk::policy
