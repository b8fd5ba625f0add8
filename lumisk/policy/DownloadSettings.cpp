/*
 * Turns the model's speed table and disk list into rows for the download page, and carries the
 * page's entries back to the server. The save works on its own copy of the bar parameters and asks
 * its questions before any request leaves. Package requests go first, then the parameters; the
 * model and the bus learn of the change only after the parameters were sent.
 */
#include "policy/DownloadSettings.h"

#include <cstdio>

#include "base/string_util.h"
#include "datamgr/DataMgr.h"
#include "msg/Observer.h"
#include "msg/notify_ids.h"

namespace lumisk::policy {

std::vector<std::pair<std::string, uint32_t>> DownloadSpeedChoices(cy::bv::DataMgr& model, uint32_t net_type) {
    std::vector<std::pair<std::string, uint32_t>> out = {{"不限速", 0}};
    std::vector<pkt::bsbv::SpeedParamItem> entries;
    model.get_speed_params(net_type, entries);
    for (const auto& e : entries) {
        char text[32];
        // The division drops the remainder, so 2500 reads "2 MB/s" and 512 reads "512 KB/s". The
        // pair keeps the exact limit, so what is saved doesn't depend on the rounded text.
        if (e.down_speed >= 1000) std::snprintf(text, sizeof text, "%d %s", static_cast<int>(e.down_speed / 1000), "MB/s");
        else std::snprintf(text, sizeof text, "%d %s", static_cast<int>(e.down_speed), "KB/s");
        out.emplace_back(text, e.down_speed);
    }
    return out;
}

int DownloadSpeedIndex(const std::vector<std::pair<std::string, uint32_t>>& choices, uint32_t value) {
    // Starting at 0 makes a value that is not in the list fall back to the first choice, which
    // DownloadSpeedChoices fills with "不限速".
    int index = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].second == value) index = static_cast<int>(i);
    }
    return index;
}

std::vector<UniversalDiskRow> UniversalDiskRows(cy::bv::DataMgr& model) {
    std::vector<pkt::bsbv::BarServerDiskItem> disks;
    model.get_bar_server_disk_info(disks);
    const std::string path = model.get_bar_param_info().universal_disk_path;
    std::vector<UniversalDiskRow> rows;
    for (const auto& d : disks) {
        auto gb = [](uint64_t bytes) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2fGB", static_cast<double>(static_cast<float>(bytes) / 1024.f / 1024.f / 1024.f));
            return std::string(text);
        };
        // The tick is a substring search in the stored path: with "D:;E:;" a disk named "E:" is
        // ticked. The empty-name test is needed because find("") succeeds on every string.
        rows.push_back({d.name, gb(d.total_bytes), gb(d.free_bytes), d.drive_type == 1 ? "SSD" : "普通",
                        !d.name.empty() && path.find(d.name) != std::string::npos});
    }
    return rows;
}

bool SaveDownloadSettings(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::Notifier& bus,
                          pkt::bsbv::BarParamInfoAck p, const DownloadEntries& e, const DownloadQuestions& ask) {
    // Each field is compared before it is overwritten, since p holds the old values only until
    // then. The upload speed is not an entry of its own; it is looked up from the network type and
    // the chosen download speed.
    bool changed = p.net_type != e.net_type;
    p.net_type = e.net_type;
    changed |= p.down_load_speed != e.speed;
    p.down_load_speed = e.speed;
    p.up_load_speed = model.get_speed_param_value(e.net_type, e.speed);
    changed |= p.down_task_count != e.task_count;
    p.down_task_count = e.task_count;

    std::string disks;
    if (e.universal) {
        // Each drive is followed by a semicolon, so "D:" and "E:" give "D:;E:;". With the mode
        // off, disks stays empty and the stored path is cleared further down.
        for (const std::string& drive : e.ticked_drives) disks += drive + ";";
        if (disks.empty()) {
            ask.show("万能盘信息不能为空，请先设置万能盘信息.");
            return false;
        }
    }
    const uint32_t state = e.universal ? 1 : 0;
    // The restart questions appear only when the mode is switched. Switching it off also needs a
    // main server with a game path, and that is checked before the question is put.
    if (state != p.universal_disk_enable) {
        if (state == 1) {
            if (!ask.yes_no("您已启用万能盘：\r\n需要主服务重启后生效，点击‘是’，将会自动重启主服务；\r\n"
                            "重启后本地已有的游戏将会触发下载到万能盘；\r\n是否继续？"))
                return false;
        } else {
            cy::bv::DataMgr::ServerItem main;
            if (!model.get_main_diskless_server(main) || main.game_path.empty()) {
                ask.show("您未设置游戏盘，不允许取消万能盘，请先在服务器列表下进行游戏盘的设置.");
                return false;
            }
            if (!ask.yes_no("您已取消了万能盘：\r\n需要主服务重启后生效；\r\n是否继续？")) return false;
        }
    }
    if (e.universal && base::to_lower(disks) != base::to_lower(p.universal_disk_path)) {
        std::vector<std::string> removed;
        size_t start = 0;
        const std::string& old = p.universal_disk_path;
        // Splits the old path and collects the drives absent from the new one. Old "D:;E:;" with
        // new "E:;": "D:" ends at 2 and is removed, "E:" ends at 5 and stays, then start is 6 and
        // the loop ends. A last entry without a semicolon is handled by the npos cases.
        while (start < old.size()) {
            const size_t end = old.find(';', start);
            const std::string drive = old.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!drive.empty() && disks.find(drive) == std::string::npos) removed.push_back(drive);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (!removed.empty()) {
            std::string list;
            for (const std::string& d : removed) list += d + ",";
            const int answer = ask.yes_no_cancel("检测到您取消了以下磁盘的万能盘使用:\r\n" + list +
                                                 "\r\n点击'是'，将会触发上述磁盘游戏重新下载到其他万能盘;\r\n"
                                                 "点击'否'，将会从游戏列表中删除上述磁盘游戏。");
            // Cancel, or an answer outside 0 and 1, leaves before the first package request.
            if (answer != 0 && answer != 1) return false;
            std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
            model.get_pkg_info_map(pkgs);
            std::vector<pkt::bsbv::PkgPathItem> moves;
            for (const auto& [id, pkg] : pkgs) {
                // Skips packages with no download to move or remove; the empty-path test also
                // protects the front() call below. A package is affected when its path begins with
                // the first character of a removed drive.
                if (pkg.pkg_down_status == 0 || pkg.pkg_down_path.empty()) continue;
                bool affected = false;
                for (const std::string& d : removed) affected |= pkg.pkg_down_path.front() == d.front();
                if (!affected) continue;
                if (answer == 0) {
                    // Moves are gathered and sent as one batch after the loop, each with an empty
                    // path, and only for ids from 10000 up. Removals are sent one by one inside
                    // the loop.
                    if (id >= 10000) moves.push_back({id, ""});
                } else if (!(id >= 10000 ? requests.remove_cloud_pkg(id) : requests.remove_local_pkg(pkg))) {
                    return false;  // not sent (no link)
                }
            }
            if (answer == 0 && !requests.update_pkg_paths(moves)) return false;
        }
    }
    changed |= p.universal_disk_enable != state || p.universal_disk_path != disks;
    p.universal_disk_enable = state;
    p.universal_disk_path = disks;
    if (changed) {
        if (!requests.update_bar_params(p)) return false;  // not sent (no link): nothing stored
        // The model is updated before the notice, so that a listener reading it finds the new
        // parameters.
        model.set_bar_param_info(p);
        bus.notify(cy::msg::kNotifyBarParam, 0, 0);
    }
    return true;
}

}  // namespace lumisk::policy
