// The commands the main server passes on: package sync options (on a secondary server for its
// own packages, on the main server for the local sync copies), deletions on their own thread,
// the common-packet commands (SSD drives, cache resets, the switch of the main server) and a
// changed record of this server.
#include <cctype>
#include <functional>
#include <set>

#include "base/net_util.h"
#include "bs/BarServerList.h"
#include "bs/Barserverclient.h"
#include "bs/main_server_switch.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "platform/path_guard.h"
#include "platform/spawn.h"
#include "ustd/log.h"

namespace cybs::bs {

namespace s = pkt::bs2bs;
namespace dc = cy::dbdatacache;

// The two lists are joined with ';' into one string of allowed roots. It is built from the cache
// on each call, so callers work with the paths held at that moment and not with a saved copy.
std::string Barserverclient::game_roots() {
    return cache_.get_bar_param_info().game_path + ";" + dc::game_path_from_game_disks(cache_.get_local_game_path());
}

// Callers go on with confined and not with the path as sent. The refusal is only logged here;
// folder_for_pkg is the one that also tells the consoles.
bool Barserverclient::confine_to_game_roots(const std::string& path, std::string& confined) {
    std::string reason;
    if (dc::confine_game_folder(path, game_roots(), confined, reason)) return true;
    USTD_LOG(ustd::log::kWarning, "path from the main server refused: %s (%s)", path.c_str(), reason.c_str());
    return false;
}

// Two tests in a fixed order: the game drives first, then the folders of the other packages,
// because the second test needs the confined form the first one produces. The log gets the reason,
// while told collects the wording for the consoles.
bool Barserverclient::folder_for_pkg(uint32_t pkg_id, const std::string& path, std::string& confined) {
    std::string told;
    if (!confine_to_game_roots(path, confined)) {
        told = path + "不是本服务器游戏盘上的目录";
    } else {
        const std::string refusal = cache_.pkg_folder_refusal(confined, pkg_id, &told);
        if (refusal.empty()) return true;
        USTD_LOG(ustd::log::kWarning, "folder %s for package %u from the main server refused: %s",
                 confined.c_str(), pkg_id, refusal.c_str());
    }
    // The main server relays the line to its consoles as a failed sync of the package here.
    if (!notify_pkg_update_info2bs(pkg_id, 3, 0, "下载路径" + told)) {
        USTD_LOG(ustd::log::kInfo, "refusal of folder %s for package %u not told: no link to the main server",
                 confined.c_str(), pkg_id);
    }
    // A refusal stands whether or not it could be told, so callers must leave the record and the
    // queues as they are.
    return false;
}

// Handles one sync option for a package of this server. Deletions and queue moves leave early; the
// rest have their folder checked before the stored record is touched, so a refused folder changes
// nothing.
void Barserverclient::on_packet_recv_pkg_sync_option_info(const s::UpdatePkgSyncOptionInfo& body,
                                                          const std::shared_ptr<s::PacketHead>& packet) {
    const uint32_t id = body.pkg_id;
    const uint32_t option = body.operation;
    if (option == 1 || option == 13) {
        // The task shares ownership of the packet, so the body is still there when the delete
        // thread gets to it. Removing a large folder then does not hold up the packets and timers
        // of the task thread.
        delete_thread_.post(Task{2, packet});
        return;
    }
    if (option == 11 || option == 12) {
        if (hooks_.move_task_to_top) {
            hooks_.move_task_to_top(id, option == 11);
        } else {
            USTD_LOG(ustd::log::kWarning, "sync option %u for package %u dropped: update queue not built", option, id);
        }
        return;
    }
    // A folder named by the main server must lie on one of this server's game drives, apart from
    // the folders of this server's other packages.
    std::string path;
    // Only options that store a folder are checked. When the command names none, path stays empty
    // and the edits below keep the folder already recorded.
    if (!body.path.empty() && (option == 3 || option == 4 || option == 5 || option == 6 || option == 10) &&
        !folder_for_pkg(id, body.path, path)) {
        return;
    }
    // Each option changes the stored record in place: a download that ends meanwhile keeps its version.
    dc::PkgInfo pkg;
    // Runs the edit inside the cache's update and leaves the record in pkg, which the hooks and
    // the reports below then use. A false result means there was no record to change.
    const auto change = [&](const std::function<void(dc::PkgInfo&)>& edit) {
        return cache_.update_pkg_info(
            id,
            [&](dc::PkgInfo& p) {
                edit(p);
                return true;
            },
            &pkg);
    };
    // Returns nothing, so "return missing(...)" logs and leaves the handler in one statement.
    const auto missing = [id](const char* what) {
        USTD_LOG(ustd::log::kError, "on_packet_notify_down_status_option%s: get pkg info failed[%u]", what, id);
    };
    switch (option) {
        case 2:
            // The stop is stored before the queue is told, and a package without a record never
            // reaches the hook.
            if (!change([](dc::PkgInfo& p) { p.pkg_down_status = 2; })) return missing(" stop option");
            if (hooks_.stop_update_pkg) hooks_.stop_update_pkg(id);
            return;
        case 3:
        case 6:
        case 10:
            // Status 1 and the cleared delete mark are stored before any start, since the start
            // calls below take their version and order key from the updated record.
            if (!change([&](dc::PkgInfo& p) {
                    p.pkg_down_status = 1;
                    p.pkg_idc_delete_status = false;
                    if (!path.empty()) p.pkg_down_path = path;
                })) {
                return missing("");
            }
            // Option 10 uses the immediate start; 3 and 6 differ only in the last argument. For
            // package 7 at version 12, option 6 ends in (7, 12, 1, 2) and option 3 in (7, 12, 1,
            // 0).
            if (option == 10) {
                if (hooks_.start_update_pkg_right_now) hooks_.start_update_pkg_right_now(id, pkg.pkg_idc_version);
            } else if (hooks_.start_update_pkg_from_other) {
                hooks_.start_update_pkg_from_other(pkg.pkg_globaldp, id, pkg.pkg_idc_version, 1, option == 6 ? 2 : 0);
            }
            // Without the hook only the start is missing: status 1 is already stored and is still
            // reported to the main server.
            if ((option == 10 && !hooks_.start_update_pkg_right_now) ||
                (option != 10 && !hooks_.start_update_pkg_from_other)) {
                USTD_LOG(ustd::log::kWarning, "update of package %u not started: update queue not built", id);
            }
            static_cast<void>(report_pkg_info2bs(pkg));
            return;
        case 4:
            // Changes the folder and nothing else. With no folder in the command the record stays
            // as it was but is reported all the same.
            if (!change([&](dc::PkgInfo& p) {
                    if (!path.empty()) p.pkg_down_path = path;
                })) {
                return missing("");
            }
            static_cast<void>(report_pkg_info2bs(pkg));
            return;
        case 5:
            // Takes the version from the command instead of keeping the recorded one. No queue
            // hook is called here; only the record and the report change.
            if (!change([&](dc::PkgInfo& p) {
                    p.pkg_idc_delete_status = false;
                    p.pkg_idc_version = body.value;
                    p.pkg_down_status = 1;
                    if (!path.empty()) p.pkg_down_path = path;
                })) {
                return;
            }
            static_cast<void>(report_pkg_info2bs(pkg));
            return;
        case 9:
            if (!change([](dc::PkgInfo& p) { p.pkg_down_status = 0; })) return missing("");
            static_cast<void>(report_pkg_info2bs(pkg));
            return;
        default: return;
    }
}

void Barserverclient::on_packet_recv_pkg_sync_option_info_ex(const s::UpdatePkgSyncOptionInfo& body,
                                                             const std::shared_ptr<s::PacketHead>& packet) {
    // The local sync copies exist only while the universal disk setting is 1; otherwise every
    // option, deletions included, is ignored.
    if (cache_.get_bar_param_info().universal_disk_enable != 1) return;
    const uint32_t id = body.pkg_id;
    const uint32_t option = body.operation;
    if (option == 1 || option == 13) {
        delete_thread_.post(Task{3, packet});
        return;
    }
    // Leaves before the folder check, so a path sent along with option 9 cannot cause a refusal
    // message.
    if (option == 9) return;
    if (option == 11 || option == 12) {
        if (hooks_.local_sync_move_to_top) hooks_.local_sync_move_to_top(id, option == 11);
        return;
    }
    std::string path;
    // Unlike the handler above, this names the options that skip the check: any other option with
    // a path is tested, even one the switch below does not know.
    if (!body.path.empty() && option != 2 && option != 8 && !folder_for_pkg(id, body.path, path)) return;
    // The record is changed in place, so a sync ending meanwhile keeps what it stored.
    dc::TempPkgInfo temp;
    const auto change = [&](const std::function<void(dc::TempPkgInfo&)>& edit) {
        return cache_.update_temp_pkg_info(
            id,
            [&](dc::TempPkgInfo& t) {
                edit(t);
                return true;
            },
            &temp);
    };
    dc::PkgInfo pkg;
    // A missing package record is no error yet. Only the options that start a sync need it, for
    // the order key, and they test has_pkg themselves.
    const bool has_pkg = cache_.get_pkg_info(id, pkg);
    auto missing = [id](const char* what) {
        USTD_LOG(ustd::log::kError, "on_packet_notify_down_status_option: %s failed[%u]", what, id);
    };
    // Captures temp and pkg by reference, so it sends the version and state they hold when it is
    // called. Call it only after temp has been updated or assigned.
    auto start = [&](bool compare) {
        if (hooks_.local_sync_start) {
            hooks_.local_sync_start(pkg.pkg_globaldp, id, temp.pkg_ver, temp.pkg_state, compare);
        } else {
            USTD_LOG(ustd::log::kWarning, "local sync of package %u not started: local sync queue not built", id);
        }
    };
    switch (option) {
        case 2:
            if (!change([](dc::TempPkgInfo& t) { t.pkg_state = 2; })) return missing("get pkg info");
            if (hooks_.local_sync_stop) hooks_.local_sync_stop(id);
            return;
        case 3:
        case 6:
        case 10:
            // Both records are looked up before the change, so a missing one leaves the stored
            // state untouched instead of marking a sync that cannot start.
            if (!cache_.get_temp_pkg_info(id, temp)) return missing("get temp pkg info");
            if (!has_pkg) return missing("get pkg info");
            // Option 6 compares files in the folder already recorded, so a path in its command is
            // checked but not stored.
            if (!change([&](dc::TempPkgInfo& t) {
                    t.pkg_state = 1;
                    if (!path.empty() && option != 6) t.pkg_path = path;
                })) {
                return missing("get temp pkg info");
            }
            if (option == 10) {
                if (hooks_.local_sync_start_now) hooks_.local_sync_start_now(id);
            } else {
                start(option == 6);
            }
            static_cast<void>(notify_pkg_info2bs_temp(temp, false));
            return;
        case 4:
            if (!change([&](dc::TempPkgInfo& t) {
                    if (!path.empty()) t.pkg_path = path;
                })) {
                return missing("get temp pkg info");
            }
            static_cast<void>(notify_pkg_info2bs_temp(temp, false));
            return;
        case 5:
            // The record is built afresh, so no earlier one is needed and none of its values carry
            // over. An empty path in the command gives an empty folder here, unlike options 3 and
            // 4.
            temp = dc::TempPkgInfo{id, 0, 1, path};
            cache_.set_temp_pkg_info(temp);
            static_cast<void>(notify_pkg_info2bs_temp(temp, false));
            return;
        case 7:
            // Like option 5, but it also starts the sync, without comparing files. It therefore
            // needs the package record, and the notice goes out with the local version zeroed
            // before the start.
            if (!has_pkg) return missing("get pkg info");
            temp = dc::TempPkgInfo{id, 0, 1, path};
            cache_.set_temp_pkg_info(temp);
            static_cast<void>(notify_pkg_info2bs_temp(temp, true));
            start(false);
            return;
        case 8:
            if (!change([](dc::TempPkgInfo& t) { t.pkg_state = 0; })) return missing("get temp pkg info");
            static_cast<void>(notify_pkg_info2bs_temp(temp, false));
            return;
        default: return;
    }
}

// The result tells the callers whether to go on: on false they return at once and keep their
// record, folder path included.
bool Barserverclient::delete_pkg_folder(uint32_t pkg_id, const std::string& folder, const char* who) {
    std::string said;
    std::vector<dc::DbDataCache::PkgFolderUser> kept_for;
    const bool done = cache_.delete_pkg_folder(pkg_id, folder, game_roots(), said, nullptr, &kept_for);
    USTD_LOG(done ? ustd::log::kInfo : ustd::log::kError, "Barserverclient::%s: %u:%s %s", who, pkg_id,
             folder.c_str(), said.c_str());
    for (const dc::DbDataCache::PkgFolderUser& user : kept_for) {
        // The main server relays the note to its consoles in this server's sync log.
        if (!notify_pkg_update_info2bs(pkg_id, dc::DbDataCache::kPkgLogNote, 0,
                                       dc::DbDataCache::pkg_folder_kept_text("游戏路径" + folder, user))) {
            USTD_LOG(ustd::log::kInfo, "what the deletion of %s kept not told: no link to the main server",
                     folder.c_str());
            // One failed send means the link is down, so the remaining notes are not tried.
            break;
        }
    }
    // Notes that could not be sent do not turn a finished deletion into a failure.
    return done;
}

// Both options end the package here, but only 13 deletes its folder, and does so first: if that
// fails, the record still names the folder and the command can be repeated.
void Barserverclient::process_delete_pkg(const s::UpdatePkgSyncOptionInfo& body) {
    dc::PkgInfo pkg;
    if (!cache_.get_pkg_info(body.pkg_id, pkg)) return;
    if (body.operation == 13 && !pkg.pkg_down_path.empty() &&
        !delete_pkg_folder(pkg.pkg_id, pkg.pkg_down_path, "process_delete_pkg")) {
        return;
    }
    // These values go into the local copy for the report. Status 4 is what the main server is
    // told; a record that is kept gets status 0 further down.
    pkg.pkg_down_status = 4;
    pkg.pkg_down_path.clear();
    pkg.pkg_local_version = 0;
    if (hooks_.remove_task) hooks_.remove_task(pkg.pkg_id);
    static_cast<void>(report_pkg_info2bs(pkg));
    // Resource type 1 loses its record altogether. Other types keep theirs, reset to status 0, no
    // folder and local version 0, so they can be synced again.
    if (pkg.pkg_resource_type == 1) {
        cache_.delete_pkg_item_info(pkg.pkg_id, false, false);
    } else {
        // Edited in place because pkg was copied before the folder deletion, which may take long;
        // writing the copy back would undo changes made meanwhile.
        cache_.update_pkg_info(pkg.pkg_id, [](dc::PkgInfo& p) {
            p.pkg_down_status = 0;
            p.pkg_down_path.clear();
            p.pkg_local_version = 0;
            return true;
        });
    }
}

// The counterpart for local sync copies: the record is always removed, and the copy in temp lives
// on to carry state 4 and the empty path to the main server.
void Barserverclient::process_delete_pkg_ex(const s::UpdatePkgSyncOptionInfo& body) {
    dc::TempPkgInfo temp;
    if (!cache_.get_temp_pkg_info(body.pkg_id, temp)) return;
    if (body.operation == 13 && !temp.pkg_path.empty() &&
        !delete_pkg_folder(temp.pkg_id, temp.pkg_path, "process_delete_pkg_ex")) {
        return;
    }
    cache_.delete_temp_pkg_info(temp.pkg_id);
    temp.pkg_state = 4;
    temp.pkg_path.clear();
    if (hooks_.local_sync_remove) hooks_.local_sync_remove(temp.pkg_id);
    static_cast<void>(notify_pkg_info2bs_temp(temp, false));
}

// A common packet is an envelope: the inner packet has its own command id, which picks the
// handler. Ids without a case are ignored.
void Barserverclient::on_packet_recv_notify_common_info(const s::CommonPacket& body) {
    std::shared_ptr<s::PacketHead> inner;
    if (!s::unwrap_common_packet(body, inner) || !inner) {
        USTD_LOG(ustd::log::kError, "Barserverclient::on_packet_recv_notify_common_info: packet read failed");
        return;
    }
    using pkt::codec::packet_cast;
    switch (inner->cmd_id) {
        case s::kUpdateDiskTypeInfo:
            if (auto p = packet_cast<s::Packet<s::UpdateDiskTypeInfo, s::kUpdateDiskTypeInfo>>(inner)) {
                std::vector<char> letters;
                for (uint32_t d : p->drives) {
                    // The range test must come before the casts: isalpha is undefined for values
                    // beyond unsigned char, and narrowing could make a letter of a wrong number.
                    // 68 gives 'D'; 324 would also narrow to 'D' but is dropped.
                    if (d < 128 && std::isalpha(static_cast<int>(d))) letters.push_back(static_cast<char>(d));
                }
                cybs::config::Inicfghelper::instance().set_ssd_disk_list(letters);
            }
            break;
        case s::kSwitchMainServerInfo:
            if (auto p = packet_cast<s::Packet<s::SwitchMainServerInfo, s::kSwitchMainServerInfo>>(inner)) {
                process_switch_main_server(*p);
            }
            break;
        case s::kResetCacheDataInfo:
            if (auto p = packet_cast<s::Packet<s::ResetCacheDataInfo, s::kResetCacheDataInfo>>(inner)) {
                // A hook that is not set and a hook that returns false end in the same log line.
                if (!hooks_.reset_cache_data || !hooks_.reset_cache_data(p->address, p->value1, p->value2, p->value3)) {
                    USTD_LOG(
                        ustd::log::kInfo,
                        "cache reset for %s not sent: no disk server of that address or its link refused it",
                        p->address.c_str());
                }
            }
            break;
        // An answer can also arrive inside the envelope; it goes to the same mirroring handler.
        case s::kQueryPkgDownAttributeInfo | s::kAckBit:
            if (auto p = packet_cast<s::Packet<s::QueryPkgDownAttributeInfoAck, s::kQueryPkgDownAttributeInfo | s::kAckBit>>(
                    inner)) {
                on_packet_recv_pkg_down_attribute_ack(*p);
            }
            break;
        default: break;
    }
}

// Type 1 in the ini marks the main server itself. It stores the address and acts when the timer
// runs, kSwitchMs (3000 ms) later; any other server switches at once.
void Barserverclient::process_switch_main_server(const s::SwitchMainServerInfo& body) {
    const uint32_t address = switch_target_address(body.value, body.address);
    if (address == 0) {
        USTD_LOG(ustd::log::kWarning, "switch of the main server refused: no address");
        return;
    }
    if (cybs::config::Inicfghelper::instance().get_type() == 1) {
        {
            std::lock_guard<std::mutex> lock(switch_lock_);
            // A second command that arrives before the timer runs overwrites the address, so the
            // latest one is used.
            pending_main_server_ip_ = address;
        }
        task_thread_.add_timer(kSwitchTimer, kSwitchMs, [this](unsigned int) { on_timer_switch_main_server(); });
        return;
    }
    // The ini must be written before the restart, because the new process takes its role from it.
    write_main_server(address);
    restart_main_server();
}

// The address is taken and zeroed in one locked step, so another run of the timer finds 0 and does
// not restart again. The lock is free before the slow part, the ini write and the restart.
void Barserverclient::on_timer_switch_main_server() {
    uint32_t address = 0;
    {
        std::lock_guard<std::mutex> lock(switch_lock_);
        address = pending_main_server_ip_;
        pending_main_server_ip_ = 0;
    }
    if (address == 0) return;
    write_main_server(address);
    restart_main_server();
}

void Barserverclient::write_main_server(uint32_t address) {
    auto& ini = cybs::config::Inicfghelper::instance();
    ini.set_main_server_ip(base::format_ipv4(address));
    uint32_t local = 0;
    // This server becomes the main one (type 1) only when its own address parses and equals the
    // target. If it does not parse, the type is 0.
    const bool is_local = base::parse_ipv4(ini.get_local_server_ip(), &local) && local == address;
    ini.set_type(is_local ? 1 : 0);
}

// True means only that the script was launched, not that the restart succeeded.
bool Barserverclient::restart_main_server() {
    const std::string script = program_dir_ + "/restartmainserver.sh";
    std::string reason;
    if (platform::spawn_detached(script, {}, nullptr, &reason)) return true;
    // The new role takes effect only through a restart: a server that cannot restart ends with
    // an error status so that its supervisor starts it again.
    USTD_LOG(ustd::log::kError, "restart_main_server failed: %s: %s", reason.c_str(), script.c_str());
    // Flushed first, since ending the process could lose the line that says why.
    ustd::log::flush();
    if (exit_) exit_(1);
    return false;
}

// Takes over a changed record of the server at body.address, then runs the follow-up steps that
// depend on it.
void Barserverclient::on_packet_recv_notify_local_server_info(const s::NotifyLocalServerInfo& body) {
    // Changed in place: a count report of the disk-server link landing meanwhile stays.
    BarServerInfo record;
    const bool known = servers_.update_server_info(body.address, [&](BarServerInfo& r) {
        r.name = body.computer_name;
        r.disk_path = body.text1;
        r.game_path = body.text2;
        r.temp_data_path = body.text3;
        r.auto_allocate_cache = body.value1;
        r.system_cache_size = body.value2;
        r.cache_size = body.value3;
        r.enable_server = body.enable_flag;
        r.type = body.type;
        r.server_state = body.state;
        r.is_local = true;
        // The old list is passed in along with the new one so that counts already gathered for an
        // address are carried over.
        r.server_ip_list = address_list_keeping_counts(r.server_ip_list, body.drives);
        // Copied out so that the checks and hooks below run after the update has ended.
        record = r;
    });
    // The service is enabled only for a known server in state 2, of type 1 and with bit 0 of the
    // flag set: a flag of 3 passes, a flag of 2 does not.
    if (known && record.server_state == 2 && (record.enable_server & 1) != 0 && record.type == 1 &&
        hooks_.enable_dhcp_tftp) {
        hooks_.enable_dhcp_tftp();
    }
    // Reached for an unknown address too: the diskless services are notified and this server's
    // record is reported in either case.
    if (hooks_.notify_diskless_config) hooks_.notify_diskless_config();
    static_cast<void>(report_local_server_info_now());
}

}  // namespace cybs::bs
