#pragma once
// The four list answers of the bar client agent (packages, menus, menu associations, mini
// menus), built from the data cache's read-only snapshots and encoded once per change of the
// list or its change stamp; every agent that pulls the list gets the same frame.
//
// Threads: any thread, several at once.
#include <cstdint>

#include "kit/shared_frame.h"
#include "dbcache/db_data_cache.h"

namespace cybs::client {

class AgentListAnswers {
public:
    // Change-stamp kinds of the lists the bar client pulls.
    static constexpr uint32_t kStampLocalPkg = 7;
    static constexpr uint32_t kStampMenu = 4;
    static constexpr uint32_t kStampMenuAssoc = 5;
    static constexpr uint32_t kStampMiniMenu = 6;

    // The package list with every path as stored (agents without a game-server session).
    cs::SharedAnswer pkg_info(cy::dbdatacache::DbDataCache& cache);
    cs::SharedAnswer menu_info(cy::dbdatacache::DbDataCache& cache);
    cs::SharedAnswer menu_assoc(cy::dbdatacache::DbDataCache& cache);
    cs::SharedAnswer gong_ge_info(cy::dbdatacache::DbDataCache& cache);
    // Forgets the kept answers.
    void clear();

    // The encoders, also for answers that are not kept (a null answers object).
    static cs::SharedAnswer encode_pkg_info(const std::vector<cy::dbdatacache::PkgInfo>& list, uint32_t stamp);
    static cs::SharedAnswer encode_menu_info(const std::vector<cy::dbdatacache::MenuInfo>& list, uint32_t stamp);
    static cs::SharedAnswer encode_menu_assoc(const std::vector<cy::dbdatacache::MenuInfo>& menus,
                                              const cy::dbdatacache::DbDataCache::MenuAssocMap& assoc,
                                              uint32_t stamp);
    static cs::SharedAnswer encode_gong_ge_info(const std::vector<cy::dbdatacache::MiniMenuInfo>& list,
                                                uint32_t stamp);

private:
    cs::CachedFrame pkg_;
    cs::CachedFrame menu_;
    cs::CachedFrame assoc_;
    cs::CachedFrame gong_ge_;
};

}  // namespace cybs::client
