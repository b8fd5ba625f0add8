#include "cs/client/tftp/TFTPServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "base/net_util.h"
#include "cs/client/tftp/TFTPParser.h"
#include "cs/public/BootFolder.h"
#include "cs/public/ScrambleBootFileData.h"
#include "cs/public/UdpBoundPort.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/udp/udp_pool.h"
#include "ustd/registered_pcs.h"

namespace cs {

namespace {

// Block numbers are 16 bits and the last block is the first one shorter than 512 bytes.
constexpr size_t kMaxFileBytes = 65535 * TFTPServer::kBlockSize - 1;
// RFC 1350's "unknown transfer ID": a client refusing a second transfer of one request.
constexpr uint16_t kUnknownTransfer = 5;
// Further refusals of an address are summarised once in this period.
constexpr int64_t kShortLogMs = 10000;
constexpr const char* kFullCause = "transfer table full of transfers in progress";
constexpr const char* kShortCause = "descriptors near the limit and no transfer to give way";
constexpr uint32_t kTickTimer = 1;
// Fires when the first block due again before the next tick is due.
constexpr uint32_t kResendTimer = 2;
// A transfer's socket: taken within the descriptor reserve; its client answers each block at once.
constexpr uint32_t kTransferSocket = ustd::net::asio::udp::kWithinReserve | ustd::net::asio::udp::kPingPong;

// Every time-out is measured on the steady clock: a step of the calendar ends and stalls nothing.
int64_t now_ms() { return ustd::Clock::steady_ms(); }

uint32_t client_address(const std::string& address) {
    uint32_t ip = 0xFFFFFFFFu;
    base::parse_ipv4(address, &ip);
    return ip;
}

ustd::net::asio::udp::UdpPool& pool() { return ustd::net::asio::udp::UdpPool::instance(); }

}  // namespace

bool TFTPFileInformation::LoadFileData(const std::string& path, const std::string& served_name,
                                       bool* too_large) {
    name = served_name;
    if (too_large != nullptr) *too_large = false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        USTD_LOG(ustd::log::kInfo, "fail to CreateFile=%d. boot file %s not served", errno, served_name.c_str());
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        USTD_LOG(ustd::log::kInfo, "fail to CreateFile=%d. boot file %s not served", errno, served_name.c_str());
        return false;
    }
    if (static_cast<uint64_t>(size) > kMaxFileBytes) {
        USTD_LOG(ustd::log::kInfo,
                 "boot file %s refused: %lld bytes, more than 65535 TFTP blocks of 512 bytes can carry",
                 served_name.c_str(), static_cast<long long>(size));
        if (too_large != nullptr) *too_large = true;
        return false;
    }
    std::vector<uint8_t> scrambled(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(scrambled.data()), size)) {
        USTD_LOG(ustd::log::kInfo, "fail to ReadFile:%u. boot file %s not served", static_cast<unsigned>(errno),
                 served_name.c_str());
        return false;
    }
    data.resize(scrambled.size());
    ScrambleBootFileData(scrambled.data(), data.data(), data.size());
    return true;
}

size_t TFTPFileInformation::ReadBlock(size_t offset, uint8_t* destination) const {
    if (destination == nullptr || offset >= data.size()) return 0;
    const size_t n = std::min(TFTPServer::kBlockSize, data.size() - offset);
    std::memcpy(destination, data.data() + offset, n);
    return n;
}

TFTPServer& TFTPServer::instance() {
    static TFTPServer* server = new TFTPServer();
    return *server;
}

bool TFTPServer::init(const std::string& ip, uint16_t port, const std::string& boot_folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return true;
    if (!ticker_.running() && !ticker_.begin([](const Tick&) {}, "tftp-timer")) {
        USTD_LOG(ustd::log::kError, "TFTPServer: no timer thread");
        return false;
    }
    if (sockets_.empty()) {
        ustd::net::asio::UdpCallbacks callbacks;
        callbacks.received = [this](uint32_t id, const char* data, uint32_t count, const char* sender, uint16_t sender_port) {
            ParsePacket(id, reinterpret_cast<const uint8_t*>(data), count, sender, sender_port);
        };
        callbacks.closed = [](uint32_t) {};
        const size_t wanted = std::clamp<size_t>(std::thread::hardware_concurrency(), kMinSockets, kMaxSockets);
        uint16_t bound = port;
        for (size_t i = 0; i < wanted; ++i) {
            const uint32_t id = ustd::net::asio::udp_create(ip, bound, callbacks, ustd::net::asio::udp::kReusePort);
            if (id == 0) break;
            sockets_.push_back(id);
            bound = udp_bound_port(id);  // port 0 asks for a free port once, the others share it
        }
        if (sockets_.size() != wanted) close_sockets();
    }
    if (sockets_.empty()) {
        USTD_LOG(ustd::log::kError, "TFTPServer: Init Failed UdpCreate IP=%s.", ip.c_str());
        return false;
    }
    {
        uint16_t local_port = 0;
        pool().get_local_address(sockets_.front(), local_ip_, local_port);
    }
    if (!LoadTFTPFile(boot_folder)) {
        USTD_LOG(ustd::log::kInfo, "TFTPServer:fail to LoadTFTPFile.");
        // A server that serves nothing does not keep the port.
        close_sockets();
        files_.clear();
        return false;
    }
    reported_misses_.clear();
    running_ = true;
    return true;
}

bool TFTPServer::LoadTFTPFile(const std::string& boot_folder) {
    files_.clear();
    refused_.clear();
    // A boot file that is missing, unreadable or too large is refused alone: the PCs offered
    // another one still boot.
    for (const char* name : kBootFiles) {
        const std::string path = boot_folder.empty() ? std::string() : find_entry_nocase(boot_folder, name);
        TFTPFileInformation file;
        if (path.empty()) {
            USTD_LOG(ustd::log::kInfo, "fail to CreateFile=%d. boot file %s not served", ENOENT, name);
            refused_.emplace_back(name, "missing");
            continue;
        }
        bool too_large = false;
        if (!file.LoadFileData(path, name, &too_large)) {
            refused_.emplace_back(name, too_large ? "too large" : "unreadable");
            continue;
        }
        files_.push_back(std::make_shared<const TFTPFileInformation>(std::move(file)));
    }
    return !files_.empty();
}

void TFTPServer::close_sockets() {
    for (uint32_t id : sockets_) pool().close(id);
    sockets_.clear();
}

void TFTPServer::uninit() {
    std::vector<uint32_t> sockets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sockets.swap(sockets_);
        files_.clear();
        refused_.clear();
        running_ = false;
    }
    for (uint32_t id : sockets) pool().close(id);
    clear_transfers();
}

bool TFTPServer::running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

std::vector<std::string> TFTPServer::refused_files() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, reason] : refused_) names.push_back(name);
    return names;
}

std::vector<std::pair<std::string, std::string>> TFTPServer::refused_reasons() {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

uint16_t TFTPServer::port() {
    uint32_t socket = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!sockets_.empty()) socket = sockets_.front();
    }
    return udp_bound_port(socket);
}

size_t TFTPServer::transfer_count() {
    std::lock_guard<std::mutex> lock(table_mutex_);
    return transfers_.size();
}

void TFTPServer::ParsePacket(uint32_t link, const uint8_t* data, size_t size, const std::string& address,
                             uint16_t port) {
    // Whatever a datagram makes the server log is its sender's share of the log; a malformed or
    // unsupported datagram is the sender's fault, a Warning naming it, not the operator's Error.
    ustd::log::PeerLines lines(address.c_str());
    TFTPParser p;
    const TFTPParser::Result r = p.Parse(data, size);
    if (r == TFTPParser::Result::kShort) {
        USTD_LOG(ustd::log::kWarning, "data is error:%u, IP:%s Port:%u", static_cast<unsigned>(size), address.c_str(),
                 static_cast<unsigned>(port));
        return;
    }
    switch (p.opcode) {
        case TFTPParser::kRrq:
            if (r != TFTPParser::Result::kOk) {
                USTD_LOG(ustd::log::kWarning, "fail to ParseRRQ, IP:%s Port:%u", address.c_str(), static_cast<unsigned>(port));
            } else {
                USTD_LOG(ustd::log::kDebug, "TFTP read file:%s.", p.file_name.c_str());
                if (p.octet) {
                    OnRRQ(p.file_name, address, port);
                } else {
                    RefuseMode(link, p.file_name, address, port);
                }
            }
            // Every read request ends here, its first block (if any) sent.
            read_requests_handled_.fetch_add(1, std::memory_order_release);
            return;
        case TFTPParser::kWrq:
            USTD_LOG(ustd::log::kWarning, "Nonsupport write request, IP:%s Port:%u", address.c_str(),
                     static_cast<unsigned>(port));
            return;
        case TFTPParser::kData:
            USTD_LOG(ustd::log::kWarning, "Nonsupport data packet, IP:%s Port:%u", address.c_str(),
                     static_cast<unsigned>(port));
            return;
        case TFTPParser::kAck:
            // A transfer's ACKs go to its own port: one here belongs to no transfer (a client
            // that ignored the transfer's port, or a forger), and an empty block would tell a
            // client its file had ended.
            USTD_LOG(ustd::log::kDebug, "tftp: ACK %u at the server's port from %s:%u ignored",
                     static_cast<unsigned>(p.block), address.c_str(), static_cast<unsigned>(port));
            return;
        case TFTPParser::kError:
            USTD_LOG(ustd::log::kDebug, "tftp: ERROR at the server's port from %s:%u ignored", address.c_str(),
                     static_cast<unsigned>(port));
            return;
        default: return;
    }
}

void TFTPServer::RefuseMode(uint32_t link, const std::string& name, const std::string& address, uint16_t port) {
    // One datagram, hardly larger than the request, from the port the request came to: no
    // transfer, no socket, and nothing a forged sender could multiply.
    static const char kError[] = "\0\5\0\0mode not supported";  // ERROR, code 0 "not defined"
    USTD_LOG(ustd::log::kWarning, "tftp: read request for %s in a mode other than octet from %s:%u refused",
             name.c_str(), address.c_str(), static_cast<unsigned>(port));
    static_cast<void>(pool().send_to(link, kError, sizeof kError, client_address(address), port));
}

bool TFTPServer::first_miss(uint32_t ip, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reported_misses_.size() >= kMaxReportedMisses) reported_misses_.clear();
    return reported_misses_.emplace(ip, name.substr(0, 128)).second;
}

void TFTPServer::OnRRQ(const std::string& name, const std::string& address, uint16_t port) {
    const uint32_t ip = client_address(address);
    File file;
    uint32_t local_ip = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f->name == name; });
        if (found != files_.end()) file = *found;
        local_ip = local_ip_;
    }
    if (!file) {
        // The start named every boot file it could not load (the operator's Error); a PC asking
        // for one is the PC's mistake, a Warning within its log budget, named once for each file.
        USTD_LOG(first_miss(ip, name) ? ustd::log::kWarning : ustd::log::kDebug, "fail to find TFTPfile=%s, IP:%s",
                 name.c_str(), address.c_str());
        return;
    }
    const int64_t now = now_ms();
    // The client table as it stands at the request.
    const std::shared_ptr<const ustd::RegisteredPcs::Set> registered_pcs = ustd::RegisteredPcs::snapshot();
    const bool registered = registered_pcs->count(ip) != 0;
    auto transfer = std::make_shared<Transfer>(next_transfer_id_.fetch_add(1), std::move(file), ip, port, registered, now);
    std::vector<GivenWay> dropped;
    bool taken = false;
    bool report_full = false;
    bool report_refused = false;
    uint64_t given_way = 0;
    bool log_given_way = false;
    TransferPtr repeated;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        shares_.follow(registered_pcs);
        repeated = repeated_locked(ip, port, transfer->file);  // its client asking again enters nothing
        if (!repeated && make_room_locked(ip, registered, now, dropped)) {
            insert_locked(transfer, now);
            taken = true;
        } else if (!repeated) {
            report_refused = full_refusals_.first_of_period(ip, registered, now);
        }
        for (size_t k = 0; k < dropped.size(); ++k) log_given_way |= given_way_line_due_locked(now, given_way);
        if (transfers_.size() >= kMaxTransfers && !full_reported_) report_full = full_reported_ = true;
        if (transfers_.size() < kMaxTransfers / 2) full_reported_ = false;
    }
    if (repeated) {
        resend_first_block(*repeated);
        return;
    }
    for (const GivenWay& given : dropped) finish(given.transfer);
    if (log_given_way) report_given_way(dropped.back(), ip, given_way);
    if (report_full) {
        USTD_LOG(ustd::log::kWarning,
                 "tftp transfer table full (%zu): transfers give way to new requests by the rule of fair shares "
                 "(ustd/fair_shares.h), a transfer proven by its client's first ACK",
                 kMaxTransfers);
    }
    if (!taken) {
        // An address's further refusals are counted and summarised by the time-outs.
        if (report_refused) {
            USTD_LOG(ustd::log::kWarning, "tftp %s: request for %s from %s:%u%s not served", kFullCause, name.c_str(),
                     address.c_str(), static_cast<unsigned>(port), registered ? " (a registered PC)" : "");
        }
        return;
    }
    // The transfer's own socket, on a port the kernel picks at random. Its datagrams cannot come
    // before its first block has gone out, and the first block waits for the link below.
    ustd::net::asio::UdpCallbacks callbacks;
    std::weak_ptr<Transfer> weak = transfer;
    callbacks.received = [this, weak](uint32_t, const char* data, uint32_t count, const char* sender,
                                      uint16_t sender_port) {
        if (TransferPtr t = weak.lock()) {
            OnTransferPacket(t, reinterpret_cast<const uint8_t*>(data), count, sender, sender_port);
        }
    };
    callbacks.closed = [](uint32_t) {};
    uint32_t link = pool().create(local_ip, 0, callbacks, kTransferSocket);
    if (link == 0 && errno == EMFILE) link = socket_giving_way(transfer, callbacks, local_ip);
    if (link == 0) {
        if (errno != EMFILE) {
            USTD_LOG(ustd::log::kWarning, "tftp: no socket for a transfer of %s to %s:%u (errno %d)", name.c_str(),
                     address.c_str(), static_cast<unsigned>(port), errno);
        }
        drop(transfer);
        return;
    }
    {
        // The grace of its claim counts from its first block leaving: the making of its socket is
        // the server's time, not its client's.
        std::lock_guard<std::mutex> lock(table_mutex_);
        if (shares_.remove(transfer->id)) shares_.add(transfer->id, ip, registered, now_ms());
    }
    bool over = false;
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        over = transfer->over;
        if (!over) {
            transfer->link = link;
            SendData(*transfer, 1, now_ms());
        }
    }
    // Dropped (room for another request, or a stop) while its socket was being made.
    if (over) pool().close(link);
}

uint32_t TFTPServer::socket_giving_way(const TransferPtr& transfer, const ustd::net::asio::UdpCallbacks& callbacks,
                                       uint32_t local_ip) {
    std::optional<GivenWay> given;
    TransferPtr victim;
    bool ask_links = false;
    uint64_t given_way = 0;
    bool log_given_way = false;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        const int64_t now = now_ms();
        // The places are what the descriptors allow: the table as it stands, the newcomer's own
        // place among them.
        if (!remove_locked(transfer)) return 0;  // dropped meanwhile (room for another, a stop)
        given = giving_way_locked(transfer->client_ip, transfer->registered, now);
        if (given) {
            victim = given->transfer;
            remove_locked(victim);
            log_given_way = given_way_line_due_locked(now, given_way);
        }
        // With nothing to give way here, a registered PC's transfer asks the links (one budget).
        ask_links = !victim && transfer->registered;
        if (victim || ask_links) insert_locked(transfer, now);
    }
    uint32_t link = 0;
    if (victim) finish(victim);
    if (log_given_way) report_given_way(*given, transfer->client_ip, given_way);
    if (victim || (ask_links && ustd::net::asio::lend_link_descriptor_to_transfer(transfer->client_ip))) {
        link = pool().create(local_ip, 0, callbacks, kTransferSocket);
    }
    if (link == 0 && !victim) {
        bool report = false;
        {
            // Refused: its client asking again is not taken for one asking twice (the hold).
            std::lock_guard<std::mutex> lock(table_mutex_);
            transfers_.erase(transfer->id);
            forget_unacknowledged_locked(*transfer);
            shares_.withdraw(transfer->id, transfer->client_ip);
            report = short_refusals_.first_of_period(transfer->client_ip, transfer->registered, now_ms());
        }
        if (report) {
            const std::string address = base::format_ipv4(transfer->client_ip);
            USTD_LOG_PEER(address.c_str(), ustd::log::kWarning, "tftp %s: a request from %s%s refused", kShortCause,
                          address.c_str(), transfer->registered ? " (a registered PC)" : "");
        }
    }
    errno = EMFILE;
    return link;
}

void TFTPServer::OnTransferPacket(const TransferPtr& transfer, const uint8_t* data, size_t size,
                                  const std::string& address, uint16_t port) {
    ustd::log::PeerLines lines(address.c_str());
    if (client_address(address) != transfer->client_ip || port != transfer->client_port) {
        // Only its client counts for a transfer; anyone else learnt or guessed its port.
        USTD_LOG(ustd::log::kDebug, "tftp: datagram from %s:%u at another client's transfer ignored",
                 address.c_str(), static_cast<unsigned>(port));
        return;
    }
    TFTPParser p;
    if (p.Parse(data, size) == TFTPParser::Result::kShort) {
        USTD_LOG(ustd::log::kWarning, "data is error:%u, IP:%s Port:%u", static_cast<unsigned>(size), address.c_str(),
                 static_cast<unsigned>(port));
        return;
    }
    if (p.opcode == TFTPParser::kError) {
        // The client gave the transfer up, or refused a second one of the same request (its
        // retried request started it): the protocol at work, not an operator's concern.
        if (p.error_code != 0) {
            USTD_LOG(p.error_code == kUnknownTransfer ? ustd::log::kDebug : ustd::log::kError, "TFTPServer:Packet is  error 'error code', IP:%s Port:%u,error:%u:%s",
                     address.c_str(), static_cast<unsigned>(port), static_cast<unsigned>(p.error_code),
                     p.error_message.c_str());
        }
        drop(transfer);
        return;
    }
    if (p.opcode != TFTPParser::kAck) {
        USTD_LOG(ustd::log::kDebug, "tftp: opcode %u at a transfer's port ignored, IP:%s Port:%u",
                 static_cast<unsigned>(p.opcode), address.c_str(), static_cast<unsigned>(port));
        return;
    }
    if (size != 4) USTD_LOG(ustd::log::kError, "4 != dataSize");
    const uint32_t next = static_cast<uint32_t>(p.block) + 1;
    // The first ACK proves the transfer before the next block leaves, so that whoever has seen
    // that block finds it proven. A transfer's datagrams come one at a time, and the table's lock
    // is always taken before a transfer's.
    std::unique_lock<std::mutex> table;
    if (!transfer->acknowledged.load()) table = std::unique_lock<std::mutex>(table_mutex_);
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        if (transfer->link == 0) return;  // over
        // An ACK of a block not sent yet is not the client's; the ACK of the last block ends the
        // transfer, and the client has its whole file. An ACK of an older block than the last
        // sent shows the client alive and brings nothing: the block after it is out already, and
        // comes again on the server's own time-out if it was lost.
        if (p.block > transfer->sent) return;
        const int64_t now = now_ms();
        transfer->last_active_ms = now;
        if (p.block == transfer->sent) {
            // Marked before the next block leaves: its time-out counts it acknowledged. Still in
            // the table: a transfer let go counts nowhere.
            if (!transfer->acknowledged.exchange(true)) {
                forget_unacknowledged_locked(*transfer);
                if (shares_.prove(transfer->id)) {
                    // The client has shown it holds its address and port: the socket is tied to it,
                    // so that each block leaves by a route found once and nobody else's datagram
                    // wakes it.
                    static_cast<void>(pool().tie_to_peer(transfer->link, transfer->client_ip, transfer->client_port));
                }
            }
            if (next <= transfer->last_block) SendData(*transfer, next, now);
        }
    }
    if (table.owns_lock()) table.unlock();
    // Seen after its last activity was stored, or the tick saw that activity and did not doubt it.
    if (transfer->doubted.load()) proven_again(transfer);
    if (p.block == transfer->last_block) drop(transfer);
}

void TFTPServer::proven_again(const TransferPtr& transfer) {
    std::lock_guard<std::mutex> table(table_mutex_);
    if (transfer->doubted.exchange(false)) static_cast<void>(shares_.prove(transfer->id));
}

void TFTPServer::SendData(Transfer& transfer, uint32_t block, int64_t now) {
    uint8_t buffer[4 + kBlockSize];
    buffer[0] = 0;
    buffer[1] = TFTPParser::kData;
    buffer[2] = static_cast<uint8_t>((block >> 8) & 0xFF);
    buffer[3] = static_cast<uint8_t>(block & 0xFF);
    const size_t n = transfer.file->ReadBlock((block - 1) * kBlockSize, buffer + 4);
    if (block != transfer.sent) transfer.resent = 0;
    transfer.sent = std::max(transfer.sent, block);
    transfer.sent_ms = now;
    // A refused send (the client's port is gone) is the client's loss, as a lost datagram is.
    static_cast<void>(pool().send_to(transfer.link, reinterpret_cast<const char*>(buffer),
                                     static_cast<uint32_t>(4 + n), transfer.client_ip, transfer.client_port));
}

int64_t TFTPServer::retransmit_if_due(Transfer& transfer, int64_t now) {
    std::lock_guard<std::mutex> lock(transfer.lock);
    if (transfer.link == 0 || transfer.sent == 0) return 0;
    // Block 1 of a transfer nobody acknowledged yet goes once more only: its source may be
    // forged, and a client that lost it asks again.
    const uint32_t most = transfer.acknowledged.load() ? kMaxRetransmits : 1;
    if (transfer.resent >= most) return 0;
    const int64_t due = transfer.sent_ms + (kRetransmitMs << transfer.resent);
    if (now < due) return due;
    const uint32_t resent = transfer.resent + 1;
    SendData(transfer, transfer.sent, now);
    transfer.resent = resent;
    return resent < most ? now + (kRetransmitMs << resent) : 0;
}

bool TFTPServer::make_room_locked(uint32_t ip, bool registered, int64_t now, std::vector<GivenWay>& dropped) {
    while (transfers_.size() >= kMaxTransfers) {
        std::optional<GivenWay> given = giving_way_locked(ip, registered, now);
        if (!given) return false;
        remove_locked(given->transfer);
        dropped.push_back(std::move(*given));
    }
    return true;
}

bool TFTPServer::given_way_line_due_locked(int64_t now, uint64_t& count) {
    // A flood of requests makes one of these per request: one line for each period.
    ++given_way_;
    if (given_way_logged_ms_ != INT64_MIN && now - given_way_logged_ms_ < kShortLogMs) return false;
    given_way_logged_ms_ = now;
    count = given_way_;
    given_way_ = 0;
    return true;
}

void TFTPServer::report_given_way(const GivenWay& given, uint32_t newcomer, uint64_t count) {
    const Transfer& gone = *given.transfer;
    const std::string from = base::format_ipv4(newcomer);
    USTD_LOG_PEER(from.c_str(), ustd::log::kWarning,
                  "tftp transfer of %s to %s:%u given up for a request from %s by the rule of who gives way "
                  "(ustd/fair_shares.h): %s; %llu given up since the last such line",
                  gone.file->name.c_str(), base::format_ipv4(gone.client_ip).c_str(),
                  static_cast<unsigned>(gone.client_port), from.c_str(), ustd::why_text(given.why),
                  static_cast<unsigned long long>(count));
}

namespace {
uint64_t client_key(uint32_t ip, uint16_t port) { return static_cast<uint64_t>(ip) << 16 | port; }
}  // namespace

TFTPServer::TransferPtr TFTPServer::repeated_locked(uint32_t ip, uint16_t port, const File& file) const {
    const auto it = unacknowledged_.find(client_key(ip, port));
    return it == unacknowledged_.end() || it->second->file != file ? nullptr : it->second;
}

void TFTPServer::forget_unacknowledged_locked(const Transfer& transfer) {
    const auto it = unacknowledged_.find(client_key(transfer.client_ip, transfer.client_port));
    if (it != unacknowledged_.end() && it->second.get() == &transfer) unacknowledged_.erase(it);
}

void TFTPServer::resend_first_block(Transfer& transfer) {
    std::lock_guard<std::mutex> lock(transfer.lock);
    // Still making its socket: its block 1 is about to leave.
    if (transfer.link != 0 && transfer.sent == 1 && !transfer.acknowledged.load()) SendData(transfer, 1, now_ms());
}

std::optional<TFTPServer::GivenWay> TFTPServer::giving_way_locked(uint32_t ip, bool registered, int64_t now) {
    const auto verdict = shares_.giving_way({ip, registered}, now);
    if (!verdict) return std::nullopt;
    const auto it = transfers_.find(verdict->key);
    if (it == transfers_.end()) return std::nullopt;
    return GivenWay{it->second, verdict->why};
}

void TFTPServer::insert_locked(const TransferPtr& transfer, int64_t now) {
    transfers_.emplace(transfer->id, transfer);
    if (!transfer->acknowledged.load()) unacknowledged_.emplace(client_key(transfer->client_ip, transfer->client_port), transfer);
    shares_.add(transfer->id, transfer->client_ip, transfer->registered, now, transfer->acknowledged.load());
    arm_tick_locked();
}

void TFTPServer::doubt_if_stopped_locked(Transfer& transfer, int64_t now) {
    if (!transfer.acknowledged.load() || transfer.doubted.load()) return;
    // Marked before its last activity is read: an ACK stored after that read sees the mark and
    // proves the transfer again.
    transfer.doubted = true;
    const int64_t stopped_at = transfer.last_active_ms.load() + kStoppedMs;
    if (now < stopped_at || !shares_.doubt(transfer.id, stopped_at)) transfer.doubted = false;
}

bool TFTPServer::remove_locked(const TransferPtr& transfer) {
    if (transfers_.erase(transfer->id) == 0) return false;
    forget_unacknowledged_locked(*transfer);
    shares_.remove(transfer->id);
    return true;
}

void TFTPServer::finish(const TransferPtr& transfer) {
    uint32_t link = 0;
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        transfer->over = true;
        std::swap(link, transfer->link);
    }
    if (link != 0) pool().close(link);
}

void TFTPServer::drop(const TransferPtr& transfer) {
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        remove_locked(transfer);
    }
    finish(transfer);
}

void TFTPServer::arm_tick_locked() {
    if (tick_armed_) return;
    tick_armed_ = true;
    ticker_.add_timer(kTickTimer, kTickMs, [this](unsigned) { tick(); });
}

void TFTPServer::tick() {
    const int64_t now = now_ms();
    std::vector<TransferPtr> dropped, live;
    std::vector<RefusalTally::Summary> refusals, short_refusals;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        for (const auto& [key, transfer] : transfers_) {
            (now - transfer->last_active_ms.load() > kIdleLimitS * 1000 ? dropped : live).push_back(transfer);
            doubt_if_stopped_locked(*transfer, now);
        }
        for (const TransferPtr& t : dropped) remove_locked(t);
        // An empty table needs no timer: the next request arms it again.
        if (transfers_.empty() && tick_armed_) {
            ticker_.kill_timer(kTickTimer);
            tick_armed_ = false;
        }
        refusals = full_refusals_.take(now, false);
        short_refusals = short_refusals_.take(now, false);
    }
    for (const TransferPtr& t : dropped) finish(t);
    // A block due again before the next tick is sent at its time by the resend timer, not up to
    // a tick late.
    std::vector<Due> soon;
    for (const TransferPtr& t : live) {
        const int64_t due = retransmit_if_due(*t, now);
        if (due != 0 && due - now < kTickMs) soon.push_back(Due{due, t});
    }
    std::sort(soon.begin(), soon.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
    due_soon_ = std::move(soon);
    due_next_ = 0;
    arm_resend(now);
    report_refusals(refusals, kFullCause, now);
    report_refusals(short_refusals, kShortCause, now);
}

void TFTPServer::resend_due() {
    const int64_t now = now_ms();
    std::vector<TransferPtr> due;
    for (; due_next_ < due_soon_.size() && due_soon_[due_next_].at <= now; ++due_next_) {
        if (TransferPtr t = due_soon_[due_next_].transfer.lock()) due.push_back(std::move(t));
    }
    if (!due.empty()) {
        // Doubted before a copy of its block leaves: whoever has seen that copy finds it doubted.
        std::lock_guard<std::mutex> lock(table_mutex_);
        for (const TransferPtr& t : due) {
            if (transfers_.count(t->id) != 0) doubt_if_stopped_locked(*t, now);
        }
    }
    for (const TransferPtr& t : due) retransmit_if_due(*t, now);
    arm_resend(now);
}

void TFTPServer::arm_resend(int64_t now) {
    if (due_next_ >= due_soon_.size()) {
        due_soon_.clear();
        due_next_ = 0;
        ticker_.kill_timer(kResendTimer);
        return;
    }
    const int64_t wait = std::max<int64_t>(due_soon_[due_next_].at - now, 1);
    ticker_.add_timer(kResendTimer, static_cast<uint32_t>(wait), [this](unsigned) { resend_due(); });
}

void TFTPServer::report_refusals(const std::vector<RefusalTally::Summary>& refusals, const char* cause,
                                 int64_t now) {
    for (const RefusalTally::Summary& r : refusals) {
        const long long seconds = static_cast<long long>((now - r.since_ms) / 1000);
        if (r.others) {
            USTD_LOG_PEER("", ustd::log::kWarning,
                          "tftp %s: %llu requests from other addresses not served in the last %lld s", cause,
                          static_cast<unsigned long long>(r.more), seconds);
            continue;
        }
        const std::string address = base::format_ipv4(r.ip);
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning,
                      "tftp %s: %llu more requests from %s not served in the last %lld s", cause,
                      static_cast<unsigned long long>(r.more), address.c_str(), seconds);
    }
}

bool TFTPServer::RefusalTally::first_of_period(uint32_t ip, bool registered, int64_t now) {
    if (named_.empty() && others_ == 0) since_ms_ = now;
    const auto it = named_.find(ip);
    if (it != named_.end()) {
        ++it->second;
        return false;
    }
    // A registered PC refused is named whatever others came first: the operator looks for it.
    if (registered || named_.size() < kMaxNamed) {
        named_.emplace(ip, 0);
        return true;
    }
    ++others_;
    return false;
}

std::vector<TFTPServer::RefusalTally::Summary> TFTPServer::RefusalTally::take(int64_t now, bool all) {
    std::vector<Summary> out;
    if (named_.empty() && others_ == 0) return out;
    if (!all && now - since_ms_ < kShortLogMs) return out;
    // An address refused again within the period stays named: its next refusals are counted for
    // the next summary. One refused no more is named again at its next refusal.
    for (auto it = named_.begin(); it != named_.end();) {
        if (it->second == 0) {
            it = named_.erase(it);
            continue;
        }
        out.push_back(Summary{it->first, it->second, false, since_ms_});
        it->second = 0;
        ++it;
    }
    if (others_ > 0) out.push_back(Summary{0, others_, true, since_ms_});
    others_ = 0;
    since_ms_ = now;
    if (all) named_.clear();
    return out;
}

void TFTPServer::clear_transfers() {
    std::vector<TransferPtr> dropped;
    std::vector<RefusalTally::Summary> refusals, short_refusals;
    const int64_t now = now_ms();
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        for (auto& [key, transfer] : transfers_) dropped.push_back(transfer);
        for (auto& [key, transfer] : transfers_) shares_.remove(key);
        transfers_.clear();
        unacknowledged_.clear();
        full_reported_ = false;
        if (tick_armed_) {
            ticker_.kill_timer(kTickTimer);
            ticker_.kill_timer(kResendTimer);
            tick_armed_ = false;
        }
        refusals = full_refusals_.take(now, true);
        short_refusals = short_refusals_.take(now, true);
    }
    for (const TransferPtr& t : dropped) finish(t);
    report_refusals(refusals, kFullCause, now);
    report_refusals(short_refusals, kShortCause, now);
}

}  // namespace cs
