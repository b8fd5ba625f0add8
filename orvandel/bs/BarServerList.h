#pragma once
// The list of the café's servers, keyed by IPv4 address. It starts with this server's own record
// built from orvandel.ini and disklesscfg.ini; the server-to-server sessions add and remove the
// secondary servers, consoles and the diskless services change records. One mutex guards the
// map for the whole of every operation and every read hands out copies, so any thread may call
// every method. update_server_info writes the ini files while the map's mutex is released.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bs/BarServerInfo.h"

namespace cybs::bs {

// What the local record takes from the machine rather than from the ini files.
struct LocalIdentity {
    std::string host_name;
    std::string product_version;
    std::string file_version;

    // This machine's host name and the running program's versions.
    static LocalIdentity of_this_process();
};

// The address list of a changed record: the given addresses in order, each keeping the counts
// it has in `old` (0 for a new address). Pure.
std::vector<ServerIpInfo> address_list_keeping_counts(const std::vector<ServerIpInfo>& old,
                                                      const std::vector<uint32_t>& addresses);

class BarServerList {
public:
    static BarServerList& instance();

    // A list of its own (tests); the server uses instance().
    BarServerList() = default;
    BarServerList(const BarServerList&) = delete;
    BarServerList& operator=(const BarServerList&) = delete;

    // Reloads both ini files and stores the local record; always true. Start-up thread.
    bool init_local_server_info();
    // The same with a given identity and without reloading (the helpers keep their paths).
    bool init_local_server_info(const LocalIdentity& identity);

    bool get_local_server_info(BarServerInfo& out);
    bool find(uint32_t ip, BarServerInfo& out);
    void for_each(std::vector<BarServerInfo>& out);
    void set_server_info(const BarServerInfo& info);
    // Changes the record of ip in place under the mutex: change sees the record as it stands, so
    // a state or count report landing between a caller's look-up and its write is not undone.
    // With create a missing record is made first (its ip set); false when there is none (and
    // create is false). change must not call the list.
    bool change_server_info(uint32_t ip, const std::function<void(BarServerInfo&)>& change, bool create = false);
    // Stores the diskless settings of the changed record (disklesscfg.ini) first, then changes the
    // record as change_server_info does (no record made) and writes ServerState (unless 3) and
    // EnableServer. change runs twice, on a copy whose settings are stored and then on the record
    // as it stands, so it sets fields rather than stepping them. false when there is no record of
    // ip, or when the settings could not be stored (logged; the record stays as it was).
    bool update_server_info(uint32_t ip, const std::function<void(BarServerInfo&)>& change);
    // Erases a record that is not the local one; always true.
    bool remove_server(uint32_t ip);
    void set_server_state(uint32_t ip, uint32_t state);
    void set_server_state_and_enable(uint32_t ip, uint32_t state, uint32_t enable);
    // Copies the counts into the matching address entries; load becomes their sum.
    void set_server_ip_counts(uint32_t ip, const std::vector<ServerIpInfo>& counts);
    // The role (type) of the local record alone.
    void set_local_server_state(uint32_t type);

private:
    std::mutex save_mutex_;  // one update_server_info at a time: the record stored is the one saved
    std::mutex mutex_;
    std::map<uint32_t, BarServerInfo> servers_;  // guarded by mutex_
};

}  // namespace cybs::bs
