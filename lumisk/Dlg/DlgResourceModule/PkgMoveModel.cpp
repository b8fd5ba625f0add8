/*
 * Computes what the move and copy dialog displays and turns the operator's choices into requests.
 * The constructor collects the drive letters, then builds one row for each package the model knows
 * and adds up their sizes. choose_drive writes the target paths into the rows and press_start
 * sends exactly those cells, so a drive has to be chosen before the start. Reports from the server
 * come back through on_progress and on_end, which drop those meant for another dialog.
 */
#include "Dlg/DlgResourceModule/PkgMoveModel.h"

#include <set>

#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "base/net_util.h"
#include "base/string_util.h"
#include "datamgr/DataMgr.h"

namespace lumisk::resource {

namespace {

// Bytes go to MB and then to GB: 5368709120 bytes give 5.0.
float gigabytes(uint64_t bytes) {
    return static_cast<float>(bytes) * (1.0f / 1048576.0f) * (1.0f / 1024.0f);
}

// The sum of package sizes is in KB, so a single factor reaches GB: 3145728 KB give 3.0.
float needed_gigabytes(uint64_t kb) {
    return static_cast<float>(kb) * (1.0f / 1048576.0f);
}

}  // namespace

PkgMoveModel::PkgMoveModel(cy::bv::DataMgr& model, ResourceRequests& requests, Setup setup, LocalDrives local)
    : model_(model), requests_(requests), setup_(std::move(setup)), local_(std::move(local)) {
    fill_drives(local_);
    for (uint32_t id : setup_.pkg_ids) {
        pkt::bsbv::PkgInfoItem pkg;
        if (!model_.get_pkg_info(id, pkg)) continue;  // gone from the model: neither listed nor sent
        Row row;
        row.pkg_id = id;
        row.cells.resize(kColumns);
        row.cells[kColId] = std::to_string(id);
        row.cells[kColName] = pkg.pkg_name;
        row.cells[kColClass] = model_.get_pkg_class_name(pkg);
        row.cells[kColGlobalDp] = std::to_string(pkg.pkg_globaldp);
        row.cells[kColLocalDp] = std::to_string(pkg.pkg_localdp);
        // The size is held in KB and shown in MB: 1536 becomes "1.50".
        row.cells[kColSize] =
            base::format_to_string("%.2f", static_cast<double>(static_cast<float>(pkg.pkg_size) * (1.0f / 1024.0f)));
        row.cells[kColSource] = pkg.pkg_down_path;
        pkt::bsbv::PkgInfoItem synced;
        // For packages on another server the folder recorded for that server replaces the local
        // one; without such a record the local path stays as the source.
        if (setup_.remote && model_.get_sync_pkg(setup_.server, id, synced)) row.cells[kColSource] = synced.pkg_down_path;
        row.cells[kColState] = setup_.move ? "未移动" : "未复制";
        rows_.push_back(std::move(row));
        // Reached only by packages that got a row, so total_ equals the row count and left_ starts
        // out equal to it.
        need_kb_ += pkg.pkg_size;
        ++total_;
        ++left_;
    }
    progress_line_ = base::format_to_string("共需要操作%u个文件,已完成0个文件,正操作第0个文件", total_);
}

std::string PkgMoveModel::caption() const {
    return setup_.move ? "游戏移动设置" : "游戏复制设置";
}

std::string PkgMoveModel::drive_prompt() const {
    return setup_.move ? "请选择游戏移动后的游戏盘盘符:" : "请选择游戏复制后的磁盘盘符:";
}

std::vector<std::string> PkgMoveModel::column_captions(bool move) {
    return {"编号", "名称", "分类", "全局DP", "本地DP", "大小(MB)", "源路径", move ? "移动后的路径" : "复制后的路径",
            "进度", move ? "游戏移动状态" : "游戏复制状态"};
}

// The set drops duplicate letters and keeps them sorted, which gives drives_ its ascending order.
void PkgMoveModel::fill_drives(const LocalDrives& local) {
    std::set<char> letters;
    auto add_game_disks = [&letters](const std::string& text) {
        std::vector<std::string> pieces;
        base::split_string(text, ";", pieces);
        for (const std::string& piece : pieces) {
            // Only the first character of a piece counts: "D:\a;E:\b;D:\c" yields D and E.
            if (!piece.empty()) letters.insert(piece[0]);
        }
    };
    cy::bv::DataMgr::ServerItem server;
    if (setup_.move) {
        if (setup_.remote) {
            if (model_.get_diskless_server(base::format_ipv4(setup_.server), server)) add_game_disks(server.game_path);
        } else {
            const pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
            // An enabled universal disk decides alone: the main server's game path is not
            // consulted then, even if the universal path is empty.
            if (params.universal_disk_enable == 1) add_game_disks(params.universal_disk_path);
            else if (model_.get_main_diskless_server(server)) add_game_disks(server.game_path);
        }
    } else if (setup_.remote) {
        std::map<char, pkt::bsbv::DiskInfoItem> disks;
        if (model_.get_server_disk_info(setup_.server, disks)) {
            for (const auto& [letter, disk] : disks) {
                if (!disk.drive.empty()) letters.insert(disk.drive[0]);
            }
        }
    } else if (local.letters) {
        // The drives of the server's machine the console sees; the system drive C is never a
        // target, nor a drive whose free space cannot be read.
        for (char letter : local.letters()) {
            // The optional is tested, not the number in it, so a full drive with 0 bytes free is
            // still offered.
            if (letter != 'C' && local.free_bytes && local.free_bytes(letter)) letters.insert(letter);
        }
    }
    drives_.assign(letters.begin(), letters.end());
}

void PkgMoveModel::choose_drive(char letter) {
    if (letter == 0) return;
    std::optional<uint64_t> free;
    if (setup_.remote) {
        pkt::bsbv::DiskInfoItem disk;
        if (model_.get_server_disk_info_by_letter(setup_.server, letter, disk)) free = disk.free_bytes;
    } else if (local_.free_bytes) {
        free = local_.free_bytes(letter);
    }
    // Stored even when unknown, so that space_warning does not judge by the drive chosen before.
    chosen_free_ = free;
    if (free) {
        space_line_ = base::format_to_string("剩余空间%.2fGB, 需要空间%.2fGB", static_cast<double>(gigabytes(*free)),
                                             static_cast<double>(needed_gigabytes(need_kb_)));
    }
    for (Row& row : rows_) {
        const std::string& source = row.cells[kColSource];
        // The same path on the chosen drive: only the letter changes.
        std::string target = source;
        // With E chosen, "D:\Games\a" becomes "E:\Games\a"; an empty source gives an empty target.
        if (!target.empty()) target[0] = letter;
        row.cells[kColTarget] = std::move(target);
    }
}

std::string PkgMoveModel::space_warning() const {
    // The need is in KB and the free space in bytes. 2048 KB need 2097152 bytes; exactly that much
    // free raises no warning.
    if (!chosen_free_ || need_kb_ * 1024 <= *chosen_free_) return {};
    return base::format_to_string("目标磁盘剩余空间不足（剩余空间%.2fGB, 需要空间%.2fGB），确定要继续吗？",
                                  static_cast<double>(gigabytes(*chosen_free_)),
                                  static_cast<double>(needed_gigabytes(need_kb_)));
}

// One button both starts and stops, and running_ decides which. The letter is only checked for
// being chosen; the paths sent are those choose_drive left in the rows.
std::string PkgMoveModel::press_start(char chosen_letter) {
    const uint32_t remote = setup_.remote ? 1 : 0;
    if (running_) {
        // A stop that did not leave stops nothing on the server: the dialog keeps running.
        if (requests_.pkg_move_cancel(remote, setup_.server)) running_ = false;
        return {};
    }
    if (chosen_letter == 0)
        return setup_.move ? "移动到的盘符不能为空，请重新选择!" : "复制到的盘符不能为空，请重新选择!";
    pkt::bsbv::PkgMoveInfo request;
    request.remote = remote;
    request.server_ip = setup_.server;
    // The second value of an item is 0 for a move and 1 for a copy.
    for (const Row& row : rows_) request.items.push_back({row.pkg_id, setup_.move ? 0u : 1u, row.cells[kColTarget]});
    // Nothing left (no link): the dialog stays at "开始" with its drive list.
    running_ = requests_.pkg_move(request);
    // Stays set through a stop, because the stopped run's end report may still arrive, and a start
    // that did not leave must not clear an earlier wait.
    end_awaited_ = end_awaited_ || running_;
    return {};
}

// For this server the remote flag alone must match; the address is compared only when the packages
// lie on another server.
bool PkgMoveModel::for_this_dialog(uint32_t remote, uint32_t server) const {
    if (remote != (setup_.remote ? 1u : 0u)) return false;
    return !setup_.remote || server == setup_.server;
}

void PkgMoveModel::update_progress_line() {
    const uint32_t done = total_ - left_;
    // The current number is the one after those done: with 3 packages and 2 left, 1 is done and
    // number 2 is current. With none left, 4 would exceed 3, so 0 is shown.
    const uint32_t current = done + 1 > total_ ? 0 : done + 1;
    progress_line_ = base::format_to_string("共需要操作%u个文件,已完成%u个文件,正操作第%u个文件", total_, done, current);
}

int PkgMoveModel::on_progress(const pkt::bsbv::PkgMoveInfoAck& report) {
    if (!for_this_dialog(report.remote, report.server_ip)) return -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        if (row.pkg_id != report.pkg_id) continue;
        // An error only replaces the state text; progress and left_ stay, so the package is not
        // counted as completed.
        if (!report.error.empty()) {
            row.cells[kColState] = report.error;
            return static_cast<int>(i);
        }
        // A package counts once, however often the server repeats its 100 %.
        const bool finished_now = report.progress == 100 && row.progress != 100;
        row.progress = static_cast<int>(report.progress > 100 ? 100 : report.progress);
        // The check on left_ keeps the unsigned counter from wrapping below zero.
        if (finished_now && left_ > 0) {
            --left_;
            update_progress_line();
        }
        return static_cast<int>(i);
    }
    return -1;
}

PkgMoveModel::EndKind PkgMoveModel::on_end(const pkt::bsbv::PkgMoveOptionEnd& report, std::string& message) {
    if (!for_this_dialog(report.remote, report.server_ip) || !end_awaited_) return EndKind::kIgnored;
    // Cleared by the first matching end report, so a repeated one is ignored until another start
    // leaves.
    end_awaited_ = false;
    if (report.failed == 0) {
        message = setup_.move ? "游戏移动操作已经结束!" : "游戏复制操作已经结束!";
        running_ = false;
        return EndKind::kDone;
    }
    message = base::format_to_string("%s共处理%u个游戏, 其中有%u个游戏处理异常！",
                                     setup_.move ? "游戏移动操作结束: " : "复制游戏操作结束: ",
                                     static_cast<uint32_t>(rows_.size()), report.failed);
    running_ = false;
    return EndKind::kFailed;
}

bool PkgMoveModel::close_confirmed() {
    // The cancel goes out whether or not a run is known to be going; end_awaited_ is left alone.
    if (!requests_.pkg_move_cancel(setup_.remote ? 1 : 0, setup_.server)) return false;
    running_ = false;
    return true;
}

}  // namespace lumisk::resource
