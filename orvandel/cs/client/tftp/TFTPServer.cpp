#include "cs/client/tftp/TFTPServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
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
#include "ustd/timer.h"

namespace cs {

namespace {

// Block numbers are 16 bits and the last block is the first one shorter than 512 bytes.
constexpr size_t kMaxFileBytes = 65535 * TFTPServer::kBlockSize - 1;

int64_t now_ms() { return ustd::Clock::wall_ms(); }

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

void TFTPServer::ParsePacket(uint32_t /*link*/, const uint8_t* data, size_t size, const std::string& address,
                             uint16_t port) {
    // Whatever a datagram makes the server log is its sender's share of the log.
    ustd::log::PeerLines lines(address.c_str());
    TFTPParser p;
    const TFTPParser::Result r = p.Parse(data, size);
    if (r == TFTPParser::Result::kShort) {
        USTD_LOG(ustd::log::kError, "data is error:%u, IP:%s Port:%u", static_cast<unsigned>(size), address.c_str(),
                 static_cast<unsigned>(port));
        return;
    }
    switch (p.opcode) {
        case TFTPParser::kRrq:
            if (r != TFTPParser::Result::kOk) {
                USTD_LOG(ustd::log::kError, "fail to ParseRRQ, IP:%s Port:%u", address.c_str(), static_cast<unsigned>(port));
                return;
            }
            USTD_LOG(ustd::log::kDebug, "TFTP read file:%s.", p.file_name.c_str());
            if (p.octet) OnRRQ(p.file_name, address, port);
            return;
        case TFTPParser::kWrq:
            USTD_LOG(ustd::log::kError, "Nonsupport write request, IP:%s Port:%u", address.c_str(),
                     static_cast<unsigned>(port));
            return;
        case TFTPParser::kData:
            USTD_LOG(ustd::log::kError, "Nonsupport data packet, IP:%s Port:%u", address.c_str(),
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
        // The start named every boot file it could not load; a PC that asks again and again is
        // named once for each file.
        USTD_LOG(first_miss(ip, name) ? ustd::log::kError : ustd::log::kDebug, "fail to find TFTPfile=%s, IP:%s",
                 name.c_str(), address.c_str());
        return;
    }
    const int64_t now = now_ms();
    auto transfer = std::make_shared<Transfer>(std::move(file), ip, port, now);
    std::vector<TransferPtr> dropped;
    bool taken = false;
    bool report_full = false;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        if (make_room_locked(now, dropped)) {
            transfer->order = next_order_++;
            transfers_.emplace(transfer.get(), transfer);
            unacknowledged_.emplace(transfer->order, transfer);
            taken = true;
            if (sweep_timer_ == 0) sweep_timer_ = bs::timer::add_timer([this](unsigned) { sweep(); });
        }
        if (transfers_.size() >= kMaxTransfers && !full_reported_) report_full = full_reported_ = true;
        if (transfers_.size() < kMaxTransfers / 2) full_reported_ = false;
    }
    for (const TransferPtr& t : dropped) finish(t);
    if (report_full) {
        USTD_LOG(ustd::log::kWarning,
                 "tftp transfer table full (%zu): transfers no client acknowledged give way to new requests",
                 kMaxTransfers);
    }
    if (!taken) {
        USTD_LOG(ustd::log::kWarning,
                 "tftp transfer table full of transfers in progress: request for %s from %s:%u not served",
                 name.c_str(), address.c_str(), static_cast<unsigned>(port));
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
    const uint32_t link = pool().create(local_ip, 0, callbacks, 0);
    if (link == 0) {
        USTD_LOG(ustd::log::kWarning, "tftp: no socket for a transfer of %s to %s:%u (errno %d)", name.c_str(),
                 address.c_str(), static_cast<unsigned>(port), errno);
        drop(transfer);
        return;
    }
    bool over = false;
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        over = transfer->over;
        if (!over) {
            transfer->link = link;
            SendData(*transfer, 1);
        }
    }
    // Dropped (room for another request, or a stop) while its socket was being made.
    if (over) pool().close(link);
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
        USTD_LOG(ustd::log::kError, "data is error:%u, IP:%s Port:%u", static_cast<unsigned>(size), address.c_str(),
                 static_cast<unsigned>(port));
        return;
    }
    if (p.opcode == TFTPParser::kError) {
        // The client gave the transfer up (or refused a second one of the same request).
        if (p.error_code != 0) {
            USTD_LOG(ustd::log::kError, "TFTPServer:Packet is  error 'error code', IP:%s Port:%u,error:%u:%s",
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
    {
        std::lock_guard<std::mutex> lock(transfer->lock);
        if (transfer->link == 0) return;  // over
        // An ACK of a block not sent yet is not the client's; the ACK of the last block ends the
        // transfer, and the client has its whole file.
        if (p.block > transfer->sent) return;
        if (next <= transfer->last_block) {
            transfer->last_active_ms = now_ms();
            SendData(*transfer, next);
        }
    }
    if (next > transfer->last_block) {
        drop(transfer);
        return;
    }
    if (!transfer->acknowledged.exchange(true)) {
        std::lock_guard<std::mutex> lock(table_mutex_);
        unacknowledged_.erase(transfer->order);
    }
}

void TFTPServer::SendData(Transfer& transfer, uint32_t block) {
    uint8_t buffer[4 + kBlockSize];
    buffer[0] = 0;
    buffer[1] = TFTPParser::kData;
    buffer[2] = static_cast<uint8_t>((block >> 8) & 0xFF);
    buffer[3] = static_cast<uint8_t>(block & 0xFF);
    const size_t n = transfer.file->ReadBlock((block - 1) * kBlockSize, buffer + 4);
    transfer.sent = std::max(transfer.sent, block);
    // A refused send (the client's port is gone) is the client's loss, as a lost datagram is.
    pool().send_to(transfer.link, reinterpret_cast<const char*>(buffer), static_cast<uint32_t>(4 + n),
                   transfer.client_ip, transfer.client_port);
}

bool TFTPServer::make_room_locked(int64_t now, std::vector<TransferPtr>& dropped) {
    // Unacknowledged transfers idle past the limit go first: the oldest of them is at the front.
    while (!unacknowledged_.empty()) {
        const TransferPtr& oldest = unacknowledged_.begin()->second;
        if (now - oldest->last_active_ms.load() <= kIdleLimitS * 1000) break;
        dropped.push_back(oldest);
        remove_locked(dropped.back());
    }
    while (transfers_.size() >= kMaxTransfers) {
        // First the transfer requested longest ago that its client never acknowledged (a
        // request from a forged address is never followed by an ACK at its transfer's port),
        // then the one acknowledged longest ago, once its client has been silent past any retry.
        TransferPtr victim;
        if (!unacknowledged_.empty()) {
            victim = unacknowledged_.begin()->second;
        } else {
            for (const auto& [key, transfer] : transfers_) {
                const int64_t active = transfer->last_active_ms.load();
                if (now - active > kLiveAckMs && (!victim || active < victim->last_active_ms.load())) victim = transfer;
            }
        }
        if (!victim) return false;
        dropped.push_back(victim);
        remove_locked(victim);
    }
    return true;
}

void TFTPServer::remove_locked(const TransferPtr& transfer) {
    if (transfers_.erase(transfer.get()) == 0) return;
    unacknowledged_.erase(transfer->order);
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

void TFTPServer::sweep() {
    const int64_t now = now_ms();
    std::vector<TransferPtr> dropped;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        for (const auto& [key, transfer] : transfers_) {
            if (now - transfer->last_active_ms.load() > kIdleLimitS * 1000) dropped.push_back(transfer);
        }
        for (const TransferPtr& t : dropped) remove_locked(t);
        // An empty table needs no sweep: the next request arms it again.
        if (transfers_.empty() && sweep_timer_ != 0) {
            bs::timer::kill_timer(sweep_timer_);
            sweep_timer_ = 0;
        }
    }
    for (const TransferPtr& t : dropped) finish(t);
}

void TFTPServer::clear_transfers() {
    std::vector<TransferPtr> dropped;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        for (auto& [key, transfer] : transfers_) dropped.push_back(transfer);
        transfers_.clear();
        unacknowledged_.clear();
        full_reported_ = false;
        if (sweep_timer_ != 0) {
            bs::timer::kill_timer(sweep_timer_);
            sweep_timer_ = 0;
        }
    }
    for (const TransferPtr& t : dropped) finish(t);
}

}  // namespace cs
