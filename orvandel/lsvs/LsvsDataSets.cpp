/*
 * Keeps the bar's cached menus, packages, speeds, upload parameters and play counts in step with
 * the data server. An index answer carries a stamp; when it differs from the one held, the data is
 * requested, and the data answer is then written to the cache. After most cache writes the
 * consoles, the secondary servers or both are told, so the write has to come first. Some data
 * answers bring their own stamp, while others rely on the one remembered from the index answer;
 * these remembered stamps are shared state under stamp_lock_. Packets go out through the send
 * hook.
 */
#include "lsvs/LsvsDataSets.h"

#include <algorithm>
#include <set>

#include "services/BsClientMgrService.h"
#include "services/BvClientMgrService.h"
#include "services/PkgresourcemgrService.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace cybs::lsvs {

namespace ls = pkt::lsvsbsibs;
namespace db = cy::dbdatacache;

namespace {

// Either service may be absent, so each use of these two getters tests the pointer first.
cybs::bv::BvClientMgrService* consoles() { return cybs::bv::BvClientMgrService::get(); }
cybs::bs::BsClientMgrService* secondaries() { return cybs::bs::BsClientMgrService::get(); }

// Gives null when the packet is not of this type, and the handlers then drop it. The pointer owns
// nothing: use it only while the packet passed in is held.
template <class Body, uint32_t Id>
const ls::Packet<Body, Id>* as(const LsvsDataSets::PacketPtr& packet) {
    return pkt::codec::packet_cast<ls::Packet<Body, Id>>(packet).get();
}

// Translates a wire record into the cache's form. Several fields change name on the way, for
// example cloud_time to idc_time, global_play_count to globaldp and announced to is_issue.
db::LsvsPkgItem to_item(const ls::LsvsPkgRecord& r) {
    db::LsvsPkgItem i;
    i.pkg_id = r.pkg_id;
    i.pkg_size = r.size;
    i.pkg_name = r.name;
    i.pkg_main_exe = r.main_exe;
    i.pkg_run_exe = r.run_exe;
    i.pkg_run_param = r.run_param;
    i.pkg_assoc_id = r.assoc_id;
    i.pkg_type = r.type;
    i.pkg_specialtype = r.special_type;
    i.version = r.version;
    i.idc_time = r.cloud_time;
    i.globaldp = r.global_play_count;
    i.is_issue = r.announced;
    i.issue_time = r.announce_time;
    i.pkg_source = r.source;
    i.pkg_alias = r.alias;
    return i;
}

}  // namespace

LsvsDataSets::LsvsDataSets(db::DbDataCache& cache, Hooks hooks) : cache_(cache), hooks_(std::move(hooks)) {}

// Without a send hook the packet counts as not sent.
bool LsvsDataSets::send(const ls::PacketHead& packet) { return hooks_.send ? hooks_.send(packet) : false; }

// Takes the field by reference so that it is read under the lock; passed by value, it would be
// read by the caller before the lock is taken.
uint32_t LsvsDataSets::link_stamp(const uint32_t& field) {
    std::lock_guard<std::mutex> guard(stamp_lock_);
    return field;
}

// Routes a packet by its command id, and each case casts to the matching type before using it. Ids
// not listed here are ignored.
void LsvsDataSets::on_packet(const PacketPtr& packet) {
    if (!packet) return;
    switch (packet->cmd_id) {
        case ls::kMenuInfoIndex | ls::kAckBit:
            if (auto p = as<ls::MenuInfoIndexAck, ls::kMenuInfoIndex | ls::kAckBit>(packet)) {
                // The stamp member goes in by reference because on_index_ack writes it under the
                // lock.
                on_index_ack(db::kDataMenu, p->value, menu_stamp_, ls::Packet<ls::MenuInfo, ls::kMenuInfo>{});
            }
            break;
        case ls::kMiniMenuIndex | ls::kAckBit:
            if (auto p = as<ls::MiniMenuIndexAck, ls::kMiniMenuIndex | ls::kAckBit>(packet)) {
                on_index_ack(db::kDataMiniMenu, p->value, mini_menu_stamp_,
                             ls::Packet<ls::MiniMenuInfo, ls::kMiniMenuInfo>{});
            }
            break;
        case ls::kMenuAssocPkgIdInfoIndex | ls::kAckBit:
            if (auto p = as<ls::MenuAssocPkgIdInfoIndexAck, ls::kMenuAssocPkgIdInfoIndex | ls::kAckBit>(packet)) {
                USTD_LOG(ustd::log::kInfo, "recv packet. Type: %u", packet->cmd_id);
                on_index_ack(db::kDataMenuAssoc, p->value, menu_assoc_stamp_,
                             ls::Packet<ls::MenuAssocPkgIdInfo, ls::kMenuAssocPkgIdInfo>{});
            }
            break;
        case ls::kPkgInfoIndex | ls::kAckBit:
            if (auto p = as<ls::PkgInfoIndexAck, ls::kPkgInfoIndex | ls::kAckBit>(packet)) {
                on_index_ack(db::kDataPkgCatalogue, p->value, pkg_stamp_,
                             ls::Packet<ls::PkgInfoDetailIndexEx, ls::kPkgInfoDetailIndexEx>{});
            }
            break;
        case ls::kQuerySpeedSetIndex | ls::kAckBit:
            if (auto p = as<ls::QuerySpeedSetIndexAck, ls::kQuerySpeedSetIndex | ls::kAckBit>(packet)) {
                USTD_LOG(ustd::log::kInfo, "recv packet. Type: %u", packet->cmd_id);
                on_index_ack(db::kDataDownSpeed, p->value, speed_stamp_,
                             ls::Packet<ls::QuerySpeedSet, ls::kQuerySpeedSet>{});
            }
            break;
        case ls::kP2pUploadParamInfoIndex | ls::kAckBit:
            if (auto p = as<ls::P2pUploadParamInfoIndexAck, ls::kP2pUploadParamInfoIndex | ls::kAckBit>(packet)) {
                on_packet_query_upload_param_info_index_ack(p->value);
            }
            break;
        case ls::kPkgLocalDpIndex | ls::kAckBit:
            if (auto p = as<ls::PkgLocalDpIndexAck, ls::kPkgLocalDpIndex | ls::kAckBit>(packet)) {
                on_packet_query_pkg_local_dp_index_ack(p->value);
            }
            break;
        case ls::kMenuInfo | ls::kAckBit: on_packet_query_menu_info_ack(packet); break;
        case ls::kMiniMenuInfo | ls::kAckBit: on_packet_query_mini_menu_info_ack(packet); break;
        // This answer is matched by a constant of its own, not by the request id with the ack bit.
        case ls::kMenuAssocPkgIdInfoAck: on_packet_query_menu_assoc_pkgid_info_ack(packet); break;
        // Both forms of the detail index share one handler; the flag picks the type to cast to and
        // the form of the request that follows.
        case ls::kPkgInfoDetailIndex | ls::kAckBit: on_packet_query_pkg_info_detail_index_ack(packet, false); break;
        case ls::kPkgInfoDetailIndexEx | ls::kAckBit: on_packet_query_pkg_info_detail_index_ack(packet, true); break;
        case ls::kPkgInfo | ls::kAckBit:
            if (auto p = as<ls::PkgInfoAck, ls::kPkgInfo | ls::kAckBit>(packet)) {
                on_packet_query_pkg_info_ack(p->packages, true);
            }
            break;
        case ls::kPkgInfoEx | ls::kAckBit:
            if (auto p = as<ls::PkgInfoAck, ls::kPkgInfoEx | ls::kAckBit>(packet)) {
                on_packet_query_pkg_info_ack(p->packages, true);
            }
            break;
        case ls::kQueryPkgListAll | ls::kAckBit:
            if (auto p = as<ls::QueryPkgListAllAck, ls::kQueryPkgListAll | ls::kAckBit>(packet)) {
                // The full list is stored like a package answer, but no play-count index is
                // requested after it.
                on_packet_query_pkg_info_ack(p->packages, false);
            }
            break;
        case ls::kQuerySpeedSet | ls::kAckBit: on_packet_query_speed_param_info_ack(packet); break;
        case ls::kQueryP2PUploadParamInfo | ls::kAckBit: on_packet_query_upload_param_info_ack(packet); break;
        case ls::kQueryPkgLocalDpList | ls::kAckBit: on_packet_query_pkg_local_dp_list_ack(packet); break;
        case ls::kNotifyGameOptionInfo: on_packet_recv_notify_game_option_info(packet); break;
        default: break;
    }
}

// Fetches a data set when the server's stamp is not the cached one. The test is for difference,
// not for newer: with 100 in the cache, both 90 and 120 fetch and only 100 does nothing. The new
// stamp is remembered before the request is sent, because the answers for menus, menu associations
// and packages are stored under it. The cache's stamp is not touched here, so if the answer never
// comes, the next index answer still differs and asks again.
void LsvsDataSets::on_index_ack(uint32_t kind, uint32_t stamp, uint32_t& link_stamp, const ls::PacketHead& fetch) {
    if (cache_.get_data_time(kind) == stamp) return;
    {
        std::lock_guard<std::mutex> guard(stamp_lock_);
        link_stamp = stamp;
    }
    static_cast<void>(send(fetch));
}

// Replaces the cached menus with the server's list, stored under the stamp that the index answer
// left in menu_stamp_.
void LsvsDataSets::on_packet_query_menu_info_ack(const PacketPtr& packet) {
    auto p = as<ls::MenuInfoAck, ls::kMenuInfo | ls::kAckBit>(packet);
    if (!p) return;
    std::vector<db::MenuInfo> menus;
    menus.reserve(p->menus.size());
    for (const ls::MenuRecord& r : p->menus) {
        db::MenuInfo m;
        m.menu_id = r.menu_id;
        m.menu_name = r.menu_name;
        m.menu_type = 0;
        m.menu_order = r.menu_order;
        m.menu_open_type = r.open_type;
        m.menu_run_param = r.run_param;
        m.menu_opt_time = r.option_time;
        m.menu_image_type = r.image_type;
        m.menu_image = r.image;
        menus.push_back(std::move(m));
    }
    bool first = false;
    uint32_t stamp = 0;
    {
        // The stamp is copied and the first-answer flag read and cleared under one lock, so only
        // one answer can see the flag set.
        std::lock_guard<std::mutex> guard(stamp_lock_);
        stamp = menu_stamp_;
        first = first_menu_answer_;
        first_menu_answer_ = false;
    }
    // Written before the notices below, which are given no data of their own.
    cache_.stamp_and_set(db::kDataMenu, stamp, [&] { return cache_.set_menu_info(menus); });
    if (auto* c = consoles()) {
        c->notify_all_menu_info();
        // Only the first menu answer also sends the consoles the menu associations; later they go
        // out when an association answer arrives.
        if (first) c->notify_all_menu_assoc_pkg_info();
    }
    if (auto* s = secondaries()) s->notify_all_menu_info();
}

void LsvsDataSets::on_packet_query_mini_menu_info_ack(const PacketPtr& packet) {
    auto p = as<ls::MiniMenuInfoAck, ls::kMiniMenuInfo | ls::kAckBit>(packet);
    if (!p) return;
    {
        // This answer carries its own stamp, which replaces the one remembered from the index
        // answer.
        std::lock_guard<std::mutex> guard(stamp_lock_);
        mini_menu_stamp_ = p->stamp;
    }
    std::vector<db::MiniMenuInfo> menus;
    menus.reserve(p->items.size());
    for (const ls::MiniMenuRecord& r : p->items) {
        // Filled by position: the order must follow the one in which db::MiniMenuInfo takes its
        // values.
        menus.push_back({r.order, r.type, r.resource_id, r.run_param, r.image, r.image_type, r.time});
    }
    // Uses the stamp from the packet, not the member, which another index answer may have changed
    // meanwhile.
    cache_.stamp_and_set(db::kDataMiniMenu, p->stamp, [&] { return cache_.set_mini_menu_info(menus); });
    if (auto* s = secondaries()) s->notify_all_mini_menu_info();
}

// The answer has no stamp that is used here, so the pairs are stored under the one remembered from
// the index answer. The third value of each entry is set to 0.
void LsvsDataSets::on_packet_query_menu_assoc_pkgid_info_ack(const PacketPtr& packet) {
    auto p = as<ls::MenuAssocPkgIdInfoAck, ls::kMenuAssocPkgIdInfoAck>(packet);
    if (!p) return;
    std::vector<db::MenuAssocPkgIdInfo> entries;
    entries.reserve(p->pairs.size());
    for (const auto& pair : p->pairs) entries.push_back({pair.first, pair.second, 0});
    cache_.stamp_and_set(db::kDataMenuAssoc, link_stamp(menu_assoc_stamp_),
                         [&] { return cache_.set_menu_assoc_pkg_id_info(entries); });
    if (auto* c = consoles()) c->notify_all_menu_assoc_pkg_info();
    if (auto* s = secondaries()) s->notify_all_menu_assoc_pkg_info();
}

// Compares the server's package list with the cache in two passes: the first collects new or
// changed packages to request, the second deletes cloud packages the server no longer lists.
void LsvsDataSets::on_packet_query_pkg_info_detail_index_ack(const PacketPtr& packet, bool ex) {
    // The cast gives both branches one common type. A null result stays null through it, so the
    // single check below covers both forms.
    const ls::PkgInfoDetailIndexAck* p =
        ex ? static_cast<const ls::PkgInfoDetailIndexAck*>(
                 as<ls::PkgInfoDetailIndexAckEx, ls::kPkgInfoDetailIndexEx | ls::kAckBit>(packet))
           : as<ls::PkgInfoDetailIndexAck, ls::kPkgInfoDetailIndex | ls::kAckBit>(packet);
    if (p == nullptr) return;
    // One empty answer would otherwise delete every cloud package of the bar: a server that
    // lists nothing is taken as having said nothing.
    if (p->packages.empty()) {
        USTD_LOG(ustd::log::kWarning, "empty package detail index from the data server: nothing deleted");
        return;
    }
    // The shared copy, in id order: each listed package is found by a binary search.
    const auto cached = cache_.get_pkg_info_snapshot();
    std::vector<std::pair<uint32_t, uint32_t>> wanted;
    std::set<uint32_t> listed;
    for (const auto& entry : p->packages) {
        listed.insert(entry.v0);
        // The search gives the first id not below the wanted one, which may be a different package
        // or the end. With 10, 20 and 30 cached, looking for 25 finds 30, so the id has to be
        // compared as well.
        const auto found = std::lower_bound(cached->begin(), cached->end(), entry.v0,
                                            [](const db::PkgInfo& pkg, uint32_t id) { return pkg.pkg_id < id; });
        // Version and time must both match. A package cached with version 7 and time 500 is
        // skipped when listed as 7 and 500, but requested when listed as 7 and 510.
        const bool unchanged = found != cached->end() && found->pkg_id == entry.v0 &&
                               found->pkg_idc_version == entry.v1 && found->pkg_idc_time == entry.v2;
        if (!unchanged) wanted.emplace_back(entry.v0, entry.v1);
    }
    for (const db::PkgInfo& pkg : *cached) {
        // Three kinds stay: packages of resource type 1, those with an id up to and including
        // kFirstCloudPkgId, and those the server listed.
        if (pkg.pkg_resource_type == 1 || pkg.pkg_id <= kFirstCloudPkgId || listed.count(pkg.pkg_id) != 0) continue;
        USTD_LOG(ustd::log::kInfo, "package %u is no longer in the cloud catalogue: deleted", pkg.pkg_id);
        cache_.delete_pkg_item_info(pkg.pkg_id, false, false);
    }
    // The deletions are done by now; without new or changed packages there is nothing to request.
    if (wanted.empty()) return;
    // The request takes the same form as the index answer.
    if (ex) {
        static_cast<void>(do_query_pkg_info_ex(wanted));
    } else {
        static_cast<void>(do_query_pkg_info(wanted));
    }
}

// Puts all the pairs into one packet. The result tells only whether it was sent; the packages
// arrive later in on_packet_query_pkg_info_ack.
bool LsvsDataSets::do_query_pkg_info(const std::vector<std::pair<uint32_t, uint32_t>>& packages) {
    ls::Packet<ls::PkgInfo, ls::kPkgInfo> p;
    for (const auto& [id, version] : packages) p.packages.push_back({id, version});
    return send(p);
}

// Has the same body as the plain request and differs only in the command id; the answers to both
// end in the same handler.
bool LsvsDataSets::do_query_pkg_info_ex(const std::vector<std::pair<uint32_t, uint32_t>>& packages) {
    ls::Packet<ls::PkgInfo, ls::kPkgInfoEx> p;
    for (const auto& [id, version] : packages) p.packages.push_back({id, version});
    return send(p);
}

// Stores package records from any of the three package answers and tells consoles and secondary
// servers.
void LsvsDataSets::on_packet_query_pkg_info_ack(const std::vector<ls::LsvsPkgRecord>& packages,
                                                bool ask_play_counts) {
    db::LsvsPkgMap items;
    // Keyed by id and version: two versions of one package are both kept, while a repeated pair is
    // overwritten by the later record.
    for (const ls::LsvsPkgRecord& r : packages) items[{r.pkg_id, r.version}] = to_item(r);
    // The local package set is stamped with the current time in whole seconds, unlike the
    // catalogue below, which takes the server's stamp.
    cache_.set_data_time_info(db::kDataLocalPkg, static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000), false);
    // A package that could not be stored puts the catalogue stamp back: the next index answer
    // then differs from it and fetches the package again.
    cache_.stamp_and_set(db::kDataPkgCatalogue, link_stamp(pkg_stamp_),
                         [&] { return cache_.set_pkg_info_from_lsvs(items); });
    if (auto* c = consoles()) c->notify_all_pkg_info();
    if (auto* s = secondaries()) s->notify_all_pkg_info();
    // Sent after the packages are stored, so that the play counts that may follow find them in the
    // cache.
    if (ask_play_counts) static_cast<void>(send(ls::Packet<ls::PkgLocalDpIndex, ls::kPkgLocalDpIndex>{}));
}

// Builds the cache list and the console packet in one pass over the groups, so both hold the same
// entries in the same order.
void LsvsDataSets::on_packet_query_speed_param_info_ack(const PacketPtr& packet) {
    auto p = as<ls::QuerySpeedSetAck, ls::kQuerySpeedSet | ls::kAckBit>(packet);
    if (!p) return;
    {
        std::lock_guard<std::mutex> guard(stamp_lock_);
        speed_stamp_ = p->stamp;
    }
    std::vector<db::DownSpeedInfo> list;
    pkt::bsbv::Packet<pkt::bsbv::SpeedParamInfoAck, pkt::bsbv::kQuerySpeedParamInfo | pkt::bsbv::kAckBit> ack;
    for (const ls::SpeedGroup& group : p->groups) {
        for (const auto& pair : group.speeds) {
            // For group 3 with the pair 100 and 200, the cache gets 3, 100, 200 and the consoles
            // get 3, 200, 100.
            list.push_back({group.group, pair.first, pair.second});
            // The consoles read the two speeds the other way round.
            ack.items.push_back({group.group, pair.second, pair.first});
        }
    }
    cache_.stamp_and_set(db::kDataDownSpeed, p->stamp, [&] { return cache_.set_down_speed_info(list); });
    // The consoles receive the speeds themselves in this packet; the secondary servers get the
    // general package notice instead.
    if (auto* c = consoles()) c->send_packet_to_all(ack);
    if (auto* s = secondaries()) s->notify_all_pkg_info();
}

// Compares with the stamp this object remembers, not with one from the cache. The data answer sets
// that stamp, so a request that stays unanswered is repeated at the next index answer.
void LsvsDataSets::on_packet_query_upload_param_info_index_ack(uint32_t stamp) {
    if (stamp != link_stamp(upload_param_stamp_)) {
        ls::Packet<ls::QueryP2PUploadParamInfo, ls::kQueryP2PUploadParamInfo> q;
        static_cast<void>(send(q));
    }
    USTD_LOG(ustd::log::kInfo, "recv lsvs type:%u:time:%u", ls::kP2pUploadParamInfoIndex | ls::kAckBit, stamp);
}

void LsvsDataSets::on_packet_query_upload_param_info_ack(const PacketPtr& packet) {
    auto p = as<ls::QueryP2PUploadParamInfoAck, ls::kQueryP2PUploadParamInfo | ls::kAckBit>(packet);
    if (!p) return;
    {
        std::lock_guard<std::mutex> guard(stamp_lock_);
        upload_param_stamp_ = p->stamp;
    }
    db::LsvsParamInfo info;
    info.upload_cache_count = p->value1;
    info.bs_peer_count = p->value2;
    info.downing_peer_limit = p->downing_peer_limit;
    info.values = p->values;
    // Reduces each flag to 0 or 1: any value other than 1 counts as off, so 2 is stored as 0.
    info.report_upload_speed = p->flag1 == 1 ? 1 : 0;
    info.second_flag = p->flag2 == 1 ? 1 : 0;
    cache_.set_lsvs_param_info(info);
    // A limit of 0 stands for the default, but only towards the hook: the cache keeps the 0 as
    // received, while a limit of 12 reaches both unchanged.
    const uint32_t limit = p->downing_peer_limit == 0 ? kDefaultDowningPeerLimit : p->downing_peer_limit;
    if (hooks_.set_downing_peer_limit) hooks_.set_downing_peer_limit(limit);
}

// Works like the upload parameters: the remembered stamp decides, and it moves when the list
// arrives. Without a bar_id hook the request carries bar id 0.
void LsvsDataSets::on_packet_query_pkg_local_dp_index_ack(uint32_t stamp) {
    if (stamp == link_stamp(local_dp_stamp_)) return;
    ls::Packet<ls::QueryPkgLocalDpList, ls::kQueryPkgLocalDpList> q;
    q.bar_id = hooks_.bar_id ? hooks_.bar_id() : 0;
    static_cast<void>(send(q));
}

void LsvsDataSets::on_packet_query_pkg_local_dp_list_ack(const PacketPtr& packet) {
    auto p = as<ls::QueryPkgLocalDpListAck, ls::kQueryPkgLocalDpList | ls::kAckBit>(packet);
    if (!p) return;
    {
        std::lock_guard<std::mutex> guard(stamp_lock_);
        local_dp_stamp_ = p->stamp;
    }
    // Counts are set one package at a time, so packages missing from the answer are left as they
    // are. The secondary servers get one notice after the loop, not one per package.
    for (const auto& pair : p->pairs) cache_.set_pkg_globaldp(pair.first, pair.second);
    if (auto* s = secondaries()) s->notify_all_pkg_info();
}

// Starts an update of each named package whose entry has state 0; entries with another state are
// skipped. A package that fails is logged and passed over, and the rest are still handled.
void LsvsDataSets::on_packet_recv_notify_game_option_info(const PacketPtr& packet) {
    auto p = as<ls::NotifyGameOptionInfo, ls::kNotifyGameOptionInfo>(packet);
    if (!p) return;
    USTD_LOG(ustd::log::kInfo, "on_packet_recv_notify_game_option_info: [%u]", static_cast<unsigned>(p->items.size()));
    for (const ls::GameOptionItem& entry : p->items) {
        if (entry.state != 0) continue;
        db::PkgInfo pkg;
        // Inside the callback p is the cached package, not the packet. With local and cloud
        // version both 7 the local one becomes 6; with 5 and 7 it stays 5. The test for 0 keeps
        // the subtraction from wrapping. The changed record comes back in pkg for the steps below.
        const auto change = cache_.update_listed_pkg_info(
            entry.pkg_id,
            [](db::PkgInfo& p) {
                p.pkg_down_status = 1;
                // The package must count as outdated, so that the update really runs.
                if (p.pkg_local_version == p.pkg_idc_version && p.pkg_idc_version != 0) --p.pkg_local_version;
            },
            &pkg);
        if (change == db::DbDataCache::ListedPkgChange::kNotListed) {
            USTD_LOG(ustd::log::kInfo, "on_packet_recv_notify_game_option_info no find pkg: [%u]", entry.pkg_id);
            continue;
        }
        // Skipped before anything is started, so neither the download queue nor the other servers
        // act on a change the cache does not hold.
        if (change == db::DbDataCache::ListedPkgChange::kNotStored) {
            USTD_LOG(ustd::log::kError, "game-option notice: package %u not stored", entry.pkg_id);
            continue;
        }
        // Without the queue nothing is downloaded here, but the secondary servers and consoles are
        // still told.
        if (auto* queue = down::PkgresourcemgrService::get()) {
            queue->start_update_pkg_from_other(pkg.pkg_globaldp, pkg.pkg_id, pkg.pkg_idc_version, 1, 0);
        }
        USTD_LOG(ustd::log::kInfo, "on_packet_recv_notify_game_option_info: [%u]", pkg.pkg_id);
        // Option 5 makes a secondary server download the package; it stores the version sent.
        if (auto* s = secondaries()) s->send_pkg_sync_option_info_to_all(pkg.pkg_id, pkg.pkg_idc_version, 5);
        if (auto* c = consoles()) c->notify_all_pkg_info_item(pkg);
    }
    // Runs once per notice, after all entries, even when the list was empty or every entry was
    // skipped.
    if (hooks_.game_option_notice) hooks_.game_option_notice(p->stamp);
}

}  // namespace cybs::lsvs
