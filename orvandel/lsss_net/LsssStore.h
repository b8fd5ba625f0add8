#pragma once
// What the package source link reads and writes in the bar data cache: the bar base record (bar
// id and location), the bar parameters (peer-to-peer switch, NAT type, password) and the
// package-source half of the cloud-link status. It exists so that the link can be tested without
// a database; CacheLsssStore reads cy::dbdatacache::DbDataCache. Any thread.
#include <cstdint>
#include <utility>

#include "common/db_data_cache_records.h"

namespace cybs::lsssbs {

class LsssStore {
public:
    virtual ~LsssStore() = default;
    virtual cy::dbdatacache::BarBaseInfo get_bar_base_info() = 0;
    virtual cy::dbdatacache::BarParamInfo get_bar_param_info() = 0;
    // (data-server state, package-source state) after setting the package-source state.
    virtual std::pair<uint32_t, uint32_t> set_link_state(uint32_t state) = 0;
};

// The store over the process's data cache.
class CacheLsssStore : public LsssStore {
public:
    cy::dbdatacache::BarBaseInfo get_bar_base_info() override;
    cy::dbdatacache::BarParamInfo get_bar_param_info() override;
    std::pair<uint32_t, uint32_t> set_link_state(uint32_t state) override;
};

}  // namespace cybs::lsssbs
