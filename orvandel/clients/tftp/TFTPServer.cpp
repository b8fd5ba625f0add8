#include "clients/tftp/TFTPServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "base/net_util.h"
#include "clients/tftp/TFTPParser.h"
#include "kit/BootFolder.h"
#include "kit/ScrambleBootFileData.h"
#include "kit/UdpBoundPort.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace cs {

namespace {

// Block numbers are 16 bits and the last block is the first one shorter than 512 bytes.
constexpr size_t kMaxFileBytes = 65535 * TFTPServer::kBlockSize - 1;
// RFC 1350's "unknown transfer ID": a client refusing a second transfer of one request.
constexpr uint16_t kUnknownTransfer = 5;
constexpr const char* kFullCause = "transfer table full of transfers in progress";
constexpr const char* kMissCause = "request for a file not served";
constexpr const char* kMalformedCause = "malformed, unsupported or excess datagram";
constexpr uint32_t kTickTimer = 1;
// Fires when the first block due again before the next tick is due.
constexpr uint32_t kResendTimer = 2;
// A transfers' socket: its clients answer each block at once.
constexpr uint32_t kTransferSocket = ustd::net::asio::udp::kPingPong;

// Every time-out is measured on the steady clock: a step of the calendar ends and stalls nothing.
int64_t now_ms() { return ustd::Clock::steady_ms(); }

uint32_t client_address(const std::string& address) {
    uint32_t ip = 0xFFFFFFFFu;
    base::parse_ipv4(address, &ip);
    return ip;
}

ustd::net::asio::udp::UdpPool& pool() { return ustd::net::asio::udp::UdpPool::instance(); }

uint64_t client_key(uint32_t ip, uint16_t port) { return static_cast<uint64_t>(ip) << 16 | port; }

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
    if (transfer_ports_.empty() && !open_transfer_ports()) {
        USTD_LOG(ustd::log::kError, "TFTPServer: Init Failed: no sockets for the transfers on %s", ip.c_str());
        close_sockets();
        return false;
    }
    if (!LoadTFTPFile(boot_folder)) {
        USTD_LOG(ustd::log::kInfo, "TFTPServer:fail to LoadTFTPFile.");
        // A server that serves nothing does not keep the port.
        close_sockets();
        files_.clear();
        return false;
    }
    reported_misses_.clear();
    unproven_sends_.clear();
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

bool TFTPServer::open_transfer_ports() {
    std::vector<PortPtr> ports;
    for (size_t i = 0; i < kTransferPorts; ++i) {
        auto port = std::make_shared<TransferPort>();
        std::weak_ptr<TransferPort> weak = port;
        ustd::net::asio::UdpCallbacks callbacks;
        callbacks.received = [this, weak](uint32_t, const char* data, uint32_t count, const char* sender,
                                          uint16_t sender_port) {
            if (PortPtr p = weak.lock()) OnPortPacket(p, reinterpret_cast<const uint8_t*>(data), count, sender, sender_port);
        };
        callbacks.closed = [](uint32_t) {};
        // Port 0: the kernel picks each at random from its ephemeral range.
        port->socket = pool().create(local_ip_, 0, callbacks, kTransferSocket);
        if (port->socket == 0) break;
        port->port = udp_bound_port(port->socket);
        ports.push_back(std::move(port));
    }
    if (ports.size() != kTransferPorts) {
        for (const PortPtr& port : ports) pool().close(port->socket);
        return false;
    }
    std::lock_guard<std::mutex> table(table_mutex_);
    transfer_ports_ = std::move(ports);
    return true;
}

void TFTPServer::close_sockets() {
    for (uint32_t id : sockets_) pool().close(id);
    sockets_.clear();
    std::vector<PortPtr> ports;
    {
        std::lock_guard<std::mutex> table(table_mutex_);
        ports.swap(transfer_ports_);
    }
    for (const PortPtr& port : ports) {
        pool().close(port->socket);
        // Its transfers point back at it: let them go with it.
        std::lock_guard<std::mutex> guard(port->lock);
        port->transfers.clear();
    }
}

void TFTPServer::uninit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_sockets();
        files_.clear();
        refused_.clear();
        running_ = false;
    }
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

std::vector<uint16_t> TFTPServer::transfer_ports() {
    std::lock_guard<std::mutex> lock(table_mutex_);
    std::vector<uint16_t> ports;
    for (const PortPtr& port : transfer_ports_) ports.push_back(port->port);
    return ports;
}

void TFTPServer::ParsePacket(uint32_t link, const uint8_t* data, size_t size, const std::string& address,
                             uint16_t port) {
    // Whatever a datagram makes the server log is its sender's share of the log; a malformed or
    // unsupported datagram is the sender's fault, a Warning naming it, not the operator's Error.
    ustd::log::PeerLines lines(address.c_str());
    TFTPParser p;
    const TFTPParser::Result r = p.Parse(data, size);
    // A malformed or unsupported datagram's line is its address's first in the period, or counted.
    const auto malformed_level = [&] {
        return first_refusal(malformed_, client_address(address)) ? ustd::log::kWarning : ustd::log::kDebug;
    };
    if (r == TFTPParser::Result::kShort) {
        USTD_LOG(malformed_level(), "data is error:%u, IP:%s Port:%u", static_cast<unsigned>(size),
                 address.c_str(), static_cast<unsigned>(port));
        return;
    }
    switch (p.opcode) {
        case TFTPParser::kRrq:
            if (r != TFTPParser::Result::kOk) {
                USTD_LOG(malformed_level(), "fail to ParseRRQ, IP:%s Port:%u", address.c_str(),
                         static_cast<unsigned>(port));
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
            USTD_LOG(malformed_level(), "Nonsupport write request, IP:%s Port:%u", address.c_str(),
                     static_cast<unsigned>(port));
            return;
        case TFTPParser::kData:
            USTD_LOG(malformed_level(), "Nonsupport data packet, IP:%s Port:%u", address.c_str(),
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
    USTD_LOG(first_refusal(malformed_, client_address(address)) ? ustd::log::kWarning : ustd::log::kDebug,
             "tftp: read request for %s in a mode other than octet from %s:%u refused", name.c_str(),
             address.c_str(), static_cast<unsigned>(port));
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f->name == name; });
        if (found != files_.end()) file = *found;
    }
    if (!file) {
        // The start named every boot file it could not load (the operator's Error); a PC asking
        // for one is the PC's mistake, a Warning named once for each file, and only as the first
        // of its address in the period (misses_ counts the others for the period's summary).
        const bool logged = first_miss(ip, name) && first_refusal(misses_, ip);
        USTD_LOG(logged ? ustd::log::kWarning : ustd::log::kDebug, "fail to find TFTPfile=%s, IP:%s",
                 name.c_str(), address.c_str());
        return;
    }
    const int64_t now = now_ms();
    auto transfer =
        std::make_shared<Transfer>(next_transfer_id_.fetch_add(1), std::move(file), ip, port, now);
    RequestOutcome outcome;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        outcome = decide_request_locked(transfer, now);
    }
    if (outcome.kind == RequestOutcome::Kind::kRepeated) {
        resend_first_block(*outcome.transfer);
        return;
    }
    for (const TransferPtr& gone : outcome.let_go) finish(gone);
    if (outcome.kind == RequestOutcome::Kind::kInFlight) {
        // Another request of a client whose transfer is under way: its client's own (a boot ROM
        // restarted from the same port, while its transfer is not spent yet) or a forger's, who
        // would swap or splice the PC's file. The transfer goes on; the request is refused.
        USTD_LOG(first_refusal(malformed_, ip) ? ustd::log::kWarning : ustd::log::kDebug,
                 "tftp: request for %s from %s:%u not served: its transfer of %s to that address and port is under way",
                 name.c_str(), address.c_str(), static_cast<unsigned>(port), outcome.transfer->file->name.c_str());
        return;
    }
    if (outcome.given_way_line) report_given_way(*outcome.given_way_line, ip, outcome.given_way_count);
    if (outcome.report_full) {
        USTD_LOG(ustd::log::kWarning,
                 "tftp transfer table full (%zu): transfers give way to new requests by the rule of who gives way "
                 "(ustd/fair_shares.h), a transfer proven by its client's first ACK",
                 max_transfers_.load());
    }
    switch (outcome.kind) {
        case RequestOutcome::Kind::kNoPort:
            // The same client address and port holds a transfer at every port: a forger, or a client
            // that asks again and again from one port without ever acknowledging.
            USTD_LOG(first_refusal(malformed_, ip) ? ustd::log::kWarning : ustd::log::kDebug,
                     "tftp: request for %s from %s:%u not served: it holds a transfer at each of the %zu ports",
                     name.c_str(), address.c_str(), static_cast<unsigned>(port), kTransferPorts);
            return;
        case RequestOutcome::Kind::kTableFull:
            // An address's further refusals are counted and summarised by the time-outs.
            if (outcome.report_refused) {
                USTD_LOG(ustd::log::kWarning, "tftp %s: request for %s from %s:%u%s not served", kFullCause,
                         name.c_str(), address.c_str(), static_cast<unsigned>(port),
                         outcome.registered ? " (a registered PC)" : "");
            }
            return;
        default: break;
    }
    std::lock_guard<std::mutex> lock(transfer->lock);
    // Dropped (room for another request, or a stop) since it was entered.
    if (transfer->over) return;
    if (may_send_unproven(*transfer, now)) {
        SendData(*transfer, 1, now);
    }
    // Else nothing left: its client asks again, and a request repeated brings block 1 within the
    // budget.
}

TFTPServer::RequestOutcome TFTPServer::decide_request_locked(const TransferPtr& transfer, int64_t now) {
    using Kind = RequestOutcome::Kind;
    RequestOutcome outcome;
    const uint32_t ip = transfer->client_ip;
    const uint16_t port = transfer->client_port;
    // The client table as it stands at the request.
    const ustd::Claimant claimant = claimant_locked(ip, now);
    outcome.registered = claimant.registered;
    std::vector<GivenWay> given;
    TransferPtr spent;
    if ((outcome.transfer = repeated_locked(ip, port, transfer->file))) {
        outcome.kind = Kind::kRepeated;  // its client asking again enters nothing
    } else if ((outcome.transfer = in_flight_locked(ip, port, now, spent))) {
        outcome.kind = Kind::kInFlight;
    } else if (make_room_locked(claimant, now, given)) {
        outcome.kind = place_locked(transfer) ? Kind::kServed : Kind::kNoPort;
        if (outcome.kind == Kind::kServed) {
            insert_locked(transfer, now);
            outcome.transfer = transfer;
        }
    } else {
        outcome.kind = Kind::kTableFull;
        outcome.report_refused = full_refusals_.first_of_period(ip, outcome.registered, now);
    }
    // A flood of requests gives up one transfer for each: one line a period.
    for (size_t k = 0; k < given.size(); ++k) {
        if (const uint64_t count = given_way_.note(now)) outcome.given_way_count = count;
    }
    if (outcome.given_way_count != 0) outcome.given_way_line = given.back();
    for (GivenWay& g : given) outcome.let_go.push_back(std::move(g.transfer));
    if (spent) outcome.let_go.push_back(std::move(spent));
    const size_t cap = max_transfers_.load();
    if (transfers_.size() >= cap && !full_reported_) outcome.report_full = full_reported_ = true;
    if (transfers_.size() < cap / 2) full_reported_ = false;
    return outcome;
}

bool TFTPServer::place_locked(const TransferPtr& transfer) {
    if (transfer_ports_.empty()) return false;
    const uint64_t key = client_key(transfer->client_ip, transfer->client_port);
    // A port's datagrams are handled one at a time, so its clients wait on each other: the port
    // with the fewest transfers where the client has none, drawn at random among those as few.
    PortPtr chosen;
    size_t fewest = SIZE_MAX, ties = 0;
    for (const PortPtr& port : transfer_ports_) {
        std::lock_guard<std::mutex> guard(port->lock);
        if (port->transfers.count(key) != 0 || port->transfers.size() > fewest) continue;
        if (port->transfers.size() < fewest) fewest = port->transfers.size(), ties = 0;
        if (std::uniform_int_distribution<size_t>(0, ties++)(port_draw_) == 0) chosen = port;
    }
    if (!chosen) return false;
    {
        std::lock_guard<std::mutex> guard(chosen->lock);
        chosen->transfers.emplace(key, transfer);
    }
    std::lock_guard<std::mutex> lock(transfer->lock);
    transfer->port = chosen;
    return true;
}

bool TFTPServer::may_send_unproven(Transfer& transfer, int64_t now, bool asked_again) {
    if (unproven_sends_.take(transfer.client_ip, now, asked_again && transfer.held_back)) return true;
    transfer.held_back = true;
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(withheld_mutex_);
        count = withheld_.note(now);
    }
    if (count == 0) return false;
    // Unproven requests are anyone's: their lines count under no address of their own.
    USTD_LOG_PEER("", ustd::log::kWarning,
                  "tftp: block 1 for a request from %s:%u not sent: transfers no client has acknowledged yet send at "
                  "most %u blocks a second to one address and %u in all; %llu withheld since the last such line",
                  base::format_ipv4(transfer.client_ip).c_str(), static_cast<unsigned>(transfer.client_port),
                  UnprovenSends::kPerAddress, UnprovenSends::kInAll, static_cast<unsigned long long>(count));
    return false;
}

void TFTPServer::OnPortPacket(const PortPtr& port, const uint8_t* data, size_t size, const std::string& address,
                              uint16_t sender_port) {
    TransferPtr transfer;
    {
        std::lock_guard<std::mutex> guard(port->lock);
        const auto it = port->transfers.find(client_key(client_address(address), sender_port));
        if (it != port->transfers.end()) transfer = it->second;
    }
    if (!transfer) {
        // Only its client counts for a transfer; anyone else learnt or guessed its port.
        USTD_LOG(ustd::log::kDebug, "tftp: datagram from %s:%u at a transfers' port, for no transfer of its, ignored",
                 address.c_str(), static_cast<unsigned>(sender_port));
        return;
    }
    OnTransferPacket(transfer, data, size, address, sender_port);
}

void TFTPServer::OnTransferPacket(const TransferPtr& transfer, const uint8_t* data, size_t size,
                                  const std::string& address, uint16_t port) {
    ustd::log::PeerLines lines(address.c_str());
    TFTPParser p;
    if (p.Parse(data, size) == TFTPParser::Result::kShort) {
        USTD_LOG(first_refusal(malformed_, transfer->client_ip) ? ustd::log::kWarning : ustd::log::kDebug,
                 "data is error:%u, IP:%s Port:%u", static_cast<unsigned>(size), address.c_str(),
                 static_cast<unsigned>(port));
        return;
    }
    if (p.opcode == TFTPParser::kError) {
        // The client gave the transfer up, or refused a second one of the same request (its
        // retried request started it): the protocol at work, a PC's own matter (a Warning within
        // its budget), never the operator's Error. Its source may be forged (the transfers' ports
        // are few), so the transfer only falls quiet, as at its client's silence: the time-outs
        // send nothing again and it ends as a silent one does, while whatever its client asks for
        // again (an ACK) still comes.
        if (p.error_code != 0) {
            const bool warn =
                p.error_code != kUnknownTransfer && first_refusal(malformed_, transfer->client_ip);
            USTD_LOG(warn ? ustd::log::kWarning : ustd::log::kDebug,
                     "tftp: ERROR %u (%s) from %s:%u at its transfer of %s: the transfer falls quiet",
                     static_cast<unsigned>(p.error_code), p.error_message.c_str(), address.c_str(),
                     static_cast<unsigned>(port), transfer->file->name.c_str());
        }
        std::lock_guard<std::mutex> lock(transfer->lock);
        transfer->quiet = true;
        return;
    }
    if (p.opcode != TFTPParser::kAck) {
        USTD_LOG(ustd::log::kDebug, "tftp: opcode %u at a transfer's port ignored, IP:%s Port:%u",
                 static_cast<unsigned>(p.opcode), address.c_str(), static_cast<unsigned>(port));
        return;
    }
    if (size != 4) {
        USTD_LOG(first_refusal(malformed_, transfer->client_ip) ? ustd::log::kWarning : ustd::log::kDebug,
                 "tftp: ACK of %zu bytes (4 expected) from %s:%u taken as its first 4", size, address.c_str(),
                 static_cast<unsigned>(port));
    }
    const uint32_t next = static_cast<uint32_t>(p.block) + 1;
    // The first ACK proves the transfer before the next block leaves, so that whoever has seen
    // that block finds it proven. A transfer's datagrams come one at a time, and the table's lock
    // is always taken before a transfer's.
    std::unique_lock<std::mutex> table;
    if (!transfer->acknowledged.load()) table = std::unique_lock<std::mutex>(table_mutex_);
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        if (transfer->over || transfer->furthest == 0) return;
        // An ACK of a block not sent yet is not the client's; nor is block 0 of a transfer nobody
        // acknowledged yet (its client that lost block 1 asks again with its request).
        if (p.block > transfer->furthest || (p.block == 0 && !transfer->acknowledged.load())) return;
        const int64_t now = now_ms();
        transfer->last_active_ms = now;
        transfer->quiet = false;
        if (p.block == transfer->furthest) {
            // Once its last block is acknowledged, the client has its whole file.
            if (transfer->ended) return;
            // Marked before the next block leaves: its time-out counts it acknowledged. Still in
            // the table: a transfer let go counts nowhere.
            if (!transfer->acknowledged.exchange(true)) {
                static_cast<void>(shares_.prove(transfer->id));
                unproven_sends_.give_back(transfer->client_ip);
            }
            if (next <= transfer->last_block) {
                SendData(*transfer, next, now);
            } else {
                transfer->ended = ended = true;
            }
        } else if (!sent_lately(*transfer, next, now)) {
            // An older block: its client says where it is (forged ACKs may have pushed the
            // transfer ahead of it), and the block after it goes again, once in kAskedAgainMs.
            SendData(*transfer, next, now);
        }
    }
    if (table.owns_lock()) table.unlock();
    // Seen after its last activity was stored, or the tick saw that activity and did not doubt it.
    if (transfer->doubted.load()) proven_again(transfer);
    if (ended) end(transfer);
}

void TFTPServer::proven_again(const TransferPtr& transfer) {
    std::lock_guard<std::mutex> table(table_mutex_);
    // The same rule as the doubt's: an activity kStoppedMs old by now (its handler was held up
    // that long after it stored it) shows no client that answers, and the doubt stands.
    if (now_ms() - transfer->last_active_ms.load() >= kStoppedMs) return;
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
    transfer.sent = block;
    transfer.furthest = std::max(transfer.furthest, block);
    transfer.sent_ms = now;
    transfer.recent[transfer.recent_next] = Transfer::Sent{block, now};
    transfer.recent_next = (transfer.recent_next + 1) % kRecentSends;
    // A refused send (the client's port is gone) is the client's loss, as a lost datagram is.
    static_cast<void>(pool().send_to(transfer.port->socket, reinterpret_cast<const char*>(buffer),
                                     static_cast<uint32_t>(4 + n), transfer.client_ip, transfer.client_port));
}

bool TFTPServer::sent_lately(const Transfer& transfer, uint32_t block, int64_t now) {
    return std::any_of(std::begin(transfer.recent), std::end(transfer.recent), [&](const Transfer::Sent& sent) {
        return sent.block == block && now - sent.ms < kAskedAgainMs;
    });
}

int64_t TFTPServer::retransmit_if_due(Transfer& transfer, int64_t now) {
    std::lock_guard<std::mutex> lock(transfer.lock);
    if (transfer.over || transfer.ended || transfer.quiet || transfer.sent == 0) return 0;
    // Block 1 of a transfer nobody acknowledged yet goes once more only: its source may be
    // forged, and a client that lost it asks again.
    const uint32_t most = transfer.acknowledged.load() ? kMaxRetransmits : 1;
    if (transfer.resent >= most) return 0;
    const int64_t due = transfer.sent_ms + (kRetransmitMs << transfer.resent);
    if (now < due) return due;
    const uint32_t resent = transfer.resent + 1;
    if (transfer.acknowledged.load() || may_send_unproven(transfer, now)) SendData(transfer, transfer.sent, now);
    transfer.resent = resent;
    return resent < most ? now + (kRetransmitMs << resent) : 0;
}

bool TFTPServer::make_room_locked(const ustd::Claimant& newcomer, int64_t now,
                                  std::vector<GivenWay>& dropped) {
    while (transfers_.size() >= max_transfers_.load()) {
        std::optional<GivenWay> given = giving_way_locked(newcomer, now);
        if (!given) return false;
        remove_locked(given->transfer);
        dropped.push_back(std::move(*given));
    }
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

TFTPServer::TransferPtr TFTPServer::repeated_locked(uint32_t ip, uint16_t port, const File& file) const {
    const auto it = in_flight_.find(client_key(ip, port));
    if (it == in_flight_.end() || it->second->acknowledged.load() || it->second->file != file) return nullptr;
    return it->second;
}

TFTPServer::TransferPtr TFTPServer::in_flight_locked(uint32_t ip, uint16_t port, int64_t now, TransferPtr& spent) {
    const auto it = in_flight_.find(client_key(ip, port));
    if (it == in_flight_.end()) return nullptr;
    TransferPtr transfer = it->second;
    // Spent: the server sends it nothing more on its own, and its client has been silent since.
    const int64_t spent_ms = transfer->acknowledged.load() ? kSpentMs : kHoldMs;
    if (now - transfer->last_active_ms.load() < spent_ms) return transfer;
    remove_locked(transfer);
    spent = std::move(transfer);
    return nullptr;
}

void TFTPServer::forget_in_flight_locked(const Transfer& transfer) {
    const auto it = in_flight_.find(client_key(transfer.client_ip, transfer.client_port));
    if (it != in_flight_.end() && it->second.get() == &transfer) in_flight_.erase(it);
}

void TFTPServer::resend_first_block(Transfer& transfer) {
    std::lock_guard<std::mutex> lock(transfer.lock);
    // Still making its socket: its block 1 is about to leave.
    // Its block 1 left, or was withheld for the bound of what unproven transfers send.
    const int64_t now = now_ms();
    if (transfer.over || transfer.furthest > 1 || transfer.acknowledged.load()) return;
    transfer.quiet = false;
    if (may_send_unproven(transfer, now, true)) SendData(transfer, 1, now);
}

std::optional<TFTPServer::GivenWay> TFTPServer::giving_way_locked(const ustd::Claimant& newcomer,
                                                                  int64_t now) {
    const auto verdict = shares_.giving_way({newcomer.key, newcomer.registered}, now);
    if (!verdict) return std::nullopt;
    const auto it = transfers_.find(verdict->key);
    if (it == transfers_.end()) return std::nullopt;
    return GivenWay{it->second, verdict->why};
}

void TFTPServer::insert_locked(const TransferPtr& transfer, int64_t now) {
    transfers_.emplace(transfer->id, transfer);
    in_flight_.emplace(client_key(transfer->client_ip, transfer->client_port), transfer);
    static_cast<void>(shares_.add_from(transfer->id, transfer->client_ip, claimants_.claimants(), now,
                                       transfer->acknowledged.load()));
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
    unplace_locked(transfer);
    forget_in_flight_locked(*transfer);
    shares_.remove(transfer->id);
    return true;
}

void TFTPServer::unplace_locked(const TransferPtr& transfer) {
    PortPtr port;
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        port = transfer->port;
    }
    if (port) {
        std::lock_guard<std::mutex> guard(port->lock);
        const auto it = port->transfers.find(client_key(transfer->client_ip, transfer->client_port));
        if (it != port->transfers.end() && it->second == transfer) port->transfers.erase(it);
    }
}

void TFTPServer::end(const TransferPtr& transfer) {
    std::vector<TransferPtr> gone;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        // Let go meanwhile (room for another request, or a stop): it answers nothing more.
        if (transfers_.erase(transfer->id) == 0) return;
        forget_in_flight_locked(*transfer);
        shares_.remove(transfer->id);
        ended_.push_back(Ended{now_ms(), transfer});
        let_go_ended_locked(now_ms(), gone);
        arm_tick_locked();
    }
    for (const TransferPtr& t : gone) finish(t);
}

void TFTPServer::let_go_ended_locked(int64_t now, std::vector<TransferPtr>& gone) {
    while (!ended_.empty()) {
        Ended& oldest = ended_.front();
        const bool too_many = ended_.size() > max_transfers_.load();
        if (!too_many && now - oldest.since_ms < kEndedLingerMs) return;
        TransferPtr transfer = std::move(oldest.transfer);
        ended_.pop_front();
        // Its client spoke since: it lingers from then on (the order stays: `now` is the latest).
        if (!too_many && now - transfer->last_active_ms.load() < kEndedLingerMs) {
            ended_.push_back(Ended{now, std::move(transfer)});
            continue;
        }
        unplace_locked(transfer);
        gone.push_back(std::move(transfer));
    }
}

void TFTPServer::finish(const TransferPtr& transfer) {
    std::lock_guard<std::mutex> lock(transfer->lock);
    transfer->over = true;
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
    std::vector<DueSummaries> refusals;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        for (const auto& [key, transfer] : transfers_) {
            (now - transfer->last_active_ms.load() > kIdleLimitS * 1000 ? dropped : live).push_back(transfer);
            doubt_if_stopped_locked(*transfer, now);
        }
        for (const TransferPtr& t : dropped) remove_locked(t);
        let_go_ended_locked(now, dropped);
        refusals = take_refusals_locked(now, false);
        // An empty table with nothing left to summarise needs no timer: the next request arms it again.
        if (transfers_.empty() && ended_.empty() && tallies_empty_locked() && tick_armed_) {
            ticker_.kill_timer(kTickTimer);
            tick_armed_ = false;
        }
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
    for (const DueSummaries& due : refusals) report_refusals(due.refusals, due.cause, now);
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
            // The registered PCs among them that asked least: a PC's own few requests stand out of
            // a flood's many in each name.
            std::string fewest;
            for (const RefusalTally::Count& c : r.fewest) {
                fewest += (fewest.empty() ? "; the registered PCs among them refused least: " : ", ") +
                          base::format_ipv4(c.ip) + " (" + std::to_string(c.refusals) + ")";
            }
            USTD_LOG_PEER("", ustd::log::kWarning,
                          "tftp %s: %llu requests from other addresses not served in the last %lld s%s",
                          cause, static_cast<unsigned long long>(r.more), seconds, fewest.c_str());
            continue;
        }
        const std::string address = base::format_ipv4(r.ip);
        USTD_LOG_PEER(address.c_str(), ustd::log::kWarning,
                      "tftp %s: %llu more requests from %s not served in the last %lld s", cause,
                      static_cast<unsigned long long>(r.more), address.c_str(), seconds);
    }
}

void TFTPServer::pin_subnets(ustd::Claimants::Subnets subnets) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    claimants_.pin_subnets(std::move(subnets));
    shares_.follow(claimants_.claimants());
}

ustd::Claimant TFTPServer::claimant_locked(uint32_t ip, int64_t now) {
    // Claimants change with the registered set or the subnets: the shares move the claims.
    if (claimants_.refresh(now)) shares_.follow(claimants_.claimants());
    return claimants_.of(ip);
}

bool TFTPServer::first_refusal(RefusalTally& tally, uint32_t ip) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    const int64_t now = now_ms();
    const bool first = tally.first_of_period(ip, claimant_locked(ip, now).registered, now);
    arm_tick_locked();
    return first;
}

std::vector<TFTPServer::DueSummaries> TFTPServer::take_refusals_locked(int64_t now, bool all) {
    std::vector<DueSummaries> due;
    for (auto [tally, cause] : {std::pair{&full_refusals_, kFullCause}, std::pair{&misses_, kMissCause},
                                std::pair{&malformed_, kMalformedCause}}) {
        std::vector<RefusalTally::Summary> refusals = tally->take(now, all);
        if (!refusals.empty()) due.push_back(DueSummaries{cause, std::move(refusals)});
    }
    return due;
}

bool TFTPServer::tallies_empty_locked() const {
    return full_refusals_.empty() && misses_.empty() && malformed_.empty();
}

void TFTPServer::clear_transfers() {
    std::vector<TransferPtr> dropped;
    std::vector<DueSummaries> refusals;
    const int64_t now = now_ms();
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        for (auto& [key, transfer] : transfers_) dropped.push_back(transfer);
        for (auto& [key, transfer] : transfers_) shares_.remove(key);
        transfers_.clear();
        for (Ended& ended : ended_) dropped.push_back(std::move(ended.transfer));
        ended_.clear();
        in_flight_.clear();
        full_reported_ = false;
        if (tick_armed_) {
            ticker_.kill_timer(kTickTimer);
            ticker_.kill_timer(kResendTimer);
            tick_armed_ = false;
        }
        refusals = take_refusals_locked(now, true);
    }
    for (const TransferPtr& t : dropped) finish(t);
    for (const DueSummaries& due : refusals) report_refusals(due.refusals, due.cause, now);
}

}  // namespace cs
