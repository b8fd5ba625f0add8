#pragma once
// What the data-server link keeps in the bar data cache: the bar's account (bar parameters
// user_name and user_password), the bar base record, the data-server link state and the upload
// switches. It exists so that the link's log-in chain can be tested without a database; the
// real one (CacheAccountStore) reads and writes cy::dbdatacache::DbDataCache. Any thread.
#include <cstdint>
#include <string>
#include <utility>

#include "common/db_data_cache_records.h"

namespace cybs::lsvs {

class LsvsAccountStore {
public:
    virtual ~LsvsAccountStore() = default;
    // The bar parameters user_name and user_password.
    virtual std::pair<std::string, std::string> get_account() = 0;
    // Writes both into the bar parameters; false when they could not be stored.
    virtual bool set_account(const std::string& name, const std::string& password) = 0;
    virtual uint32_t get_bar_id() = 0;
    // Stores the account data and sets the data stamp of kind 1 to now_seconds.
    virtual void set_bar_base_info(const cy::dbdatacache::BarBaseInfo& info, uint32_t now_seconds) = 0;
    // (data-server state, package-source state) after setting the data-server state.
    virtual std::pair<uint32_t, uint32_t> set_link_state(uint32_t state) = 0;
    // The two switches of the upload parameters: report the upload speed, report the peer links.
    virtual std::pair<bool, bool> get_upload_switches() = 0;
};

// The store over the process's data cache.
class CacheAccountStore : public LsvsAccountStore {
public:
    std::pair<std::string, std::string> get_account() override;
    bool set_account(const std::string& name, const std::string& password) override;
    uint32_t get_bar_id() override;
    void set_bar_base_info(const cy::dbdatacache::BarBaseInfo& info, uint32_t now_seconds) override;
    std::pair<uint32_t, uint32_t> set_link_state(uint32_t state) override;
    std::pair<bool, bool> get_upload_switches() override;
};

}  // namespace cybs::lsvs
