/*
 * Turns the cache's package, menu, association and mini-menu lists into encoded reply frames and
 * keeps one frame per list for reuse. Each public getter reads the list's change stamp, takes a
 * snapshot and asks its CachedFrame for the answer, passing an encoder to run when the kept frame
 * no longer fits. The encoders are static and touch no kept state, so they depend on their
 * arguments alone. Each answer pairs the frame with the number of items in it.
 */
#include "bc/AgentListAnswers.h"

#include "bc/AgentContext.h"

namespace cybs::client {

using namespace pkt::bcbs;

cs::SharedAnswer AgentListAnswers::encode_pkg_info(const std::vector<cy::dbdatacache::PkgInfo>& list,
                                                   uint32_t stamp) {
    Packet<PkgInfoAck, kPkgInfo | kAckBit> ack;
    ack.data_stamp = stamp;
    ack.packages.reserve(list.size());
    for (const auto& pkg : list) {
        // Records of special type 10 never reach the agents; BcClient applies the same test when
        // it builds the list itself, and the two must stay alike.
        if (pkg.pkg_specialtype == 10) continue;
        ack.packages.push_back(make_pkg_item(pkg, true));
    }
    // Counts what was packed, not what was read: five records with one of special type 10 give 4
    // items.
    return {cs::encode_shared_frame<PacketIo>(ack), ack.packages.size()};
}

cs::SharedAnswer AgentListAnswers::encode_menu_info(const std::vector<cy::dbdatacache::MenuInfo>& list,
                                                    uint32_t stamp) {
    Packet<MenuInfoAck, kMenuInfo | kAckBit> ack;
    ack.menus.reserve(list.size());
    for (const auto& m : list) {
        ClientMenuItem e;
        e.menu_id = m.menu_id;
        e.menu_order = m.menu_order;
        e.menu_name = m.menu_name;
        e.open_type = m.menu_open_type;
        e.run_param = m.menu_run_param;
        // The agent reads the image type before the image bytes.
        e.image = m.menu_image_type;
        e.image_type = m.menu_image;
        e.option_time = m.menu_opt_time;
        ack.menus.push_back(std::move(e));
    }
    ack.data_stamp = stamp;
    return {cs::encode_shared_frame<PacketIo>(ack), ack.menus.size()};
}

cs::SharedAnswer AgentListAnswers::encode_menu_assoc(const std::vector<cy::dbdatacache::MenuInfo>& menus,
                                                     const cy::dbdatacache::DbDataCache::MenuAssocMap& assoc,
                                                     uint32_t stamp) {
    Packet<MenuAssocPkgIdInfoAck, kMenuAssocPkgIdInfo | kAckBit> ack;
    for (const auto& m : menus) {
        // Output follows the order of the menus, not of the map. With menus 3 and 1 and
        // associations for 1, 2 and 3, those of 3 come first, then those of 1, and those of 2 are
        // left out.
        auto it = assoc.find(m.menu_id);
        if (it == assoc.end()) continue;
        for (const auto& a : it->second) ack.associations.push_back(pkt::codec::U32x3{a.menu_id, a.pkg_id, a.reserved});
    }
    ack.data_stamp = stamp;
    return {cs::encode_shared_frame<PacketIo>(ack), ack.associations.size()};
}

cs::SharedAnswer AgentListAnswers::encode_gong_ge_info(const std::vector<cy::dbdatacache::MiniMenuInfo>& list,
                                                       uint32_t stamp) {
    Packet<GongGeInfoAck, kGongGeInfo | kAckBit> ack;
    ack.items.reserve(list.size());
    for (const auto& m : list) {
        GongGeItem e;
        e.order = m.order;
        e.type = m.type;
        e.resource_id = m.resource_id;
        e.run_param = m.run_param;
        e.image = m.image;
        e.image_type = m.image_type;
        e.time = m.time;
        ack.items.push_back(std::move(e));
    }
    ack.data_stamp = stamp;
    return {cs::encode_shared_frame<PacketIo>(ack), ack.items.size()};
}

cs::SharedAnswer AgentListAnswers::pkg_info(cy::dbdatacache::DbDataCache& cache) {
    // The stamp is read before the snapshot, here and in the other getters. A change landing
    // between the two reads then sends a newer list under the older stamp; the reverse order could
    // label an old list with the new stamp.
    const uint32_t stamp = cache.get_data_time(kStampLocalPkg);
    auto list = cache.get_pkg_info_snapshot();
    return pkg_.get({list}, stamp, [&] { return encode_pkg_info(*list, stamp); });
}

cs::SharedAnswer AgentListAnswers::menu_info(cy::dbdatacache::DbDataCache& cache) {
    const uint32_t stamp = cache.get_data_time(kStampMenu);
    auto list = cache.get_menu_info_snapshot();
    return menu_.get({list}, stamp, [&] { return encode_menu_info(*list, stamp); });
}

cs::SharedAnswer AgentListAnswers::menu_assoc(cy::dbdatacache::DbDataCache& cache) {
    const uint32_t stamp = cache.get_data_time(kStampMenuAssoc);
    auto menus = cache.get_menu_info_snapshot();
    auto assoc = cache.get_menu_assoc_snapshot();
    // Both snapshots form the key, because the answer depends on the menu list as well as on the
    // associations.
    return assoc_.get({menus, assoc}, stamp, [&] { return encode_menu_assoc(*menus, *assoc, stamp); });
}

cs::SharedAnswer AgentListAnswers::gong_ge_info(cy::dbdatacache::DbDataCache& cache) {
    const uint32_t stamp = cache.get_data_time(kStampMiniMenu);
    auto list = cache.get_mini_menu_info_snapshot();
    return gong_ge_.get({list}, stamp, [&] { return encode_gong_ge_info(*list, stamp); });
}

void AgentListAnswers::clear() {
    pkg_.clear();
    menu_.clear();
    assoc_.clear();
    gong_ge_.clear();
}

}  // namespace cybs::client
