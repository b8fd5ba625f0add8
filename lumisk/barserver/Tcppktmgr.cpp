/*
 * Keeps the console logged in to the bar server and turns the pages' requests into packets on that
 * link. A posted connect command opens the link, on_connected posts the log-in, and an accepted
 * answer marks the link as logged in, sends what was owed and queries the server's data; a close
 * arms the timer that starts over. Page requests go through send_logged_in under order_lock_ and
 * are refused until then, while the log-in, keep-alives and query burst go straight to the proxy.
 * start_module has to run first, as it installs the callbacks and starts the command queue.
 */
#include "barserver/Tcppktmgr.h"

#include <algorithm>

#include "base/net_util.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "ustd/log.h"

namespace cy::bv {
namespace {

using namespace pkt::bsbv;

// Log-in results of the server.
constexpr uint32_t kLoginWrongPassword = 1;
constexpr uint32_t kLoginNotSupported = 5;
constexpr uint32_t kLoginNotMainServer = 103;

}  // namespace

namespace {

// The order of the members matters: they are built from top to bottom, the dispatcher takes
// references to sink and viewer, and the manager takes one to the dispatcher.
struct Wiring {
    BsbvProxySink sink{BsbvProxy::instance()};
    ProgramViewerLauncher viewer;
    PktProcessHelper dispatcher{*DataMgr::instance(), PkgProgressStore::instance(), msg::NotifyMgr::instance(),
                                sink, viewer};
    Tcppktmgr manager{*DataMgr::instance(), msg::NotifyMgr::instance(), dispatcher, BsbvProxy::instance()};
};

Wiring& wiring() {
    static Wiring* const wired = new Wiring();  // never destroyed: the link's callbacks may run at exit
    return *wired;
}

}  // namespace

Tcppktmgr& Tcppktmgr::instance() {
    return wiring().manager;
}

ProgramViewerLauncher& Tcppktmgr::viewer() {
    return wiring().viewer;
}

Tcppktmgr::Tcppktmgr(DataMgr& model, msg::Notifier& bus, PktProcessHelper& dispatcher, BsbvProxy& proxy)
    : model_(model), bus_(bus), dispatcher_(dispatcher), proxy_(proxy) {}

// The proxy's callbacks and the command handler hold this, so both are shut down before the
// members go.
Tcppktmgr::~Tcppktmgr() {
    stop_module();
}

// Read at the next connect(); a link that is already open keeps the port and bind address it was
// made with.
void Tcppktmgr::set_settings(const Settings& settings) {
    settings_ = settings;
}

// The callbacks go in before the command queue starts, because a connect command can have its
// result delivered through them at once.
bool Tcppktmgr::start_module() {
    proxy_.set_callbacks([this](const std::shared_ptr<PacketHead>& packet) { on_packet(packet); },
                         [this](uint32_t link) { on_closed(link); },
                         [this](uint32_t link) { on_connected(link); });
    if (!commands_.begin([this](const CCommand& command) { handle_command(command); })) {
        USTD_LOG(ustd::log::kError, "Tcp线程开启失败！");
        return false;
    }
    return true;
}

// The order counts. The flag is set first because proxy_.close() runs on_closed before it returns,
// and on_closed would otherwise arm a reconnect. Clearing the callbacks comes last and waits for
// those in flight, so this must not be called from inside one.
void Tcppktmgr::stop_module() {
    manual_stop_.store(true);
    proxy_.close();
    commands_.stop();
    proxy_.set_callbacks(nullptr, nullptr, nullptr);
}

// With manual_stop true a failed attempt is announced but not retried, which is what the log-in
// dialog wants; with false the reconnect timer takes over. The connect itself is posted, so the
// caller does not wait for it, and it does nothing if a link already exists.
void Tcppktmgr::reconnect(bool manual_stop) {
    manual_stop_.store(manual_stop);
    commands_.post(CCommand::kConnect);
}

// Leaves manual_stop_ as it is: unless that is set, on_closed treats this like a lost link and
// arms the reconnect.
void Tcppktmgr::close_link() {
    proxy_.close();
}

void Tcppktmgr::handle_command(CCommand command) {
    switch (command) {
        case CCommand::kConnect:
            connect();
            break;
        case CCommand::kLogin:
            login();
            break;
        default:
            break;
    }
}

void Tcppktmgr::handle_timer(uint32_t id) {
    if (id == kReconnectTimer) {
        // Killed before connecting, so that each arming gives one attempt. A connect that fails
        // may arm the timer again, and a kill placed after it would undo that.
        kill_timer(kReconnectTimer);
        connect();
    } else if (id == kKeepAliveTimer) {
        send_keep_alive();
    }
}

void Tcppktmgr::set_timer(uint32_t id) {
    commands_.add_timer(id, kTimerPeriodMs, [this](unsigned int timer) { handle_timer(timer); });
}

void Tcppktmgr::kill_timer(uint32_t id) {
    commands_.kill_timer(id);
}

// True means that a link exists or that the outcome follows through on_connected or on_closed.
// False means no callback will come, so this method has done the announcing itself.
bool Tcppktmgr::connect() {
    if (proxy_.has_link()) return true;
    std::string address;
    std::string password;
    model_.get_server_address(address, password);
    uint32_t link = 0;
    // Local port 0 lets the system choose a free one.
    if (proxy_.connect(0, address, settings_.port, link, settings_.bind_address)) return true;
    // No link could even be started (an address to bind that this machine does not have, for
    // one; the proxy logged why, once per outage): no close follows, so the failure is announced
    // here, as not connected, and a reconnect is armed unless the attempt was the log-in
    // dialog's, which shows the failure.
    if (!manual_stop_.exchange(false)) set_timer(kReconnectTimer);
    set_login_state(DataMgr::kLinkDown, 0);
    return false;
}

// Without a link this falls back to connecting; on_connected then posts the log-in again, so the
// request is not lost.
void Tcppktmgr::login() {
    if (!proxy_.has_link()) {
        reconnect(false);
        return;
    }
    // Sent through the proxy directly: the class's own send() refuses until a log-in has been
    // accepted, which this packet is there to obtain.
    Packet<LoginBsEx, kLoginBsEx> packet;
    packet.address = base::get_local_ip();
    std::string address;
    model_.get_server_address(address, packet.password);  // the typed password; never logged
    // A log-in that cannot leave means the link is going: its close arms the reconnect.
    static_cast<void>(proxy_.send(packet));
}

// The model is updated before the bus is told, so a listener that reads the model finds the new
// state. The payload repeats state and link because delivery may come later, when the model has
// already moved on. The first number is 1 while manual_stop_ is set.
void Tcppktmgr::set_login_state(uint32_t state, uint32_t link) {
    model_.set_connection_state(state);
    bus_.notify(msg::kNotifyConnectionState, manual_stop_.load() ? 1 : 0, 0,
                msg::make_payload(msg::LinkStateNote{state, link}));
}

void Tcppktmgr::send_keep_alive() {
    // A keep-alive that cannot leave means the link is gone: its close restarts the connect.
    static_cast<void>(send_head_only(kKeepAlive));
}

// Opens the gate only halfway: the link is up, but page requests stay refused until on_packet sees
// the log-in accepted. The reconnect timer and the outage flag are reset here, and manual_stop_ is
// cleared, so that a later loss of this link is retried even if the dialog started it.
void Tcppktmgr::on_connected(uint32_t link) {
    logged_in_link_.store(0);  // a new link is not logged in yet
    kill_timer(kReconnectTimer);
    outage_reported_.store(false);
    manual_stop_.store(false);
    // Posted, not called, so the log-in runs from the command queue and not inside the proxy's
    // callback.
    commands_.post(CCommand::kLogin);
    set_login_state(DataMgr::kLinkUp, link);
}

void Tcppktmgr::on_closed(uint32_t link) {
    // Once per outage: while the server stays down every retry ends here again.
    USTD_LOG(outage_reported_.exchange(true) ? ustd::log::kDebug : ustd::log::kInfo,
             "[Tcppktmgr::on_closed] 与BS断开连接！");
    // A copy, because compare_exchange_strong overwrites its first argument when the values
    // differ. The exchange logs out the closed link and no other: with 7 logged in, a late close
    // of 5 leaves 7 in place.
    uint32_t logged_in = link;
    logged_in_link_.compare_exchange_strong(logged_in, 0);
    kill_timer(kKeepAliveTimer);
    kill_timer(kReconnectTimer);
    // Armed before the state is announced, so whoever reacts to the announcement finds the
    // reconnect already counting.
    if (!manual_stop_.load()) set_timer(kReconnectTimer);
    set_login_state(DataMgr::kLinkDown, link);
}

// Handles the log-in answer itself and hands other packets to the dispatcher. The three refusals
// announce their state and return, so logged_in_link_ stays 0 and no keep-alive timer starts,
// though the link is not closed here. A result other than those three, 0 or 2 for instance, counts
// as accepted.
void Tcppktmgr::on_packet(const std::shared_ptr<PacketHead>& packet) {
    auto answer = pkt::codec::packet_cast<Packet<LoginBsExAck, kLoginBsEx | kAckBit>>(packet);
    if (!answer) {
        dispatcher_.on_packet(packet);
        return;
    }
    switch (answer->result) {
        case kLoginWrongPassword:
            set_login_state(DataMgr::kWrongPassword, proxy_.link_id());
            return;
        case kLoginNotMainServer:
            set_login_state(DataMgr::kNotMainServer, proxy_.link_id());
            return;
        case kLoginNotSupported:
            set_login_state(DataMgr::kLoginNotSupported, proxy_.link_id());
            return;
        default:
            break;
    }
    // Stored before kLoggedIn is announced, so that listeners can read the flag and the versions
    // from the model.
    model_.set_local_console_flag(answer->is_local);
    model_.set_login_ack_info(answer->product_version, answer->file_version);
    const uint32_t link = proxy_.link_id();
    {
        // What was owed leaves first: the announcement below lets pages send again.
        std::lock_guard<std::mutex> guard(order_lock_);
        // Set before the owed requests go, since their closures use send_logged_in, which refuses
        // while this is 0. Senders on other threads wait at the lock meanwhile and cannot overtake
        // what was owed.
        logged_in_link_.store(link);
        send_owed_requests();
    }
    set_login_state(DataMgr::kLoggedIn, link);
    send_keep_alive();
    set_timer(kKeepAliveTimer);
    // Nothing is shown for the burst: a query that cannot leave means the link is going, and the
    // next log-in asks again.
    static_cast<void>(query_all());
}

// Sends now or keeps the request for the next log-in, one entry for each pair of id and key. A
// repeat replaces the closure but keeps its place in the queue: asked twice for key 5 while
// offline, the server later gets one request, the newer. False therefore means delayed, not
// dropped. send_it runs with order_lock_ held, so it must use send_logged_in; send() would lock
// the same mutex again and hang.
bool Tcppktmgr::send_owed(uint32_t id, uint32_t key, std::function<bool()> send_it, bool reported) {
    {
        std::lock_guard<std::mutex> guard(order_lock_);
        const auto same = [&](const OwedRequest& owed) { return owed.id == id && owed.key == key; };
        if (send_it()) {
            std::erase_if(owed_, same);  // what was owed went with it
            return true;
        }
        const auto kept = std::find_if(owed_.begin(), owed_.end(), same);
        if (kept != owed_.end()) kept->send = std::move(send_it);
        else owed_.push_back({id, key, std::move(send_it)});
    }
    USTD_LOG(ustd::log::kInfo, "request 0x%08x owed to the server: sent after the next log-in", id);
    // Outside the lock, as the report may itself send a request.
    if (reported) report_unsent(id, true);
    return false;
}

// The caller holds order_lock_. Goes from oldest to newest and removes an entry after it has left,
// so a link lost halfway leaves the rest in order: of three owed, with the second failing, the
// second and third remain.
void Tcppktmgr::send_owed_requests() {
    while (!owed_.empty()) {
        // A request that cannot leave means the link is going: it stays owed for the next log-in.
        if (!owed_.front().send()) return;
        USTD_LOG(ustd::log::kInfo, "owed request 0x%08x sent", owed_.front().id);
        owed_.erase(owed_.begin());
    }
}

// Ids in the order they would be sent. An id can appear more than once, with different keys.
std::vector<uint32_t> Tcppktmgr::owed_requests() {
    std::lock_guard<std::mutex> guard(order_lock_);
    std::vector<uint32_t> ids;
    for (const OwedRequest& owed : owed_) ids.push_back(owed.id);
    return ids;
}

// Each id here goes out as a bare head, so a query that needs a body does not belong in this list.
const std::vector<uint32_t>& Tcppktmgr::query_burst_ids() {
    static const std::vector<uint32_t> ids = {
        kUserInfo,          kBarParamInfo,           kQuerySsnPortInfo,  kMenuInfo,
        kMenuAssocPkgIdInfo, kQueryPkgDownAttributeInfo, kPkgInfo,       kQueryGroupList,
        kQueryDisklessServerInfo, kQueryDiskInfors,  kQueryClientPnpInfo, kBarServerDiskInfo,
        kQuerySpeedParamInfo, kQueryBarclientParamInfo, kQueryAutoRunTaskInfo, kQueryDeskTopShortCutInfo,
        kQueryProcessSafeInfo,
    };
    return ids;
}

// Stops at the first query that cannot leave; those before it have already gone, so false does not
// mean that nothing was asked.
bool Tcppktmgr::query_all() {
    for (uint32_t id : query_burst_ids()) {
        if (!send_head_only(id)) return false;
    }
    return true;
}

// Does not wait for a report already running: report_unsent works on a copy, so the old function
// may still be called shortly after this returns, and what it refers to has to live that long.
void Tcppktmgr::set_unsent_report(std::function<void(uint32_t cmd_id, bool owed)> report) {
    std::lock_guard<std::mutex> guard(report_lock_);
    unsent_report_ = std::move(report);
}

bool Tcppktmgr::send(const PacketHead& packet) {
    return send_on_link(packet) != 0;
}

// Gives the id of the link used, so a caller can tell whether a later close concerns the link its
// request left on; 0 means refused, and the refusal has been reported. The lock is released before
// the report.
uint32_t Tcppktmgr::send_on_link(const PacketHead& packet) {
    uint32_t link = 0;
    {
        std::lock_guard<std::mutex> guard(order_lock_);
        link = send_logged_in(packet);
    }
    if (link == 0) report_unsent(packet.cmd_id, false);
    return link;
}

// The caller holds order_lock_. Two checks apply: the log-in must have been accepted, and send_on
// refuses if that link is no longer the proxy's, so an id left over from a closed link cannot
// carry a request onto a new one that is not logged in.
uint32_t Tcppktmgr::send_logged_in(const PacketHead& packet) {
    const uint32_t link = logged_in_link_.load();
    return link != 0 && proxy_.send_on(link, packet) ? link : 0;
}

void Tcppktmgr::report_unsent(uint32_t cmd_id, bool owed) {
    USTD_LOG(ustd::log::kWarning, "request 0x%08x not sent: no logged-in link to the server", cmd_id);
    // Copied under the lock and called without it, so the function can send or replace the report
    // without a deadlock.
    std::function<void(uint32_t, bool)> report;
    {
        std::lock_guard<std::mutex> guard(report_lock_);
        report = unsent_report_;
    }
    if (report) report(cmd_id, owed);
}

bool Tcppktmgr::send_quietly(const PacketHead& packet) {
    // Polls repeat while the link is down; the lost link itself is logged once, by on_closed.
    std::lock_guard<std::mutex> guard(order_lock_);
    return send_logged_in(packet) != 0;
}

bool Tcppktmgr::send_refresh_pkg_info() {
    return send_body<RefreshPkgInfo, kRefreshPkgInfo>(RefreshPkgInfo{});
}

// Skips the log-in check, order_lock_ and the unsent report. That suits the keep-alive and the
// burst, whose failure is covered by the close that follows; a page's request belongs in send().
bool Tcppktmgr::send_head_only(uint32_t id) {
    PacketHead head;
    head.cmd_id = id;
    return proxy_.send(head);
}

template <class Body, uint32_t Id>
bool Tcppktmgr::send_body(const Body& body) {
    Packet<Body, Id> packet;
    // Assigns the Body part of the packet alone, so the head keeps the command id that Packet gave
    // it.
    static_cast<Body&>(packet) = body;
    return send(packet);
}

// For bodies where one field matters: field is a pointer to that member, and the others stay as
// default construction leaves them.
template <class Body, uint32_t Id, class Field, class Value>
bool Tcppktmgr::send_field(Field field, const Value& value) {
    Body body;
    body.*field = value;
    return send_body<Body, Id>(body);
}

// One packet for each value, in order, up to the first failure. With three servers and the second
// failing, the first has been asked and the third is not tried. An empty list sends nothing and
// returns true.
template <class Body, uint32_t Id>
bool Tcppktmgr::send_each(const std::vector<uint32_t>& values) {
    for (uint32_t value : values) {
        if (!send_body<Body, Id>(Body{value})) return false;
    }
    return true;
}

bool Tcppktmgr::send_bar_param_info(const BarParamInfoAck& params) {
    return send_body<BarParamInfoAck, kSetBarParamInfo>(params);
}

bool Tcppktmgr::send_modify_barclient_param_info(const std::vector<BarclientParamItem>& params) {
    return send_field<ModifyBarclientParamInfo, kModifyBarclientParamInfo>(&ModifyBarclientParamInfo::params,
                                                                           params);
}

bool Tcppktmgr::send_update_pkg_down_attribute_info(const std::vector<PkgDownAttributeItem>& items) {
    return send_field<UpdatePkgDownAttributeInfo, kUpdatePkgDownAttributeInfo>(
        &UpdatePkgDownAttributeInfo::items, items);
}

// The second argument is ignored and the reserved word goes out as 0; text travels in the folder
// field.
bool Tcppktmgr::send_update_pkg_download_option_info(uint32_t pkg_id, uint32_t /*unused*/, uint32_t operation,
                                                     const std::string& text) {
    UpdatePkgDownLoadOptionInfo body;
    body.pkg_id = pkg_id;
    body.reserved = 0;
    body.operation = operation;
    body.folder = text;
    return send_body<UpdatePkgDownLoadOptionInfo, kUpdatePkgDownLoadOptionInfo>(body);
}

bool Tcppktmgr::send_update_pkg_path(const std::vector<PkgPathItem>& items) {
    return send_field<UpdatePkgPath, kUpdatePkgPath>(&UpdatePkgPath::items, items);
}

bool Tcppktmgr::send_update_local_pkg_info(uint32_t operation, const PkgInfoItem& pkg) {
    UpdateLocalPkgInfo body;
    body.operation = operation;
    body.pkg = pkg;
    return send_body<UpdateLocalPkgInfo, kUpdateLocalPkgInfo>(body);
}

bool Tcppktmgr::send_pkg_move_info(const PkgMoveInfo& request) {
    return send_body<PkgMoveInfo, kPkgMoveInfo>(request);
}

bool Tcppktmgr::send_pkg_move_cancel(uint32_t remote, uint32_t server) {
    return send_body<PkgMoveCancel, kPkgMoveCancel>(PkgMoveCancel{remote, server});
}

// One packet for all clients, with the command repeated in each item. An empty list still sends a
// packet, with no items.
bool Tcppktmgr::send_client_command(const std::vector<uint32_t>& clients, const std::string& command) {
    ClientCommd body;
    for (uint32_t client : clients) body.items.push_back({client, command});
    return send_body<ClientCommd, kClientCommd>(body);
}

namespace {

// The console tells loans: the rows that go back as a loan was listed are named after the rows.
void name_listed_loans(const ClientInfor& row, ListedLoans& loans) {
    if (row.listed_loan) loans.addresses.push_back(row.client_ip);
}

}  // namespace

bool Tcppktmgr::send_add_client_infos(const std::vector<ClientInfor>& clients) {
    ClientInforList body;
    body.clients = clients;
    // Set even when no row was listed as a loan, so the flag tells that the addresses were filled
    // in, not that there are some.
    body.loans.sent = true;
    for (const ClientInfor& c : clients) name_listed_loans(c, body.loans);
    return send_body<ClientInforList, kAddClientInfor>(body);
}

bool Tcppktmgr::send_delete_client_infos(const std::vector<uint32_t>& clients) {
    return send_field<DeleteClientInfors, kDeleteClientInfors>(&DeleteClientInfors::values, clients);
}

// Works like send_add_client_infos, except that the loan mark and address are taken from the
// client row inside each item.
bool Tcppktmgr::send_modify_client_infos(const std::vector<ModifyClientInforItem>& clients) {
    ModifyClientInfor body;
    body.items = clients;
    body.loans.sent = true;
    for (const ModifyClientInforItem& item : clients) name_listed_loans(item.client, body.loans);
    return send_body<ModifyClientInfor, kModifyClientInfor>(body);
}

bool Tcppktmgr::send_set_client_admin(uint32_t client, uint32_t value) {
    return send_body<SetClientAdminInfor, kSetClientAdminInfor>(SetClientAdminInfor{client, value});
}

bool Tcppktmgr::send_cancel_client_admin(const CancelClientAdminInfor& record) {
    return send_body<CancelClientAdminInfor, kCancelClientAdminInfor>(record);
}

bool Tcppktmgr::send_update_group_info(const std::vector<std::string>& groups) {
    return send_field<UpdateGroupInfo, kUpdateGroupInfo>(&UpdateGroupInfo::texts, groups);
}

// The first argument is ignored; the body's first word is sent as 0.
bool Tcppktmgr::send_image_base_info(uint32_t /*unused*/, const std::string& text, uint32_t word) {
    return send_body<ImageBaseInfor, kImageBaseInfor>(ImageBaseInfor{0, text, word});
}

bool Tcppktmgr::send_modify_disk_info(uint32_t disk, const std::string& name) {
    return send_body<ModifyDiskInfor, kModifyDiskInfor>(ModifyDiskInfor{disk, name});
}

bool Tcppktmgr::send_create_config_info(const CreateConfigInfor& record) {
    return send_body<CreateConfigInfor, kCreateConfigInfor>(record);
}

// One packet for each node. A failure stops the loop with the earlier deletions already sent, so
// after false some nodes may be gone.
bool Tcppktmgr::send_delete_config_node(uint32_t disk, const std::vector<uint32_t>& nodes) {
    for (uint32_t node : nodes) {
        if (!send_body<DeleteConfigNode, kDeleteConfigNode>(DeleteConfigNode{disk, node})) return false;
    }
    return true;
}

bool Tcppktmgr::send_modify_config_node(uint32_t disk, uint32_t node, const std::string& name) {
    ModifyConfigNode body;
    body.disk_id = disk;
    body.config_id = node;
    body.name = name;
    return send_body<ModifyConfigNode, kModifyConfigNode>(body);
}

bool Tcppktmgr::send_merge_config_node(uint32_t disk, uint32_t node) {
    MergeConfigNodeInfor body;
    body.disk_id = disk;
    // The node's id travels in the field called snapshot_id here, unlike the modify and copy
    // requests, which use config_id.
    body.snapshot_id = node;
    return send_body<MergeConfigNodeInfor, kMergeConfigNodeInfor>(body);
}

bool Tcppktmgr::send_copy_config_node(uint32_t disk, uint32_t node, const std::string& name) {
    CopyConfigNodeInfor body;
    body.disk_id = disk;
    body.config_id = node;
    body.name = name;
    return send_body<CopyConfigNodeInfor, kCopyConfigNodeInfor>(body);
}

// Same rule as send_delete_config_node: false can follow after some of the snapshots were already
// requested for deletion.
bool Tcppktmgr::send_delete_snapshot(uint32_t disk, const std::vector<uint32_t>& snapshots) {
    for (uint32_t snapshot : snapshots) {
        DeleteSnapshotInfor body;
        body.disk_id = disk;
        body.snapshot_id = snapshot;
        if (!send_body<DeleteSnapshotInfor, kDeleteSnapshotInfor>(body)) return false;
    }
    return true;
}

bool Tcppktmgr::send_modify_snapshot(uint32_t disk, uint32_t snapshot, const std::string& text) {
    return send_body<ModifySnapshotInfor, kModifySnapshotInfor>(ModifySnapshotInfor{disk, snapshot, text});
}

bool Tcppktmgr::send_merge_snapshot(uint32_t disk, uint32_t snapshot) {
    MergeSnapshotInfor body;
    body.disk_id = disk;
    body.snapshot_id = snapshot;
    return send_body<MergeSnapshotInfor, kMergeSnapshotInfor>(body);
}

bool Tcppktmgr::send_diskless_server_info_item(const DisklessServerInfoItem& server) {
    return send_body<DisklessServerInfoItem, kDisklessServerInfoItem>(server);
}

bool Tcppktmgr::send_modify_server_application_state(uint32_t server, uint32_t enable, uint32_t state) {
    return send_body<ModifyServerApplicationState, kModifyServerApplicationState>(
        ModifyServerApplicationState{server, enable, state});
}

bool Tcppktmgr::send_query_hardware_monitor(const std::vector<uint32_t>& servers) {
    return send_each<DisklessServerIp, kQueryHardwareMonitorInfor>(servers);
}

bool Tcppktmgr::send_query_net_card(const std::vector<uint32_t>& servers) {
    return send_each<DisklessServerIp, kQueryNetCardInfor>(servers);
}

bool Tcppktmgr::send_query_cache(const std::vector<uint32_t>& servers) {
    return send_each<DisklessServerIp, kQueryCacheInfor>(servers);
}

bool Tcppktmgr::send_query_disk_info(const std::vector<uint32_t>& servers) {
    return send_each<DiskInfo, kDiskInfo>(servers);
}

bool Tcppktmgr::send_query_sync_pkg_info(const std::vector<uint32_t>& servers) {
    return send_each<SyncPkgInfo, kSyncPkgInfo>(servers);
}

// One packet with one item for each map entry, in ascending key order. An entry 3 with the values
// 1 and 2 becomes the item 3, {1, 2} and an empty text.
bool Tcppktmgr::send_update_disk_type_info(const std::map<uint32_t, std::vector<uint32_t>>& roles) {
    UpdateDiskTypeInfo body;
    for (const auto& entry : roles) body.items.push_back({entry.first, entry.second, ""});
    return send_body<UpdateDiskTypeInfo, kUpdateDiskTypeInfo>(body);
}

bool Tcppktmgr::send_update_pkg_sync_option_info(const UpdatePkgSyncOptionInfo& record) {
    return send_body<UpdatePkgSyncOptionInfo, kUpdatePkgSyncOptionInfo>(record);
}

// Owed if it cannot leave now. The key is a fixed 0, so repeated calls while offline leave a
// single request waiting. The closure holds its own copy of the head, as it may run long after
// this returns.
bool Tcppktmgr::send_request_1001e() {
    PacketHead head;
    head.cmd_id = kReloadNetCardDriver;
    return send_owed(kReloadNetCardDriver, 0, [this, head] { return send_logged_in(head) != 0; });
}

// The first argument is ignored; the body starts with a fixed 1 and ends with an empty text.
bool Tcppktmgr::send_p2p_nat_test_ex(uint32_t /*unused*/, uint32_t word, uint16_t port) {
    return send_body<NotifyP2pNatTestEx, kNotifyP2pNatTestEx>(NotifyP2pNatTestEx{1, word, port, ""});
}

bool Tcppktmgr::send_update_autorun_task_info(const std::vector<AutoRunTaskItem>& tasks) {
    return send_field<UpdateAutoRunTaskInfo, kUpdateAutoRunTaskInfo>(&UpdateAutoRunTaskInfo::tasks, tasks);
}

bool Tcppktmgr::send_update_desktop_shortcut_info(const std::vector<DeskTopShortCutItem>& items) {
    return send_field<UpdateDeskTopShortCutInfo, kUpdateDeskTopShortCutInfo>(
        &UpdateDeskTopShortCutInfo::shortcuts, items);
}

bool Tcppktmgr::send_cancel_mount_disk(uint32_t first, uint32_t second, const std::string& text) {
    return send_cancel_mount(first, second, text, true);
}

// Owed like a cancel when it cannot leave, but without telling the unsent report. It shares the
// cancel's id and key, so a discard of image 5 replaces a waiting cancel whose first number is 5.
bool Tcppktmgr::send_discard_mount_disk(uint32_t image) {
    return send_cancel_mount(image, 0, "", false);
}

// Keyed by first, so requests with different first numbers wait side by side while a repeat
// replaces its predecessor. The packet is captured by value because the closure can outlive this
// call.
bool Tcppktmgr::send_cancel_mount(uint32_t first, uint32_t second, const std::string& text, bool reported) {
    Packet<CancelMountDiskInfor, kCancelMountDiskInfor> packet;
    packet.first = first;
    packet.second = second;
    packet.text = text;
    return send_owed(kCancelMountDiskInfor, first, [this, packet] { return send_logged_in(packet) != 0; }, reported);
}

bool Tcppktmgr::send_query_session_info(uint32_t client, uint32_t view_only) {
    return send_body<QuerySessionInfo, kQuerySessionInfo>(QuerySessionInfo{client, view_only});
}

bool Tcppktmgr::send_switch_main_server(uint32_t word) {
    SwitchMainServerInfo body;
    body.value = word;
    body.text.clear();
    return send_body<SwitchMainServerInfo, kSwitchMainServerInfo>(body);
}

// Not kept as owed: while logged out it is refused and reported, and the caller has to send it
// again.
bool Tcppktmgr::send_confirm_client_hardware_change(const std::string& key) {
    return send_field<ConfirmClientHardwareChange, kConfirmClientHardwareChange>(
        &ConfirmClientHardwareChange::text, key);
}

}  // namespace cy::bv
