/*
 * Serves the link's account, bar id, link state and switch calls from the process's data cache and
 * holds no state of its own, so a read gives what the cache holds at that moment.
 */
#include "dbcache/db_data_cache.h"
#include "lsvs/LsvsAccountStore.h"

namespace cybs::lsvs {

namespace {
cy::dbdatacache::DbDataCache& cache() { return cy::dbdatacache::DbDataCache::instance(); }
}  // namespace

std::pair<std::string, std::string> CacheAccountStore::get_account() {
    const cy::dbdatacache::BarParamInfo p = cache().get_bar_param_info();
    return {p.user_name, p.user_password};
}

bool CacheAccountStore::set_account(const std::string& name, const std::string& password) {
    // Only the account changes: a console's change of the other parameters meanwhile stays.
    return cache().update_bar_param_info([&](cy::dbdatacache::BarParamInfo& p) {
        p.user_name = name;
        p.user_password = password;
    });
}

uint32_t CacheAccountStore::get_bar_id() { return cache().get_bar_base_info().bar_id; }

void CacheAccountStore::set_bar_base_info(const cy::dbdatacache::BarBaseInfo& info, uint32_t now_seconds) {
    // The record is written inside the callback, and its result goes to stamp_and_set, which
    // handles stamp and data together.
    cache().stamp_and_set(cy::dbdatacache::kDataBarBase, now_seconds, [&] { return cache().set_bar_base_info(info); });
}

std::pair<uint32_t, uint32_t> CacheAccountStore::set_link_state(uint32_t state) {
    // Set before the read below, so that the returned pair already reflects the new state.
    cache().set_cloud_link_state(cy::dbdatacache::kLinkDataServer, state);
    return cache().get_cloud_link_state();
}

std::pair<bool, bool> CacheAccountStore::get_upload_switches() {
    const cy::dbdatacache::LsvsParamInfo p = cache().get_lsvs_param_info();
    // Only the exact value 1 switches a report on: 0 and 2 both give false.
    return {p.report_upload_speed == 1, p.second_flag == 1};
}

}  // namespace cybs::lsvs
