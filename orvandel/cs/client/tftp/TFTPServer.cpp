#include "cs/client/tftp/TFTPServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>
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
    {
        std::string local_ip;
        uint16_t local_port = 0;
        ustd::net::asio::udp_get_local_address(sockets_.front(), local_ip, local_port);
        local_ = sockaddr_in{};
        local_.sin_family = AF_INET;
        local_.sin_port = htons(local_port);
        ::inet_pton(AF_INET, local_ip.c_str(), &local_.sin_addr);
    }
    if (!LoadTFTPFile(boot_folder)) {
        USTD_LOG(ustd::log::kError, "TFTPServer:fail to LoadTFTPFile.");
        // A server that serves nothing does not keep the port.
        close_sockets();
        files_.clear();
        return false;
    }
    {
        std::lock_guard<std::mutex> channels(channel_mutex_);
        stopping_ = false;
        stop_flag_ = false;
    }
    reply_link_ = sockets_.front();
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
    stop_channels();
    reply_link_ = 0;
    for (uint32_t id : sockets) ustd::net::asio::udp::UdpPool::instance().close(id);
}

size_t TFTPServer::channel_count() {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    return channels_.size();
}

TFTPServer::Channel::~Channel() {
    ::close(fd);
}

bool TFTPServer::channel_room_locked(const Key& key) const {
    if (stopping_ || channels_.size() >= kMaxChannels) return false;
    if (key.first == INADDR_LOOPBACK) return true;
    size_t held = 0;
    for (const ChannelPtr& channel : channels_) held += channel->key.first == key.first ? 1 : 0;
    return held < kMaxChannelsPerAddress;
}

TFTPServer::ChannelPtr TFTPServer::open_channel(const Key& key, const sockaddr_in& local) {
    {
        std::lock_guard<std::mutex> lock(channel_mutex_);
        if (!channel_room_locked(key)) return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return nullptr;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(key.second);
    peer.sin_addr.s_addr = htonl(key.first);
    const int one = 1;
    // A timed wait lets an idle channel notice that its transfer is over.
    const timeval wait{0, kChannelLingerMs * 1000 / 2};
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        USTD_LOG(ustd::log::kDebug, "tftp: no channel of its own for a transfer (errno %d), served on the port's sockets",
                 errno);
        ::close(fd);
        return nullptr;
    }
    auto channel = std::make_shared<Channel>(fd, key);
    std::lock_guard<std::mutex> lock(channel_mutex_);
    if (!channel_room_locked(key)) return nullptr;
    try {
        std::thread([this, channel] { run_channel(channel); }).detach();
    } catch (const std::system_error& e) {
        USTD_LOG(ustd::log::kWarning, "tftp: no thread for a channel (%s), served on the port's sockets", e.what());
        return nullptr;
    }
    channels_.insert(channel);
    return channel;
}

void TFTPServer::run_channel(const ChannelPtr& channel) {
    std::vector<uint8_t> buffer(ustd::net::asio::udp::kMaxDatagram);
    auto quiet_since = std::chrono::steady_clock::now();
    for (;;) {
        sockaddr_in sender{};
        socklen_t len = sizeof sender;
        const ssize_t n = ::recvfrom(channel->fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&sender), &len);
        if (stop_flag_.load()) break;
        const auto now = std::chrono::steady_clock::now();
        if (n > 0) {
            // Before the connect the socket may have been handed another client's packet: it is
            // served like any other, by its own client's transfer.
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            try {
                Handle(reply_link_.load(), buffer.data(), static_cast<size_t>(n), text, ntohs(sender.sin_port),
                       channel);
            } catch (const std::exception& e) {
                USTD_LOG(ustd::log::kError, "tftp: datagram of %d bytes from %s dropped: %s", static_cast<int>(n), text,
                         e.what());
            }
            quiet_since = now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A time-out, an empty datagram, or the client's port closed (an ICMP report).
        if (!channel->bound.load() &&
            now - quiet_since >= std::chrono::milliseconds(kChannelLingerMs)) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(channel_mutex_);
    channels_.erase(channel);
    channel_ended_.notify_all();
}

void TFTPServer::stop_channels() {
    std::unique_lock<std::mutex> lock(channel_mutex_);
    stopping_ = true;
    stop_flag_ = true;
    for (const ChannelPtr& channel : channels_) ::shutdown(channel->fd, SHUT_RDWR);
    channel_ended_.wait(lock, [this] { return channels_.empty(); });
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
    Handle(link, data, size, address, port, nullptr);
}

void TFTPServer::Handle(uint32_t link, const uint8_t* data, size_t size, const std::string& address, uint16_t port,
                        const ChannelPtr& via) {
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
            if (p.octet) OnRRQ(link, p.file_name, address, port, via);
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

void TFTPServer::drop(Shard& shard, std::map<Key, Transfer>::iterator it) {
    if (it->second.channel) it->second.channel->bound = false;
    shard.transfers.erase(it);
    --transfer_count_;
}

void TFTPServer::clear_transfers() {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.lock);
        while (!shard.transfers.empty()) drop(shard, shard.transfers.begin());
    }
}

bool TFTPServer::make_room(int64_t now) {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.lock);
        for (auto it = shard.transfers.begin(); it != shard.transfers.end();) {
            if (now - it->second.last_active_ms > kIdleLimitS * 1000) {
                drop(shard, it++);
            } else {
                ++it;
            }
        }
    }
    while (transfer_count_.load() >= kMaxTransfers) {
        // First the transfer requested longest ago that its client never acknowledged (a
        // request from a forged address is never followed by an ACK), then the one acknowledged
        // longest ago, once its client has been silent past any retry.
        Shard* victim_shard = nullptr;
        Key victim{};
        bool victim_acknowledged = true;
        uint64_t victim_order = 0;
        int64_t victim_ack_ms = 0;
        for (Shard& shard : shards_) {
            std::lock_guard<std::mutex> lock(shard.lock);
            for (const auto& [key, transfer] : shard.transfers) {
                bool better = false;
                if (!transfer.acknowledged) {
                    better = victim_acknowledged || transfer.order < victim_order;
                } else if (victim_acknowledged && now - transfer.last_active_ms > kLiveAckMs) {
                    better = victim_shard == nullptr || transfer.last_active_ms < victim_ack_ms;
                }
                if (!better) continue;
                victim_shard = &shard;
                victim = key;
                victim_acknowledged = transfer.acknowledged;
                victim_order = transfer.order;
                victim_ack_ms = transfer.last_active_ms;
            }
        }
        if (victim_shard == nullptr) return false;
        USTD_LOG(ustd::log::kWarning, "tftp transfer table full, drops the oldest %s transfer",
                 victim_acknowledged ? "silent" : "unacknowledged");
        std::lock_guard<std::mutex> lock(victim_shard->lock);
        auto it = victim_shard->transfers.find(victim);
        if (it != victim_shard->transfers.end()) drop(*victim_shard, it);
    }
    return true;
}

void TFTPServer::OnRRQ(uint32_t link, const std::string& name, const std::string& address, uint16_t port,
                       const ChannelPtr& via) {
    const Key key{client_address(address), port};
    File file;
    sockaddr_in local{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f->name == name; });
        if (found != files_.end()) file = *found;
        local = local_;
    }
    const int64_t now = now_ms();
    ChannelPtr channel;
    {
        // A new request of the same client port starts over, on the channel it had.
        Shard& shard = shard_of(key);
        std::lock_guard<std::mutex> lock(shard.lock);
        auto it = shard.transfers.find(key);
        if (it != shard.transfers.end()) {
            // Its channel stays bound (its thread must not end now): it is taken again below.
            channel = std::move(it->second.channel);
            shard.transfers.erase(it);
            --transfer_count_;
        }
    }
    // The client's channel outlives its transfer for a while: a request that comes in on it
    // (on the channel's own thread, so it cannot end meanwhile) takes it again; a second socket
    // connected to the same client would be ambiguous.
    if (!channel && via && via->key == key) channel = via;
    if (!file) {
        if (channel) channel->bound = false;
        USTD_LOG(ustd::log::kError, "fail to find TFTPfile=%s", name.c_str());
        return;
    }
    if (!make_room(now)) {
        if (channel) channel->bound = false;
        USTD_LOG(ustd::log::kWarning,
                 "tftp transfer table full of transfers in progress: request for %s from %s:%u not served",
                 name.c_str(), address.c_str(), static_cast<unsigned>(port));
        return;
    }
    if (!channel) channel = open_channel(key, local);
    {
        Shard& shard = shard_of(key);
        std::lock_guard<std::mutex> lock(shard.lock);
        const uint32_t last_block = static_cast<uint32_t>(file->data.size() / kBlockSize + 1);
        auto it = shard.transfers.find(key);
        if (it != shard.transfers.end()) drop(shard, it);  // the same client asked twice at once
        if (channel) channel->bound = true;
        shard.transfers.emplace(key, Transfer{std::move(file), last_block, next_order_++, now, false, channel});
        ++transfer_count_;
    }
    SendData(link, 1, key, address, port, false);
}

void TFTPServer::OnAck(uint32_t link, uint16_t block, const std::string& address, uint16_t port) {
    SendData(link, static_cast<uint32_t>(block) + 1, Key{client_address(address), port}, address, port, true);
}

void TFTPServer::SendData(uint32_t link, uint32_t block, const Key& key, const std::string& address, uint16_t port,
                          bool ack) {
    uint8_t buffer[4 + kBlockSize];
    buffer[0] = 0;
    buffer[1] = TFTPParser::kData;
    buffer[2] = static_cast<uint8_t>((block >> 8) & 0xFF);
    buffer[3] = static_cast<uint8_t>(block & 0xFF);
    size_t n = 0;
    ChannelPtr channel;
    {
        Shard& shard = shard_of(key);
        std::lock_guard<std::mutex> lock(shard.lock);
        auto it = shard.transfers.find(key);
        if (it == shard.transfers.end()) {
            // A late or forged ACK, or one of a transfer the table gave up: an empty block would
            // tell the client its file had ended, so it gets nothing.
            USTD_LOG(ustd::log::kError, "fail to find TFTPfile:ip=%u", key.first);
            return;
        }
        // The ACK of the last block asks for the one after it: the transfer is over, and the
        // client has its whole file.
        if (block > it->second.last_block) {
            drop(shard, it);
            return;
        }
        channel = it->second.channel;
        n = it->second.file->ReadBlock((block - 1) * kBlockSize, buffer + 4);
        it->second.last_active_ms = now_ms();
        if (ack) it->second.acknowledged = true;
    }
    if (channel) {
        // Connected to the client: no address to look up. A refused send (the client's port is
        // gone) is the client's loss, as a lost datagram is.
        ::send(channel->fd, buffer, 4 + n, MSG_NOSIGNAL);
        return;
    }
    if (link == 0) return;  // stopping
    ustd::net::asio::udp_send(link, reinterpret_cast<const char*>(buffer), static_cast<uint32_t>(4 + n), address, port);
}

}  // namespace cs
