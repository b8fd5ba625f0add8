#include "cs/client/tftp/TFTPServer.h"

#include <algorithm>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/net_util.h"
#include "cs/client/tftp/TFTPParser.h"
#include "cs/public/BootFolder.h"
#include "cs/public/ScrambleBootFileData.h"
#include "cs/public/UdpBoundPort.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/udp/udp_pool.h"

namespace cs {

namespace {

// Block numbers are 16 bits and the last block is the first one shorter than 512 bytes.
constexpr size_t kMaxFileBytes = 65535 * TFTPServer::kBlockSize - 1;

int64_t now_s() { return ustd::Clock::wall_ms() / 1000; }

uint32_t client_address(const std::string& address) {
    uint32_t ip = 0xFFFFFFFFu;
    base::parse_ipv4(address, &ip);
    return ip;
}

}  // namespace

bool TFTPFileInformation::LoadFileData(const std::string& path, const std::string& served_name,
                                       bool* too_large) {
    name = served_name;
    if (too_large != nullptr) *too_large = false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        USTD_LOG(ustd::log::kError, "fail to CreateFile=%d. boot file %s not served", errno, served_name.c_str());
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        USTD_LOG(ustd::log::kError, "fail to CreateFile=%d. boot file %s not served", errno, served_name.c_str());
        return false;
    }
    if (static_cast<uint64_t>(size) > kMaxFileBytes) {
        USTD_LOG(ustd::log::kError,
                 "boot file %s refused: %lld bytes, more than 65535 TFTP blocks of 512 bytes can carry",
                 served_name.c_str(), static_cast<long long>(size));
        if (too_large != nullptr) *too_large = true;
        return false;
    }
    std::vector<uint8_t> scrambled(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(scrambled.data()), size)) {
        USTD_LOG(ustd::log::kError, "fail to ReadFile:%u. boot file %s not served", static_cast<unsigned>(errno),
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
    if (!LoadTFTPFile(boot_folder)) {
        USTD_LOG(ustd::log::kError, "TFTPServer:fail to LoadTFTPFile.");
        // A server that serves nothing does not keep the port.
        close_sockets();
        files_.clear();
        return false;
    }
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
            USTD_LOG(ustd::log::kError, "fail to CreateFile=%d. boot file %s not served", ENOENT, name);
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
    for (uint32_t id : sockets_) ustd::net::asio::udp::UdpPool::instance().close(id);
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
    clear_transfers();
    for (uint32_t id : sockets) ustd::net::asio::udp::UdpPool::instance().close(id);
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

void TFTPServer::ParsePacket(uint32_t link, const uint8_t* data, size_t size, const std::string& address,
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
            if (p.octet) OnRRQ(link, p.file_name, address, port);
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
            if (size != 4) USTD_LOG(ustd::log::kError, "4 != dataSize");
            OnAck(link, p.block, address, port);
            return;
        case TFTPParser::kError:
            if (r != TFTPParser::Result::kOk) {
                USTD_LOG(ustd::log::kError, "0 != dataSize");
                return;
            }
            if (p.error_code != 0) {
                USTD_LOG(ustd::log::kError, "TFTPServer:Packet is  error 'error code', IP:%s Port:%u,error:%u:%s",
                         address.c_str(), static_cast<unsigned>(port), static_cast<unsigned>(p.error_code),
                         p.error_message.c_str());
            }
            return;
        default: return;
    }
}

TFTPServer::Shard& TFTPServer::shard_of(const Key& key) {
    return shards_[(key.first * 31u + key.second) % kShards];
}

void TFTPServer::clear_transfers() {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.lock);
        transfer_count_ -= shard.transfers.size();
        shard.transfers.clear();
    }
}

void TFTPServer::expire_idle(int64_t now) {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.lock);
        for (auto it = shard.transfers.begin(); it != shard.transfers.end();) {
            if (now - it->second.last_active > kIdleLimitS) {
                it = shard.transfers.erase(it);
                --transfer_count_;
            } else {
                ++it;
            }
        }
    }
    while (transfer_count_.load() >= kMaxTransfers) {
        Shard* oldest_shard = nullptr;
        Key oldest{};
        int64_t oldest_time = 0;
        for (Shard& shard : shards_) {
            std::lock_guard<std::mutex> lock(shard.lock);
            for (const auto& [key, transfer] : shard.transfers) {
                if (oldest_shard == nullptr || transfer.last_active < oldest_time) {
                    oldest_shard = &shard;
                    oldest = key;
                    oldest_time = transfer.last_active;
                }
            }
        }
        if (oldest_shard == nullptr) return;
        USTD_LOG(ustd::log::kWarning, "tftp transfer table full, drops the oldest transfer");
        std::lock_guard<std::mutex> lock(oldest_shard->lock);
        if (oldest_shard->transfers.erase(oldest) != 0) --transfer_count_;
    }
}

void TFTPServer::OnRRQ(uint32_t link, const std::string& name, const std::string& address, uint16_t port) {
    const Key key{client_address(address), port};
    File file;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f->name == name; });
        if (found != files_.end()) file = *found;
    }
    const int64_t now = now_s();
    {
        // A new request of the same client port starts over.
        Shard& shard = shard_of(key);
        std::lock_guard<std::mutex> lock(shard.lock);
        if (shard.transfers.erase(key) != 0) --transfer_count_;
    }
    if (!file) {
        USTD_LOG(ustd::log::kError, "fail to find TFTPfile=%s", name.c_str());
        return;
    }
    expire_idle(now);
    {
        Shard& shard = shard_of(key);
        std::lock_guard<std::mutex> lock(shard.lock);
        const uint32_t last_block = static_cast<uint32_t>(file->data.size() / kBlockSize + 1);
        if (shard.transfers.insert_or_assign(key, Transfer{std::move(file), last_block, now}).second) ++transfer_count_;
    }
    SendData(link, 1, key, address, port);
}

void TFTPServer::OnAck(uint32_t link, uint16_t block, const std::string& address, uint16_t port) {
    SendData(link, static_cast<uint32_t>(block) + 1, Key{client_address(address), port}, address, port);
}

void TFTPServer::SendData(uint32_t link, uint32_t block, const Key& key, const std::string& address, uint16_t port) {
    uint8_t buffer[4 + kBlockSize];
    buffer[0] = 0;
    buffer[1] = TFTPParser::kData;
    buffer[2] = static_cast<uint8_t>((block >> 8) & 0xFF);
    buffer[3] = static_cast<uint8_t>(block & 0xFF);
    size_t n = 0;
    bool known = false;
    {
        Shard& shard = shard_of(key);
        std::lock_guard<std::mutex> lock(shard.lock);
        auto it = shard.transfers.find(key);
        if (it != shard.transfers.end()) {
            known = true;
            n = it->second.file->ReadBlock((block - 1) * kBlockSize, buffer + 4);
            it->second.last_active = now_s();
            // The ACK of the last block asks for the one after it: the transfer is over.
            if (block > it->second.last_block) {
                shard.transfers.erase(it);
                --transfer_count_;
            }
        }
    }
    if (!known) USTD_LOG(ustd::log::kError, "fail to find TFTPfile:ip=%u", key.first);
    ustd::net::asio::udp_send(link, reinterpret_cast<const char*>(buffer), static_cast<uint32_t>(4 + n), address, port);
}

}  // namespace cs
