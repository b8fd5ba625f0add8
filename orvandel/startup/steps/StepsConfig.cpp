// The configuration: config.xml, the ini files, this server's entry in the server list and the
// disk manager's settings.
#include "startup/steps/Steps.h"

#include "bs/BarServerList.h"
#include "bv/BvClientMgr.h"
#include "config/Dsinicfghelper.h"
#include "config/Inicfghelper.h"
#include "config/LoadConfig.h"
#include "config/ProcessSafeInicfghelper.h"
#include "config/exe_location.h"
#include "diskmgr/DiskMgr.h"
#include "services/DiskMgrService.h"

namespace orvandel {

namespace steps {

void add_config_steps(std::vector<StartupStep>& t, ServerState& state) {
    using cybs::config::Dsinicfghelper;
    using cybs::config::Inicfghelper;
    using cybs::config::ProcessSafeInicfghelper;
    // Configuration: none of the readers fails; a missing file is logged and the defaults stay.
    const Phase c = Phase::kConfig;
    t.push_back(
        built(c, "cybs::config::LoadConfig", [&state] { return cybs::config::LoadConfig(state.config); }));
    t.push_back(built(c, "cybs::config::Inicfghelper::init_ini_cfg_data",
                      [] { return Inicfghelper::instance().init_ini_cfg_data(); }));
    t.push_back(built(c, "cybs::config::ProcessSafeInicfghelper::init_ini_cfg_data",
                      [] { return ProcessSafeInicfghelper::instance().init_ini_cfg_data(); }));
    // The configuration half of this server's entry in the server list: the server ini again and
    // disklesscfg.ini. The list itself belongs to the server-to-server link.
    t.push_back(built(c, "cybs::config::Dsinicfghelper::load (this server's entry)", [&state] {
        Inicfghelper::instance().init_ini_cfg_data();
        Dsinicfghelper::instance().init_ini_cfg_data();
        Dsinicfghelper::instance().load(state.local_diskless);
        return true;
    }));
    t.push_back(built(c, "cybs::bs::BarServerList::init_local_server_info", [] {
        cybs::bs::BarServerList::instance().init_local_server_info();
        // The data cache asks the disk manager for the drives and path checks from its start on.
        cybs::bs::DiskMgr& disks = cybs::bs::DiskMgr::instance();
        disks.set_protected_folders({cybs::config::exe_dir(), cybs::config::exe_dir() + "/data"});
        disks.set_clear_margin(Inicfghelper::instance().get_disk_keep_free_bytes(cybs::bs::DiskMgr::kDefaultClearMargin));
        disks.set_pkg_changed_callback([](const cy::dbdatacache::PkgInfo& pkg) {
            cybs::bv::BvClientMgr::instance().notify_all_pkg_info_item(pkg);
        });
        cybs::bs::DiskMgrService::set(&disks);
        return true;
    }));
}

}  // namespace steps

}  // namespace orvandel
