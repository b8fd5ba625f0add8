/*
 * Turns the packets that come back from the server into stored data, notifications and further
 * queries, and runs the external remote viewer that a session answer asks for. Each packet enters
 * through on_packet, which tries the table of plain result answers first, then drops failed data
 * answers, and only then switches on the id to store the body in the model or progress store and
 * tell the bus. Some answers send the next query through the sink, so one list can lead to
 * another. The viewer launcher stands apart: its map of child processes is shared with one
 * detached thread per viewer, and a single lock keeps signalling and reaping from crossing.
 */
#include "Dispatch/PktProcessHelper.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <thread>

#include "base/net_util.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "platform/spawn.h"
#include "ustd/log.h"

namespace cy::bv {
namespace {

using namespace pkt::bsbv;
using msg::make_payload;

// The id is part of the type, so a cast to P names both the body layout and the id it is meant
// for.
template <class Body, uint32_t Id>
using P = pkt::bsbv::Packet<Body, Id>;

// An answer carries its request's id with kAckBit added. Being constexpr, the result can serve as
// a case label and as a template argument below.
constexpr uint32_t ack(uint32_t id) { return id | kAckBit; }
// NotifyPkgUpdateLogInfo's second word for an event of a server's package sync (its third word
// names the server); 0 for the bar server's own downloads.
constexpr uint32_t kSyncLogEvent = 1;

// "%u.%u.%u.%u" as the dispatcher reads addresses from text; 0xFFFFFFFF when it does not read.
uint32_t server_of_text(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0xFFFFFFFF;
    return a << 24 | b << 16 | c << 8 | d;
}

// The request the dispatcher sends about one diskless server.
template <class Body, uint32_t Id>
P<Body, Id> server_request(uint32_t server) {
    // Only the server address is filled in here; the rest of the packet keeps what its type gives
    // it by default.
    P<Body, Id> packet;
    packet.server_ip = server;
    return packet;
}

using PacketPtr = std::shared_ptr<pkt::bsbv::PacketHead>;

// There is one instance per answer id, all with the same signature, so the table can hold them as
// plain function pointers although the packet types differ. The result may be null, which
// on_packet tests.
template <uint32_t Id>
const AckErrorCode* error_body(const PacketPtr& packet) {
    return pkt::codec::packet_cast<P<AckErrorCode, Id>>(*packet);
}

// One row per answer that carries nothing but a result: on_packet looks a packet up by `answer`
// and sends the outcome out under `notify`. A new answer of this shape needs only a row, no case
// in the switch.
struct ErrorRow {
    uint32_t answer;
    uint32_t notify;
    // Must read the same id as `answer`; with another one the cast would be asked for the wrong
    // packet type.
    const AckErrorCode* (*body)(const PacketPtr&);
    // The server refuses these with an empty body and head word 4 = 1; the text shown then.
    // nullptr: the result is the body's alone.
    const char* refusal_text;
};

// Writes the request once and derives both the id to match and the body reader from it, so the two
// cannot drift apart within a row.
#define ORV_ERROR_ROW(request, notify_id, refusal) {ack(request), notify_id, &error_body<ack(request)>, refusal}

// The answers of shape AckErrorCode that the console shows, and the notification of each.
constexpr ErrorRow kErrorRows[] = {
    ORV_ERROR_ROW(kSetClientAdminInfor, msg::kNotifySetClientAdmin, "设置超级管理员失败！"),
    ORV_ERROR_ROW(kCancelClientAdminInfor, msg::kNotifyCancelClientAdmin, "取消超级管理员失败！"),
    ORV_ERROR_ROW(kDeleteDiskInfor, msg::kNotifyDeleteDisk, "删除镜像失败！"),
    ORV_ERROR_ROW(kModifyDiskInfor, msg::kNotifyModifyDisk, nullptr),
    ORV_ERROR_ROW(kDeleteSnapshotInfor, msg::kNotifyDeleteSnapshot, "删除还原点失败！"),
    ORV_ERROR_ROW(kModifySnapshotInfor, msg::kNotifyModifySnapshot, nullptr),
    ORV_ERROR_ROW(kCreateConfigInfor, msg::kNotifyCreateConfig, nullptr),
    ORV_ERROR_ROW(kCopyConfigNodeInfor, msg::kNotifyCopyConfigNode, nullptr),
    ORV_ERROR_ROW(kModifyConfigNode, msg::kNotifyModifyConfigNode, nullptr),
    ORV_ERROR_ROW(kMergeSnapshotInfor, msg::kNotifyMergeSnapshot, nullptr),
    ORV_ERROR_ROW(kMergeConfigNodeInfor, msg::kNotifyMergeConfigNode, nullptr),
    ORV_ERROR_ROW(kDeleteConfigNode, msg::kNotifyDeleteConfigNode, nullptr),
};
#undef ORV_ERROR_ROW

// Head word 4 of a data answer when the server could not pass the question on.
constexpr uint32_t kNotPassedOn = 1;

// Data answers whose head word 4 carries the server's result: a failed one has an empty body,
// which is no data to store.
constexpr uint32_t kWord4DataAnswers[] = {
    ack(kImageBaseInfor),         ack(kDiskInfo),          ack(kQueryHardwareMonitorInfor),
    ack(kQueryNetCardInfor),      ack(kQueryCacheInfor),   ack(kClientCurrentInfor),
};

}  // namespace

std::vector<std::string> ProgramViewerLauncher::viewer_arguments(const std::string& host, const std::string& password,
                                                                 bool view_only) {
    std::vector<std::string> args = {"-host=" + host, "-port=51818", "-password=" + password};
    if (view_only) args.push_back("-viewonly=yes");
    return args;
}

// Takes effect from the next start; viewers already running are not touched. An empty path makes
// start_viewer log a warning and return.
void ProgramViewerLauncher::set_program(std::string program) {
    std::lock_guard<std::mutex> guard(lock_);
    program_ = std::move(program);
}

// Starts a viewer without waiting for it to end. Failures are only logged, so a caller that needs
// to know must ask running().
void ProgramViewerLauncher::start_viewer(const std::string& host, const std::string& password, bool view_only) {
    std::string program;
    {
        // Copied under the lock so that set_program may run meanwhile and the lock is not held
        // while the process is spawned.
        std::lock_guard<std::mutex> guard(lock_);
        program = program_;
    }
    if (program.empty()) {
        USTD_LOG(ustd::log::kWarning, "no remote viewer program is set; %s not shown", host.c_str());
        return;
    }
    std::string reason;
    pid_t pid = -1;
    if (!platform::spawn_detached(program, viewer_arguments(host, password, view_only), &pid, &reason)) {
        USTD_LOG(ustd::log::kError, "remote viewer %s not started: %s", program.c_str(), reason.c_str());
        return;
    }
    {
        // The entry and the count must be in place before the reaping thread starts. Otherwise a
        // viewer that ends at once could be reaped first: the count would drop before it was
        // raised, and the entry added afterwards would name a process that is gone.
        std::lock_guard<std::mutex> guard(viewers_->lock);
        // A second viewer for the same host and mode takes over the entry. The earlier process
        // runs on and still counts in unreaped, but stop() and running() now see only the newer
        // one.
        viewers_->by_host[{host, view_only}] = pid;
        ++viewers_->unreaped;
    }
    // The thread gets its own shared pointer to the viewer table rather than `this`, so it can
    // finish its work after the launcher has been destroyed.
    std::thread(reap_when_ended, viewers_, pid).detach();
}

namespace {

// True when the child has ended; it stays a zombie (its pid taken) until reaped.
bool has_ended(pid_t pid) {
    // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid
    // at 0. That is why the structure is zeroed first and si_pid is compared as well as the return
    // value.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

// Waits for one viewer in two steps. The long wait runs without the lock and leaves the child a
// zombie; the actual reaping and the removal of its entry then happen together under the lock. As
// a zombie's pid is not given to another process, any pid found in the map under the lock still
// belongs to that viewer, which is what lets stop() send a signal to it.
void ProgramViewerLauncher::reap_when_ended(std::shared_ptr<Viewers> viewers, pid_t pid) {
    siginfo_t info{};
    // A signal handler may interrupt the wait, so EINTR tries again; success or any other error
    // ends the loop.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> guard(viewers->lock);
    int status = 0;
    ::waitpid(pid, &status, 0);
    --viewers->unreaped;
    // Searched by pid, not by host, because the entry may have moved on. If viewer 100 was
    // replaced by viewer 200 for the same host, the end of 100 must leave the entry of 200 alone;
    // if stop() removed the entry already, nothing matches.
    for (auto it = viewers->by_host.begin(); it != viewers->by_host.end();) {
        it = it->second == pid ? viewers->by_host.erase(it) : std::next(it);
    }
}

// An entry alone does not prove that the viewer runs: between the child's end and the moment its
// thread gets the lock, the entry is still there. The extra check closes that gap.
bool ProgramViewerLauncher::running(const std::string& host, bool view_only) {
    std::lock_guard<std::mutex> guard(viewers_->lock);
    auto it = viewers_->by_host.find({host, view_only});
    return it != viewers_->by_host.end() && !has_ended(it->second);
}

// Returns true only when a signal was sent, false when there is no entry or the viewer had already
// ended. The lock is held from the lookup to the kill so that the pid cannot be reaped, and then
// reused, in between.
bool ProgramViewerLauncher::stop(const std::string& host, bool view_only) {
    std::lock_guard<std::mutex> guard(viewers_->lock);
    auto it = viewers_->by_host.find({host, view_only});
    if (it == viewers_->by_host.end()) return false;
    const pid_t pid = it->second;
    // Removed before the process has gone, so running() answers false from here on even while the
    // viewer is still closing.
    viewers_->by_host.erase(it);
    if (has_ended(pid)) return false;
    ::kill(pid, SIGTERM);  // not waited for here: its thread reaps it
    return true;
}

// Counts processes not yet reaped, which may exceed the entries in the map: stopped viewers that
// are still closing and replaced ones are included.
size_t ProgramViewerLauncher::tracked() {
    std::lock_guard<std::mutex> guard(viewers_->lock);
    return viewers_->unreaped;
}

PktProcessHelper::PktProcessHelper(DataMgr& model, PkgProgressStore& progress, msg::Notifier& bus,
                                   RequestSink& sink, ViewerLauncher& viewer)
    : model_(model), progress_(progress), bus_(bus), sink_(sink), viewer_(viewer) {}

// Dereferences the packet, so it may be called only after on_packet's null test. Callers skip the
// packet when the result is null.
template <class Pk>
const Pk* PktProcessHelper::cast(const PacketPtr& packet) {
    return pkt::codec::packet_cast<Pk>(*packet);
}

// For queries that consist of their id alone. Returns what the sink reports, which
// on_diskless_servers needs in order to know whether to ask again.
bool PktProcessHelper::send_head_only(uint32_t id) {
    pkt::bsbv::PacketHead head;
    head.cmd_id = id;
    return sink_.send(head);
}

void PktProcessHelper::follow_up(const pkt::bsbv::PacketHead& query) {
    // A follow-up query that cannot leave means the link is going; the next log-in's burst
    // asks for the same lists again, so nothing on a page waits for this one.
    static_cast<void>(sink_.send(query));
}

void PktProcessHelper::follow_up(uint32_t id) {
    static_cast<void>(send_head_only(id));
}

// Handles one packet from the server. A null packet, an unknown id and a body that does not cast
// are all ignored without a notification. In the cases that store something, the store comes
// before the notification, so a listener that reads the model finds the new data.
void PktProcessHelper::on_packet(const PacketPtr& packet) {
    if (!packet) return;
    const uint32_t id = packet->cmd_id;
    for (const ErrorRow& row : kErrorRows) {
        if (row.answer != id) continue;
        const AckErrorCode* body = row.body(packet);
        if (!body) return;
        // A refusal has an empty body whose code is 0, so passing the body on would report 0. For
        // a refused image deletion with word 4 = 1, the page instead gets code 1 and the row's
        // text. A body with its own non-zero code takes precedence, and rows without a text ignore
        // word 4.
        if (body->code == 0 && packet->word4 != 0 && row.refusal_text) {
            on_error_code(row.notify, AckErrorCode{packet->word4, row.refusal_text});
        } else {
            on_error_code(row.notify, *body);
        }
        return;
    }
    // Must stay ahead of the switch: an empty body could otherwise replace good data in the model
    // with nothing, and the disk, card or cache pages would be told to show it.
    if (packet->word4 != 0 && std::find(std::begin(kWord4DataAnswers), std::end(kWord4DataAnswers), id) !=
                                  std::end(kWord4DataAnswers)) {
        // 1: the server had no disk server to pass the question on to, which is normal for a
        // bar without one (its log-in asks all the same); any other value is worth a look.
        USTD_LOG(packet->word4 == kNotPassedOn ? ustd::log::kDebug : ustd::log::kWarning,
                 "answer 0x%08x reports failure %u: nothing stored", id, packet->word4);
        return;
    }
    switch (id) {
        case kPkgInfoItem:
            if (auto* p = cast<P<PkgInfoItem, kPkgInfoItem>>(packet)) {
                model_.update_pkg_info(*p);
                bus_.notify(msg::kNotifyPkgChanged, p->pkg_id, 0);
            }
            break;
        case kNotifyClientInfo:
            if (auto* p = cast<P<NotifyClientInfo, kNotifyClientInfo>>(packet)) {
                model_.update_client(*p);
                bus_.notify(msg::kNotifyClientChanged, 0, 0);
            }
            break;
        case kNotifySyncPkgState:
            if (auto* p = cast<P<NotifySyncPkgState, kNotifySyncPkgState>>(packet)) {
                model_.update_sync_pkg_state(p->value, p->pkg);
                bus_.notify(msg::kNotifySyncPkgState, p->value, static_cast<int32_t>(p->pkg.pkg_id));
            }
            break;
        case kPkgMoveOptionEnd:
            if (auto* p = cast<P<PkgMoveOptionEnd, kPkgMoveOptionEnd>>(packet)) {
                // The cast copies the body out of the packet, so the payload has the plain body
                // type that listeners look for, not the packet type with its head.
                bus_.notify(msg::kNotifyPkgMoveEnd, 0, 0, make_payload(static_cast<PkgMoveOptionEnd>(*p)));
            }
            break;
        case kNotifyPkgUpdateLogInfo:
            if (auto* p = cast<P<NotifyPkgUpdateLogInfo, kNotifyPkgUpdateLogInfo>>(packet)) {
                // Only sync events touch the progress table; the log notification below goes out
                // for both kinds.
                if (p->value2 == kSyncLogEvent) {
                    // A sync's start or failure shows in its row before the progress report does.
                    progress_.note_sync_event(p->value3, p->pkg_id, p->kind, p->bytes_to_download, p->reason);
                    // The trailing 1 marks a sync row, in the same place where
                    // on_pkg_download_progress passes its relayed word.
                    bus_.notify(msg::kNotifyProgressTable, p->value3, 1);
                }
                bus_.notify(msg::kNotifyPkgUpdateLog, 0, 0, make_payload(static_cast<NotifyPkgUpdateLogInfo>(*p)));
            }
            break;
        case kReportNetCardCurSpeed:
            if (auto* p = cast<P<ReportNetCardCurSpeed, kReportNetCardCurSpeed>>(packet)) {
                // The address comes as text here but is the numeric key for both the model and the
                // notification, so both must use this one converted value.
                const uint32_t client = server_of_text(p->client_ip);
                model_.set_net_card_speed(client, *p);
                bus_.notify(msg::kNotifyNetCardSpeed, client, 0);
            }
            break;
        case kNotifyClientHardwareChange:
            if (auto* p = cast<P<NotifyClientHardwareChange, kNotifyClientHardwareChange>>(packet)) {
                model_.set_client_hardware_change(*p);
                bus_.notify(msg::kNotifyClientHardwareChange, 0, 0, make_payload(p->mac));
            }
            break;
        case ack(kUserInfo):
            if (auto* p = cast<P<UserInfoAck, ack(kUserInfo)>>(packet)) {
                model_.set_user_info(*p);
                bus_.notify(msg::kNotifyUserInfo, 0, 0);
            }
            break;
        case ack(kBarParamInfo):
            if (auto* p = cast<P<BarParamInfoAck, ack(kBarParamInfo)>>(packet)) {
                model_.set_bar_param_info(*p);
                bus_.notify(msg::kNotifyBarParam, 0, 0);
            }
            break;
        case ack(kPkgInfo):
            if (auto* p = cast<P<PkgInfoAck, ack(kPkgInfo)>>(packet)) {
                model_.set_pkg_info_list(p->pkgs);
                bus_.notify(msg::kNotifyPkgList, 0, 0);
            }
            break;
        case ack(kQueryPkgDownLoadParamInfo):
            if (auto* p = cast<P<QueryPkgDownLoadParamInfoAck, ack(kQueryPkgDownLoadParamInfo)>>(packet)) {
                on_pkg_download_progress(*p);
            }
            break;
        case ack(kQueryGroupList):
            if (auto* p = cast<P<QueryGroupListAck, ack(kQueryGroupList)>>(packet)) {
                model_.set_group_list(p->texts);
                bus_.notify(msg::kNotifyGroups, 0, 0);
                // Part of a chain in which each answer asks for the next list: images, then
                // groups, then clients, then client hardware. Dropping one link leaves the later
                // lists unasked on this path.
                follow_up(kQueryClientInfor);
            }
            break;
        case ack(kBarServerDiskInfo):
            if (auto* p = cast<P<BarServerDiskInfoAck, ack(kBarServerDiskInfo)>>(packet)) {
                model_.set_bar_server_disk_info(p->disks);
                bus_.notify(msg::kNotifyServerDisks, 0, 0);
            }
            break;
        case ack(kNotifyP2pNatTest):
            if (auto* p = cast<P<NotifyP2pNatTestAck, ack(kNotifyP2pNatTest)>>(packet)) {
                bus_.notify(msg::kNotifyP2pNatTest, p->value, 0);
            }
            break;
        case ack(kQueryAutoRunTaskInfo):
            if (auto* p = cast<P<QueryAutoRunTaskInfoAck, ack(kQueryAutoRunTaskInfo)>>(packet)) {
                model_.set_autorun_task_list(p->tasks);
                bus_.notify(msg::kNotifyAutoRunTasks, 0, 0);
            }
            break;
        case ack(kQuerySpeedParamInfo):
            if (auto* p = cast<P<SpeedParamInfoAck, ack(kQuerySpeedParamInfo)>>(packet)) {
                // Stored without a notification, as are the bar client parameters and the session
                // port below; whoever needs them reads the model.
                model_.set_speed_params(p->items);
            }
            break;
        case ack(kQueryBarclientParamInfo):
            if (auto* p = cast<P<QueryBarclientParamInfoAck, ack(kQueryBarclientParamInfo)>>(packet)) {
                model_.set_barclient_param_info(p->params);
            }
            break;
        case ack(kMenuInfo):
            if (auto* p = cast<P<MenuInfoAck, ack(kMenuInfo)>>(packet)) {
                model_.set_menu_info(p->menus);
                bus_.notify(msg::kNotifyMenuClasses, 0, 0);
            }
            break;
        case ack(kMenuAssocPkgIdInfo):
            if (auto* p = cast<P<MenuAssocPkgIdInfoAck, ack(kMenuAssocPkgIdInfo)>>(packet)) on_menu_links(*p);
            break;
        case ack(kQueryDeskTopShortCutInfo):
            if (auto* p = cast<P<QueryDeskTopShortCutInfoAck, ack(kQueryDeskTopShortCutInfo)>>(packet)) {
                // Kept aside while the pages hold edits that have not reached the server.
                static_cast<void>(model_.shortcut_store().take_server_list(p->shortcuts));
                // Sent whether the list was taken over or kept aside, since the store's result is
                // not looked at.
                bus_.notify(msg::kNotifyShortcuts, 0, 0);
            }
            break;
        case ack(kQuerySessionInfo):
            if (auto* p = cast<P<QuerySessionInfoAck, ack(kQuerySessionInfo)>>(packet)) on_session_info(*p);
            break;
        case ack(kNotifyP2pNatTestEx):
            if (auto* p = cast<P<NotifyP2pNatTestExAck, ack(kNotifyP2pNatTestEx)>>(packet)) {
                bus_.notify(msg::kNotifyP2pNatTestEx, p->value, 0);
            }
            break;
        case ack(kQuerySsnPortInfo):
            if (auto* p = cast<P<QuerySsnPortInfoAck, ack(kQuerySsnPortInfo)>>(packet)) model_.set_ssn_port(p->port);
            break;
        case ack(kQueryClientInfor):
            if (auto* p = cast<P<ClientInforList, ack(kQueryClientInfor)>>(packet)) {
                // The packet is read-only, so the list is copied before each client is marked with
                // whether the answer's separate loan list holds its address.
                std::vector<ClientInfor> clients = p->clients;
                for (ClientInfor& c : clients) c.listed_loan = p->loans.holds(c.client_ip);
                model_.set_client_list(clients);
                follow_up(kQueryClientHardwareInfo);  // asked before the pages hear of the list
                bus_.notify(msg::kNotifyClientList, 0, 0);
            }
            break;
        case ack(kQueryDiskInfors):
            if (auto* p = cast<P<DiskInfors, ack(kQueryDiskInfors)>>(packet)) {
                model_.set_disk_infors(*p);
                // One answer fills the data of three lists, so each has its own notification; all
                // three follow the single store.
                bus_.notify(msg::kNotifyImages, 0, 0);
                bus_.notify(msg::kNotifyConfigNodes, 0, 0);
                bus_.notify(msg::kNotifySnapshots, 0, 0);
                follow_up(kQueryGroupList);
            }
            break;
        case ack(kImageBaseInfor):
            if (auto* p = cast<P<ImageBaseInforAck, ack(kImageBaseInfor)>>(packet)) {
                ImageInfo image;
                // The answer's words are not in the order of the fields: the third is the list
                // word, the first the image id and the second value_b. Nothing in the answer is
                // used for value_a, which is set to 0.
                image.list_word = p->value3;
                image.image_id = p->value1;
                image.value_a = 0;
                image.value_b = p->value2;
                image.name = p->text1;
                image.description = p->text2;
                model_.set_image_base_info(image);
                bus_.notify(msg::kNotifyImages, 0, 0);
            }
            break;
        case ack(kQueryDisklessServerInfo):
            if (auto* p = cast<P<DisklessServerInfo, ack(kQueryDisklessServerInfo)>>(packet)) on_diskless_servers(*p);
            break;
        case ack(kDiskInfo):
            if (auto* p = cast<P<DiskInfoAck, ack(kDiskInfo)>>(packet)) {
                model_.set_server_disk_info(p->value, p->disks);
                bus_.notify(msg::kNotifyServerDiskInfo, p->value, 0);
            }
            break;
        case ack(kSyncPkgInfo):
            if (auto* p = cast<P<SyncPkgInfoAck, ack(kSyncPkgInfo)>>(packet)) {
                model_.set_sync_pkg_list(p->server_ip, p->pkgs);
                bus_.notify(msg::kNotifySyncPkgList, 0, 0);
            }
            break;
        case ack(kQueryClientPnpInfo):
            if (auto* p = cast<P<NotifyClientPnpInfo, ack(kQueryClientPnpInfo)>>(packet)) {
                model_.set_client_pnp_info(p->items);
                bus_.notify(msg::kNotifyClientPnp, 0, 0);
            }
            break;
        case ack(kMountDiskInfor):
            if (auto* p = cast<P<MountDiskInforAck, ack(kMountDiskInfor)>>(packet)) {
                // This id is in neither table above, so a non-zero word 4 gets this far and is
                // handed to the listener to judge together with the value.
                bus_.notify(msg::kNotifyMountResult, p->value, static_cast<int32_t>(p->word4));
            }
            break;
        case ack(kQueryHardwareMonitorInfor):
            if (auto* p = cast<P<HardwareMonitorInfor, ack(kQueryHardwareMonitorInfor)>>(packet)) {
                model_.set_hardware_monitor(p->value1, *p);
                bus_.notify(msg::kNotifyHardwareMonitor, p->value1, 0);
            }
            break;
        case ack(kQueryNetCardInfor):
            if (auto* p = cast<P<NetCardInfor, ack(kQueryNetCardInfor)>>(packet)) {
                model_.set_net_card_list(p->value, p->cards);
                bus_.notify(msg::kNotifyNetCards, p->value, 0);
            }
            break;
        case ack(kQueryCacheInfor):
            if (auto* p = cast<P<CacheInfor, ack(kQueryCacheInfor)>>(packet)) {
                model_.set_cache_info(p->value, p->items);
                bus_.notify(msg::kNotifyCache, p->value, 0);
            }
            break;
        case ack(kPkgMoveInfo):
            if (auto* p = cast<P<PkgMoveInfoAck, ack(kPkgMoveInfo)>>(packet)) {
                bus_.notify(msg::kNotifyPkgMove, 0, 0, make_payload(static_cast<PkgMoveInfoAck>(*p)));
            }
            break;
        case ack(kQueryDiskTypeInfo):
            if (auto* p = cast<P<QueryDiskTypeInfoAck, ack(kQueryDiskTypeInfo)>>(packet)) {
                // Each disk type is stored and announced separately; an answer without items
                // changes nothing and notifies no one.
                for (const DiskTypeItem& item : p->items) {
                    model_.set_disk_type_info(item.value, item.values);
                    bus_.notify(msg::kNotifyDiskTypes, item.value, 0);
                }
            }
            break;
        case ack(kQueryPkgDownAttributeInfo):
            if (auto* p = cast<P<QueryPkgDownAttributeInfoAck, ack(kQueryPkgDownAttributeInfo)>>(packet)) {
                model_.set_pkg_down_attribute_info(p->items);
                // Uses the package list's own notification, so listeners refresh for new download
                // attributes just as they do for a new list.
                bus_.notify(msg::kNotifyPkgList, 0, 0);
            }
            break;
        case ack(kQueryProcessSafeInfo):
            if (auto* p = cast<P<QueryProcessSafeItemInfoAck, ack(kQueryProcessSafeInfo)>>(packet)) {
                model_.set_process_safe_info(*p);
                bus_.notify(msg::kNotifySafeRules, 0, 0);
            }
            break;
        case ack(kClientCurrentInfor):
            if (auto* p = cast<P<ClientCurrentInfor, ack(kClientCurrentInfor)>>(packet)) {
                model_.set_client_current_info(p->value, p->items);
                bus_.notify(msg::kNotifyClientCurrent, p->value, 0);
            }
            break;
        case ack(kQueryClientHardwareInfo):
            if (auto* p = cast<P<QueryClientHardwareInfoAck, ack(kQueryClientHardwareInfo)>>(packet)) {
                model_.set_client_hardware(p->clients);
                bus_.notify(msg::kNotifyClientHardware, 0, 0);
            }
            break;
        case ack(kResetCacheDataInfo):
            if (auto* p = cast<P<ResetCacheDataInfoAck, ack(kResetCacheDataInfo)>>(packet)) {
                bus_.notify(msg::kNotifyResetCache, p->first, static_cast<int32_t>(p->second));
            }
            break;
        default:
            break;
    }
}

// The result code travels as the third argument, and the second is always 0. The payload is null
// when there is no text, so listeners must test it before use.
void PktProcessHelper::on_error_code(uint32_t notify_id, const AckErrorCode& body) {
    msg::Payload text = body.text.empty() ? nullptr : make_payload(body.text);
    bus_.notify(notify_id, 0, static_cast<int32_t>(body.code), std::move(text));
}

// Sorts a progress report by its relayed word: non-zero means a server's package sync, stored
// under that server, and 0 means the bar server's own downloads, stored without one.
void PktProcessHelper::on_pkg_download_progress(const QueryPkgDownLoadParamInfoAck& body) {
    const uint32_t server = body.server_ip;
    const uint32_t sync = body.relayed;
    if (sync != 0) {
        progress_.set_sync_progress(server, body.tasks);
    } else {
        progress_.set_download_progress(body.tasks);
    }
    // Sent once per report, even for an empty one, and before the notifications for single
    // packages, so the table is announced first.
    bus_.notify(msg::kNotifyProgressTable, server, static_cast<int32_t>(sync));
    for (const PkgProgressInfo& record : body.tasks) {
        // Nothing remembers which packages were announced: every report that still lists a record
        // in state 5 or 6 sends this again, so listeners must bear repeats.
        if (record.state == 5 || record.state == 6) {
            bus_.notify(msg::kNotifyProgressFinished, record.pkg_id, static_cast<int32_t>(server));
        }
    }
}

// Groups the flat list of pairs by menu, keeping the order in which packages first appear and
// dropping repeats. The pairs (3,10), (3,11), (3,10), (5,10) give menu 3 the packages 10 and 11
// and menu 5 the package 10. A menu without pairs gets no entry.
void PktProcessHelper::on_menu_links(const MenuAssocPkgIdInfoAck& body) {
    std::map<uint32_t, std::vector<uint32_t>> links;
    for (const MenuAssocPkgIdItem& item : body.items) {
        std::vector<uint32_t>& list = links[item.menu_id];
        if (std::find(list.begin(), list.end(), item.pkg_id) == list.end()) list.push_back(item.pkg_id);
    }
    model_.set_menu_assoc_pkg_ids(links);
    bus_.notify(msg::kNotifyMenuLinks, 0, 0);
}

// Stores and announces the server list, then asks for the details of each server. The hardware,
// network card, cache and disk queries go out again with every list; the package sync and disk
// type queries only until they have all left once.
void PktProcessHelper::on_diskless_servers(const DisklessServerInfo& body) {
    std::vector<uint32_t> servers;
    for (const DisklessServerInfoItem& item : body.servers) servers.push_back(server_of_text(item.server_ip));
    model_.set_diskless_server_list(body.servers);
    bus_.notify(msg::kNotifyDisklessServers, 0, 0);
    // Asked kind by kind, not server by server: with two servers, both hardware queries leave
    // before the first network card query.
    for (uint32_t s : servers) follow_up(server_request<DisklessServerIp, kQueryHardwareMonitorInfor>(s));
    for (uint32_t s : servers) follow_up(server_request<DisklessServerIp, kQueryNetCardInfor>(s));
    for (uint32_t s : servers) follow_up(server_request<DisklessServerIp, kQueryCacheInfor>(s));
    for (uint32_t s : servers) follow_up(server_request<DiskInfo, kDiskInfo>(s));
    if (first_diskless_list_.load()) {
        // The first list's queries count as asked only once they all left: a lost link leaves
        // them to the next list.
        bool left = true;
        // The send stands before `&& left` so that it runs even after a failure. If the second of
        // three servers cannot be asked, the third still is, but `left` stays false and the next
        // list repeats them all.
        for (uint32_t s : servers) left = sink_.send(server_request<SyncPkgInfo, kSyncPkgInfo>(s)) && left;
        // Sent once for the whole list, so with no servers it alone decides whether the flag is
        // cleared.
        left = send_head_only(kQueryDiskTypeInfo) && left;
        if (left) first_diskless_list_.store(false);
    }
}

// Ends a remote session request: a non-zero result is only logged, with no notification to the
// pages, and 0 starts the viewer with the address and password from the answer.
void PktProcessHelper::on_session_info(const QuerySessionInfoAck& body) {
    const std::string host = base::format_ipv4(body.client_ip);
    if (body.result != 0) {
        USTD_LOG(ustd::log::kError, "远程申请失败(%s:%d）", host.c_str(), static_cast<int>(body.result));
        return;
    }
    // Only the value 1 asks for a view-only session; any other starts the viewer without that
    // option.
    viewer_.start_viewer(host, body.password, body.view_only == 1);
}

}  // namespace cy::bv
