#pragma once
// The data server's data sets, each with a change stamp: menus, mini menus, menu associations,
// the package catalogue, play counts, speed sets, upload parameters and game-option notices. An
// index answer whose stamp differs from the cache's leads to a fetch; the fetched set goes into
// the data cache, its stamp is recorded, and the consoles and secondary servers are told.
//
// Threads: on_packet runs on the data-server link's receive path (a TCP worker). The link stamps
// are guarded by stamp_lock_; the cache and the session managers take their own locks. No lock of
// ours is held while sending or calling out.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dbcache/db_data_cache.h"
#include "lsvsbsibs/lsvsbsibs_packet_io.h"

namespace cybs::lsvs {

class LsvsDataSets {
public:
    using PacketPtr = std::shared_ptr<pkt::lsvsbsibs::PacketHead>;
    static constexpr uint32_t kDefaultDowningPeerLimit = 64;
    static constexpr uint32_t kFirstCloudPkgId = 10000;  // ids above it are the cloud's own

    struct Hooks {
        // The data-server link's send_packet.
        std::function<bool(const pkt::lsvsbsibs::PacketHead&)> send;
        // The bar id of the bar base record.
        std::function<uint32_t()> bar_id;
        // A game-option notice was handled: the link records its stamp and reports it (flag 1).
        std::function<void(uint32_t stamp)> game_option_notice;
        // The download task manager's limit of peers a download takes blocks from.
        std::function<void(uint32_t)> set_downing_peer_limit;
    };

    LsvsDataSets(cy::dbdatacache::DbDataCache& cache, Hooks hooks);

    // One answer or notice of the data server; others are ignored. TCP worker.
    void on_packet(const PacketPtr& packet);

    // Sends the wanted (package id, version) pairs as PkgInfo (0x0b) or its Ex form (0x109). Any thread.
    [[nodiscard]] bool do_query_pkg_info(const std::vector<std::pair<uint32_t, uint32_t>>& packages);
    [[nodiscard]] bool do_query_pkg_info_ex(const std::vector<std::pair<uint32_t, uint32_t>>& packages);

private:
    // An index answer of a set kept in the cache: fetches when the cache stamp differs.
    void on_index_ack(uint32_t kind, uint32_t stamp, uint32_t& link_stamp, const pkt::lsvsbsibs::PacketHead& fetch);
    void on_packet_query_menu_info_ack(const PacketPtr& packet);
    void on_packet_query_mini_menu_info_ack(const PacketPtr& packet);
    void on_packet_query_menu_assoc_pkgid_info_ack(const PacketPtr& packet);
    void on_packet_query_pkg_info_detail_index_ack(const PacketPtr& packet, bool ex);
    void on_packet_query_pkg_info_ack(const std::vector<pkt::lsvsbsibs::LsvsPkgRecord>& packages, bool ask_play_counts);
    void on_packet_query_speed_param_info_ack(const PacketPtr& packet);
    void on_packet_query_upload_param_info_index_ack(uint32_t stamp);
    void on_packet_query_upload_param_info_ack(const PacketPtr& packet);
    void on_packet_query_pkg_local_dp_index_ack(uint32_t stamp);
    void on_packet_query_pkg_local_dp_list_ack(const PacketPtr& packet);
    void on_packet_recv_notify_game_option_info(const PacketPtr& packet);
    uint32_t link_stamp(const uint32_t& field);
    [[nodiscard]] bool send(const pkt::lsvsbsibs::PacketHead& packet);

    cy::dbdatacache::DbDataCache& cache_;
    Hooks hooks_;

    std::mutex stamp_lock_;
    // Stamps of the fetches under way, and the last received of the sets the cache keeps none
    // of; 0 at start. Guarded by stamp_lock_.
    uint32_t menu_stamp_ = 0;
    uint32_t mini_menu_stamp_ = 0;
    uint32_t menu_assoc_stamp_ = 0;
    uint32_t pkg_stamp_ = 0;
    uint32_t speed_stamp_ = 0;
    uint32_t upload_param_stamp_ = 0;
    uint32_t local_dp_stamp_ = 0;
    // The first menu answer since the process started also pushes the associations to the
    // consoles. Guarded by stamp_lock_.
    bool first_menu_answer_ = true;
};

}  // namespace cybs::lsvs
