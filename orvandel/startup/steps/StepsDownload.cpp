// The downloads: the speed manager, the download module and its task managers, the update and
// local sync queues, the upload cache, the block server, the package mover; and their ends.
#include "startup/steps/Steps.h"

#include "bs/Barserverclient.h"
#include "bv/BvClientMgr.h"
#include "dbcache/db_data_cache.h"
#include "diskmgr/Perfmon.h"
#include "down_net_tcp/TaskManager.h"
#include "down_net_tcp/TaskManagerEx.h"
#include "downex/PkgupdatemodulehelperEx.h"
#include "natp2p/Natp2pserverhelper.h"
#include "pkgmove/CPkgMoveMgr.h"
#include "pkgresource/Pkgresourcemgr.h"
#include "pkgresource/PkgresourcemgrEx.h"
#include "pkgresource/ServerLocalSyncEnv.h"
#include "pkgresource/ServerPkgresourceEnv.h"
#include "serverpatch/CServerpatchMgr.h"
#include "services/DiskBusyService.h"
#include "services/PkgMoveService.h"
#include "services/PkgresourcemgrExService.h"
#include "services/PkgresourcemgrService.h"
#include "services/TaskManagerService.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ssn/Pkgupdatemodulehelper.h"
#include "ssn/PktSpeedMgr.h"

namespace orvandel {

namespace {

// The disk manager and the server-to-server sessions ask whether a download runs for a package.
class RunningDownloads : public down::TaskManagerService {
public:
    bool has_task(uint32_t pkg_id) override { return down::TaskManager::instance().has_task(pkg_id); }
};

// What the local sync queue uses of the sync task manager.
down::SyncTaskHooks sync_task_hooks() {
    down::SyncTaskHooks hooks;
    auto& tasks = down::TaskManagerEx::instance();
    hooks.has_task = [&tasks](uint32_t pkg_id) { return tasks.has_task(pkg_id); };
    hooks.start_task = [&tasks](uint32_t pkg_id, const down::DownOption& option) {
        return tasks.start_task(pkg_id, option);
    };
    hooks.stop_task = [&tasks](uint32_t pkg_id) { tasks.stop_task(pkg_id); };
    hooks.pause_task = [&tasks](uint32_t pkg_id) { tasks.pause_task(pkg_id); };
    hooks.stop_lowest_task = [&tasks] { return tasks.stop_lowest_task(); };
    hooks.task_count = [&tasks] { return tasks.get_task_count(); };
    hooks.get_task_down_info = [&tasks](uint32_t pkg_id, down::DownTaskInfo& out) {
        return tasks.get_task_down_info(pkg_id, out);
    };
    hooks.get_task_version = [&tasks](uint32_t pkg_id, uint32_t& version) {
        return tasks.get_task_version(pkg_id, version);
    };
    return hooks;
}

// The package mover: its notices go to the main server through this server's own client (on
// the main server to its own listener, which relays them to the consoles). A package counts as
// queued while the update queue runs it or holds an update record for it that is not stopped.
void connect_package_mover() {
    cybs::pkgmovemgr::CPkgMoveMgr& mover = cybs::pkgmovemgr::CPkgMoveMgr::instance();
    cybs::pkgmovemgr::CPkgMoveMgr::Hooks hooks;
    hooks.send = [](const pkt::bs2bs::PacketHead& p) { return cybs::bs::Barserverclient::instance().send_packet(p); };
    hooks.stop_serving = [](uint32_t pkg_id) {
        cybs::bs::BsP2pSSNMgr::instance().stop_upload_pkg(pkg_id);
        CPkgDownCacheMgr::instance().remove_pkg(pkg_id);
    };
    hooks.notify_consoles = [](const cy::dbdatacache::PkgInfo& pkg) {
        cybs::bv::BvClientMgr::instance().notify_all_pkg_info_item(pkg);
    };
    hooks.report_pkg = [](const cy::dbdatacache::PkgInfo& pkg) {
        cybs::bs::Barserverclient::instance().notify_pkg_info2bs(pkg);
    };
    hooks.report_temp_pkg = [](const cy::dbdatacache::TempPkgInfo& temp) {
        cybs::bs::Barserverclient::instance().notify_pkg_info2bs(temp);
    };
    mover.set_hooks(std::move(hooks));
    mover.set_queue_check(
        [](uint32_t pkg_id) { return down::Pkgresourcemgr::instance().is_pkg_queued_or_running(pkg_id); });
    cybs::pkgmovemgr::PkgMoveService::set(&mover);
}

}  // namespace

namespace steps {

void add_download_steps(std::vector<StartupStep>& t, ServerState& state) {
    const Phase n = Phase::kNet;
    t.push_back(built(
        n, "cybs::bs::PktSpeedMgr::init", [] { return cybs::bs::PktSpeedMgr::instance().init(); },
        "speedmgr module init failed", true));
    t.push_back(built(
        n, "down::Pkgupdatemodulehelper::start",
        [&state] {
            if (!down::Pkgupdatemodulehelper::instance().start(state.config)) return false;
            static RunningDownloads running_downloads;
            down::TaskManagerService::set(&running_downloads);
            // The package mover is made on first use; its hooks reach the services started here.
            connect_package_mover();
            return true;
        },
        "down module start failed", true));
    t.push_back(built(n, "down::Pkgupdatemodulehelper::set_p2p_enable", [] {
        const bool on = cy::dbdatacache::DbDataCache::instance().get_bar_param_info().p2p_enable == 1;
        down::Pkgupdatemodulehelper::instance().set_p2p_enable(on);
        return true;
    }));
    t.push_back(built(
        n, "down::Pkgresourcemgr::start",
        [] {
            down::Pkgresourcemgr& queue = down::Pkgresourcemgr::instance();
            queue.set_env(&down::ServerPkgresourceEnv::instance());
            queue.set_is_moving_hook(
                [](uint32_t pkg_id) { return cybs::pkgmovemgr::CPkgMoveMgr::instance().is_moving(pkg_id); });
            queue.set_patch_handover_hook([](uint32_t pkg_id) {
                // The manager is made by the first finished patch (it reads its settings then). A
                // patch refused for its digest shows in the package's update log as a failure.
                cy::bspatch::CServerpatchMgr::instance().set_refusal_report(
                    [](uint32_t id, const std::string& text) {
                        down::Pkgresourcemgr::instance().notify_pkg_update_log(down::PkgUpdateLogLine{id, 3, 0, text});
                    });
                cy::bspatch::CServerpatchMgr::hand_over(pkg_id);
            });
            down::PkgresourcemgrService::set(&queue);
            return queue.start();
        },
        "pkgresource manager module start failed", true));
    StartupStep sync_module = built(
        n, "downex::PkgupdatemodulehelperEx::start",
        [&state] {
            if (!downex::PkgupdatemodulehelperEx::instance().start(state.config)) return false;
            // The local sync queue reaches its task manager through these.
            down::ServerLocalSyncEnv::instance().set_task_hooks(sync_task_hooks());
            return true;
        },
        "local sync module start failed", true, Role::kMain);
    sync_module.info = "本地服务类型为主服务器,启动监听本地同步模块服务";
    t.push_back(sync_module);
    t.push_back(built(
        n, "down::PkgresourcemgrEx::start",
        [] {
            down::PkgresourcemgrEx& queue = down::PkgresourcemgrEx::instance();
            queue.set_env(&down::ServerLocalSyncEnv::instance(), &down::ServerLocalSyncEnv::instance());
            if (!queue.start()) return false;
            down::PkgresourcemgrExService::set(&queue);
            return true;
        },
        "local sync pkgresource manager module start failed", true, Role::kMain));
}

void add_upload_cache_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase n = Phase::kNet;
    StartupStep upload_cache = built(
        n, "CPkgDownCacheMgr::init", [] { return CPkgDownCacheMgr::instance().init(); },
        "初始化游戏上传缓存失败", true, Role::kMain);
    upload_cache.info = "本地服务类型为主服务器,启动游戏上传模块服务";
    t.push_back(upload_cache);
}

void add_download_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
    // The update queues end before the downloads they start (timers killed, threads joined),
    // and the downloads before everything they use: the package source link, the main-server
    // client, the block server (whose stop would close a local sync's links and fail it), the
    // speed manager, the data cache, the database and the pools. A running download or sync is
    // cancelled without a failure or a report; its resume files stay and its record still says
    // it runs, so the next start queues it again.
    t.push_back(built(s, "down::Pkgresourcemgr::stop", [] {
        down::PkgresourcemgrService::set(nullptr);
        down::Pkgresourcemgr::instance().release_threads();
        return true;
    }));
    t.push_back(built(
        s, "down::PkgresourcemgrEx::stop",
        [] {
            down::PkgresourcemgrExService::set(nullptr);
            down::PkgresourcemgrEx::instance().release_threads();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(s, "down::TaskManager::stop", [] {
        down::TaskManager::instance().stop();
        // The disk sampler served only the downloads.
        down::DiskBusyService::set(nullptr);
        cybs::bs::Perfmon::instance().stop();
        return true;
    }));
    t.push_back(built(
        s, "down::TaskManagerEx::stop",
        [] {
            down::TaskManagerEx::instance().stop();
            return true;
        },
        "", false, Role::kMain));
}

void add_block_server_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
    // The block server's threads end before the links they serve are released.
    t.push_back(built(s, "cybs::bs::BsP2pSSNMgr::stop", [] {
        cybs::bs::BsP2pSSNMgr::instance().stop();
        // The peer sessions carry the block server's traffic: their timers end with it.
        cybs::natp2p::Natp2pserverhelper::instance().stop();
        return true;
    }));
}

void add_package_mover_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase s = Phase::kStopNet;
    // A running move stops after the file it copies (removing what it made) while its notices
    // can still reach the main server; a running patch finishes.
    t.push_back(built(s, "cybs::pkgmovemgr::CPkgMoveMgr::stop", [] {
        cybs::pkgmovemgr::PkgMoveService::set(nullptr);
        cybs::pkgmovemgr::CPkgMoveMgr::instance().stop_move();
        cybs::pkgmovemgr::CPkgMoveMgr::instance().stop();
        cy::bspatch::CServerpatchMgr::instance().stop();
        return true;
    }));
}

void add_block_server_service_stop_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase v = Phase::kStopServices;
    t.push_back(built(v, "cybs::bs::PktSpeedMgr::stop", [] {
        cybs::bs::PktSpeedMgr::instance().stop();
        return true;
    }));
    t.push_back(built(v, "CPkgDownCacheMgr::stop", [] {
        CPkgDownCacheMgr::instance().stop();
        return true;
    }));
}

}  // namespace steps

}  // namespace orvandel
