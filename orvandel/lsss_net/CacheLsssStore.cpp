/*
 * Forwards the link's reads and writes to the process-wide data cache. Setting the link state
 * writes under the package-source key alone, then reads the pair of states back in a second cache
 * call.
 */
#include "dbcache/db_data_cache.h"
#include "lsss_net/LsssStore.h"

namespace cybs::lsssbs {

namespace {
cy::dbdatacache::DbDataCache& cache() { return cy::dbdatacache::DbDataCache::instance(); }
}  // namespace

cy::dbdatacache::BarBaseInfo CacheLsssStore::get_bar_base_info() { return cache().get_bar_base_info(); }

cy::dbdatacache::BarParamInfo CacheLsssStore::get_bar_param_info() { return cache().get_bar_param_info(); }

std::pair<uint32_t, uint32_t> CacheLsssStore::set_link_state(uint32_t state) {
    cache().set_cloud_link_state(cy::dbdatacache::kLinkPkgSource, state);
    return cache().get_cloud_link_state();
}

}  // namespace cybs::lsssbs
