/*
 * Wires the local sync task manager to its own linker and decides which folders a sync may write
 * to. Start installs the folder hooks, starts the manager's thread and only then registers the
 * linker's handlers, so a manager that fails to start leaves the linker without them. From then on
 * link answers and link events go from the linker straight into the manager. The folder check
 * takes its roots and the package's own folder from the data cache, then applies rules that depend
 * on its arguments alone.
 */
#include "downex/PkgupdatemodulehelperEx.h"

#include "dbcache/db_data_cache.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/TaskManagerEx.h"
#include "ssn/Pkgupdatemodulehelper.h"
#include "ustd/log.h"

namespace downex {

using namespace pkt::down;

PkgupdatemodulehelperEx& PkgupdatemodulehelperEx::instance() {
    static PkgupdatemodulehelperEx helper;
    return helper;
}

bool PkgupdatemodulehelperEx::start(const cybs::config::XmlConfig& config) {
    auto& tasks = down::TaskManagerEx::instance();
    // Both hooks are in place before the manager starts, so no sync begun after this start can
    // miss them.
    tasks.set_folder_check(&check_sync_folder_of);
    tasks.set_other_packages_hook(&down::Pkgupdatemodulehelper::other_package_folders);
    if (!tasks.start()) return false;
    // Like the downloads' links, a sync's leave from the block server's own address.
    if (!config.bs_listen_ip.empty()) down::tcpex::LinkerEx::instance().set_local_address(config.bs_listen_ip);
    return start_tcp_linker();
}

bool PkgupdatemodulehelperEx::start_tcp_linker() {
    auto& tasks = down::TaskManagerEx::instance();
    auto& linker = down::tcpex::LinkerEx::instance();
    linker.add_packet_handler(
        {kBindDowningLink | kAckBit, kBindQueryLink | kAckBit, kBindDowningLink, kQueryBlock | kAckBit,
         kQueryDowningBlock | kAckBit, kQueryDowningBlock, kQueryIndexBlock | kAckBit,
         kReportRecvDowningBlock | kAckBit, kQueryDowningBlockSetInfo | kAckBit},
        [this](uint32_t id, down::tcpex::LinkerEx::PacketPtr& packet) { on_recv_tcp_packet(id, packet); });
    // The lambdas may outlive this call: tasks refers to the manager's function-local static, not
    // to a local object.
    linker.set_closed_callback([&tasks](uint32_t id, uint32_t ip, uint16_t port, uint32_t pkg) {
        tasks.on_link_closed(id, ip, port, pkg);
    });
    linker.set_connected_callback([&tasks](uint32_t id, uint32_t ip, uint16_t port, uint32_t pkg) {
        tasks.on_link_connected(id, ip, port, pkg);
    });
    return true;
}

void PkgupdatemodulehelperEx::on_recv_tcp_packet(uint32_t link_id, std::shared_ptr<pkt::down::PacketHead>& packet) {
    if (!packet) return;
    // More commands are registered than are passed on; those that reach the default branch are
    // consumed here without an answer.
    switch (packet->cmd_id) {
        case kBindQueryLink | kAckBit:
        case kQueryBlock | kAckBit:
        case kBindDowningLink | kAckBit:
            down::TaskManagerEx::instance().on_tcp_packet(link_id, packet);
            break;
        default:
            break;  // index blocks and downing-peer traffic have no place on a sync link
    }
}

// The comparison uses the confined path, not the text that came in, so different spellings of one
// folder are judged alike. With the package in D:\Games\Foo, D:\Games\Foo gives 0,
// D:\Games\Foo\Copy gives 1 and D:\Games gives 2, all refused; D:\Games\Bar passes. The caller's
// folder is assigned only after all checks have passed.
bool PkgupdatemodulehelperEx::check_sync_folder(std::string& folder, const std::string& own_folder,
                                                const std::string& game_roots, std::string& reason) {
    std::string confined;
    if (!cy::dbdatacache::confine_game_folder(folder, game_roots, confined, reason)) return false;
    if (!own_folder.empty()) {
        switch (cy::dbdatacache::compare_windows_folders(confined, own_folder)) {
            case 0:
                reason = "the package's own folder";
                return false;
            case 1:
                reason = "inside the package's own folder";
                return false;
            case 2:
                reason = "holds the package's own folder";
                return false;
            default:
                break;
        }
    }
    folder = confined;
    return true;
}

bool PkgupdatemodulehelperEx::check_sync_folder_of(uint32_t pkg_id, std::string& folder, std::string& reason) {
    auto& cache = cy::dbdatacache::DbDataCache::instance();
    const std::string roots = cache.get_bar_param_info().game_path + ";" +
                              cy::dbdatacache::game_path_from_game_disks(cache.get_local_game_path());
    cy::dbdatacache::PkgInfo pkg;
    // A package the cache does not know yields an empty own folder, which skips the comparison and
    // leaves the game roots as the only limit.
    const std::string own = cache.get_pkg_info(pkg_id, pkg) ? pkg.pkg_down_path : std::string();
    return check_sync_folder(folder, own, roots, reason);
}

}  // namespace downex
