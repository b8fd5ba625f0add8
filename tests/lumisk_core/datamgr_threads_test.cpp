// Eight threads replace collections while four others copy them out; run under the
// ThreadSanitizer build, this proves every collection is read and written under its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"

namespace {

using namespace cy::bv;

// Runs writers for a fixed number of rounds against one shared model and one progress store, while
// readers loop until the writers have finished, so reads overlap the writing throughout. What a
// reader sees depends on timing, so its results are ignored. The package count is checked at the
// end because it comes out the same for any interleaving.
TEST(DataMgrThreads, writers_and_readers_share_the_model) {
    DataMgr model;
    PkgProgressStore progress;
    constexpr int kRounds = 200;
    // Atomic because the readers poll it without a lock; a plain bool would itself be a data race.
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        // w is captured by value, since the loop changes it while the thread is already running.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                pkt::bsbv::PkgInfoItem pkg;
                // The id depends on the round and not on the writer, so all eight threads compete
                // for the same keys, 20000 to 20199.
                pkg.pkg_id = static_cast<uint32_t>(20000 + i);
                pkg.pkg_specialtype = 1;
                model.update_pkg_info(pkg);
                model.set_menu_assoc_pkg_ids({{static_cast<uint32_t>(w), {pkg.pkg_id}}});
                pkt::bsbv::MenuInfoItem menu;
                menu.menu_id = static_cast<uint32_t>(w);
                menu.menu_name = "m";
                model.set_menu_info({menu});
                pkt::bsbv::ClientInfor client;
                client.client_name = "pc" + std::to_string(w);
                client.registry_value2 = 1;
                client.disk_ids = {static_cast<uint32_t>(i)};
                model.update_client(client);
                model.set_group_list({"g" + std::to_string(i)});
                model.set_barclient_param("k" + std::to_string(w), std::to_string(i));
                model.set_speed_params({{1, static_cast<uint32_t>(i), 2}});
                pkt::bsbv::DisklessServerInfoItem server;
                server.server_ip = "10.0.0." + std::to_string(w);
                server.game_path = "D:E";
                model.set_diskless_server_list({server});
                model.set_disk_infors({});
                ShortCutItem item;
                // The id must be allocated first, because the group entry below refers to it.
                model.alloc_shortcut_id(item);
                model.shortcut_store().add_group_entry("g", ShortCutGroupEntry{item.shortcut_id, "g", 0});
                progress.set_download_progress({PkgProgressInfo{}});
            }
        });
    }
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
                model.get_pkg_info_map(pkgs);
                // Walks the reader's own copy, so the map cannot change under the loop while the
                // model is called again.
                for (const auto& p : pkgs) model.get_pkg_class_name(p.second);
                DataMgr::ClientMap clients;
                model.get_client_map(clients);
                pkt::bsbv::ClientInfor who;
                model.is_image_in_use(1, who);
                model.is_config_node_in_use(1, 1, who);
                std::vector<std::string> groups;
                model.get_group_list(groups);
                model.get_clients_by_groups(clients, "g1");
                std::string value;
                model.get_barclient_param("K1", value);
                model.get_speed_param_value(1, 2);
                std::vector<GameDiskPair> pairs;
                model.get_server_pkg_disks(0x0A000001, pairs);
                std::vector<pkt::bsbv::DeskTopShortCutItem> shortcuts;
                model.shortcut_store().export_items(shortcuts);
                // Renumbering changes the store, so the readers act as writers here too.
                model.shortcut_store().renumber_all_groups();
                std::map<uint32_t, PkgProgressInfo> table;
                progress.get_download_progress_map(table);
            }
        });
    }
    // The writers are joined before the flag is set, and the flag is set before the readers are
    // joined; otherwise the reader loops would never end.
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : readers) t.join();
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    model.get_pkg_info_map(pkgs);
    // Eight writers make 1600 updates over 200 distinct ids, so exactly 200 packages remain.
    EXPECT_EQ(pkgs.size(), static_cast<size_t>(kRounds));
}

}  // namespace
