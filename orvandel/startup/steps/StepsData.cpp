// The data: log, backup service, databases, data cache, the publishing of the agents' files and
// the drive list; and their ends.
#include "startup/steps/Steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/path_util.h"
#include "base/string_util.h"
#include "config/Inicfghelper.h"
#include "config/exe_location.h"
#include "dbcache/barclient_publish.h"
#include "dbcache/db_data_backup.h"
#include "dbcache/db_data_cache.h"
#include "dbcache/pkg_second_path.h"
#include "diskmgr/DiskMgr.h"
#include "diskmgr/Perfmon.h"
#include "pkgresource/Pkgresourcemgr.h"
#include "pkgresource/ServerPkgresourceEnv.h"
#include "platform/drive_map.h"
#include "services/DiskBusyService.h"
#include "services/PkgresourcemgrService.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"
#ifdef ORV_HAVE_USTD_NET
#include "platform/native_name.h"
#include "ustd/net/asio/asio.h"
#endif

namespace orvandel {

namespace {

// Whether a file can be created, written and removed in the database's folder (created when
// missing) and the database file, when it exists, opened for writing. Permissions alone do not
// tell: a read-only mount refuses root too, so a probe file is really written.
bool data_folder_writable(const std::string& db_path, std::string& reason) {
    const size_t slash = db_path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : db_path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = std::string("cannot create it: ") + std::strerror(errno);
        return false;
    }
    const std::string probe = folder + "/.orvandel-write-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = std::string("cannot create a file in it: ") + std::strerror(errno);
        return false;
    }
    const bool written = ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0;
    const int write_errno = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!written) {
        reason = std::string("cannot write a file in it: ") + std::strerror(write_errno);
        return false;
    }
    const int db = ::open(db_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (db < 0 && errno != ENOENT) {
        reason = std::string("cannot open the database for writing: ") + std::strerror(errno);
        return false;
    }
    if (db >= 0) ::close(db);
    return true;
}

}  // namespace

void init_log(const cybs::config::LogConfig& log) {
    ustd::log::set_directory(log.directory.c_str());
    ustd::log::set_name(log.prefix_name.c_str());
    ustd::log::set_format(ustd::log::kFormatTime | ustd::log::kFormatThreadId);
    ustd::log::set_mask(ustd::log::kStartup | ustd::log::kShutdown | ustd::log::kInfo | ustd::log::kWarning |
                        ustd::log::kError);
    ustd::log::set_outputs(ustd::log::kOutputConsole | ustd::log::kOutputFile);
    ustd::log::set_keep_days(7);
    ustd::log::set_max_day_bytes(static_cast<uint64_t>(log.max_day_mb) << 20);
#ifdef ORV_HAVE_USTD_NET
    ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback,
                                     &ustd::net::asio::set_peer_log_callback);
#endif
}

bool init_db_module(const cybs::config::XmlConfig& config) {
    for (const cybs::config::DbConfig& db : config.dbs) {
        std::string reason;
        if (!data_folder_writable(db.path, reason)) {
            USTD_LOG(ustd::log::kError, "数据目录不可写, the server cannot store its data: %s: %s",
                     platform::log_name(db.path).c_str(), reason.c_str());
            USTD_LOG(ustd::log::kError, "db init failed");
            return false;
        }
        if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{db.name, db.path})) {
            USTD_LOG(ustd::log::kError, "db init failed");
            return false;
        }
    }
    return true;
}

namespace steps {

void add_data_steps(std::vector<StartupStep>& t, ServerState& state) {
    using cybs::config::Inicfghelper;
    // Log, backup service, databases, data cache.
    const Phase d = Phase::kData;
    t.push_back(built(d, "init_log", [&state] {
        init_log(state.config.log);
        return true;
    }));
    t.push_back(built(d, "cy::dbbackup::dbdatabackup::start",
                      [] { return cy::dbbackup::dbdatabackup::instance().start(); }));
    t.push_back(built(
        d, "init_db_module", [&state] { return init_db_module(state.config); }, "", true));
    // The data cache's part (init_data_module).
    const size_t data_module = t.size();
    t.push_back(built(
        d, "cy::dbdatacache::DbDataCache::init",
        [&state] {
            cy::dbdatacache::DbDataCache& cache = cy::dbdatacache::DbDataCache::instance();
            cache.set_local_game_path(state.local_diskless.game_path);
            // The restart pass of init queues the updates left pending: the update queue takes
            // them from here on; its timers start with its own step.
            down::Pkgresourcemgr::instance().set_env(&down::ServerPkgresourceEnv::instance());
            down::PkgresourcemgrService::set(&down::Pkgresourcemgr::instance());
            if (!cache.init()) return false;
            // Only the server's game disks get drive folders made on demand: a path from a
            // console or the cloud on another letter never creates one.
            std::string letters;
            std::vector<std::string> entries;
            base::split_string(state.local_diskless.game_path + ";" + cache.get_bar_param_info().game_path, ";",
                               entries);
            for (const std::string& e : entries) {
                if (!e.empty()) letters.push_back(e[0]);
            }
            platform::DriveMap::instance().set_creatable_letters(letters);
            USTD_LOG(ustd::log::kInfo, "game disks of this server: %s", letters.c_str());
            return true;
        },
        "dbdata init failed", true));
    // A failed conversion is only logged; start-up goes on.
    t.push_back(built(d, "cy::dbdatacache::DbDataCache::conver_pkg_data_to_db", [] {
        const uint32_t type = static_cast<uint32_t>(Inicfghelper::instance().get_conver_type());
        if (!cy::dbdatacache::DbDataCache::instance().conver_pkg_data_to_db(type)) {
            USTD_LOG(ustd::log::kError, "dbdata conver failed:%u", type);
        }
        return true;
    }));
    // ConverType goes back to 0 on every server, whatever the conversion gave.
    t.push_back(built(d, "cybs::config::Inicfghelper::set_conver_type(0)", [] {
        Inicfghelper::instance().set_conver_type(0);
        return true;
    }));
    t.push_back(built(d, "cybs::pkgsecondpath::PkgsecondpathInfo::load", [] {
        cybs::pkgsecondpath::PkgsecondpathInfo& paths = cybs::pkgsecondpath::PkgsecondpathInfo::instance();
        paths.set_file_path(base::path_join(cybs::config::exe_dir(), "data\\pkgpath.data"));
        paths.load();
        return true;
    }));
    for (size_t i = data_module; i < t.size(); ++i) t[i].function = "init_data_module";
}

void add_publish_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    t.push_back(built(
        Phase::kPublish, "cy::barclientupdate::barclientupdatehelper::process_barclient_update",
        [] {
            cy::barclientupdate::barclientupdatehelper::instance().process_barclient_update();
            return true;
        },
        "", false, Role::kMain));
    t.push_back(built(Phase::kPublish, "cybs::bs::DiskMgr::get_disk_space_list", [] {
        cybs::bs::DiskMgr::instance().get_disk_space_list();
        // The download tasks' disk-busy hook; downloads run without pauses when it cannot start.
        if (cybs::bs::Perfmon::instance().init()) down::DiskBusyService::set(&cybs::bs::Perfmon::instance());
        return true;
    }));
}

void add_data_cache_release_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    const Phase v = Phase::kStopServices;
    // The update queues and the downloads ended with the first steps above.
    t.push_back(built(v, "cy::dbdatacache::DbDataCache::release", [] {
        cy::dbdatacache::DbDataCache::release();
        return true;
    }));
}

void add_data_close_steps(std::vector<StartupStep>& t, ServerState& /*state*/) {
    // The hourly backup ends before the database closes: a copy under way is completed, not
    // cut off by the end of the process.
    t.push_back(built(Phase::kStopFinal, "cy::dbbackup::dbdatabackup::stop", [] {
        cy::dbbackup::dbdatabackup::instance().stop();
        return true;
    }));
    t.push_back(built(Phase::kStopFinal, "cybs::db::close_all", [] {
        cybs::db::close_all();
        return true;
    }));
}

}  // namespace steps

}  // namespace orvandel
