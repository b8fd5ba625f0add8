#pragma once
// The read-only TFTP server for the boot loaders cy0.com to cy3.com: loaded from the boot folder
// and unscrambled when the server starts, served from memory in 512-byte blocks, each when the
// client acknowledges the previous one, from the server's port. The port is shared by one socket
// per processor (the kernel keeps each client on one of them), and each transfer gets a channel
// of its own: a socket on the same port connected to the client's address and port (the kernel
// hands a connected socket its client's packets before the shared ones), read by a thread of its
// own, so every transfer in flight is served side by side and none queues behind another that
// hashes to its shared socket. Replies leave from the server's port either way. Past
// kMaxChannels, or when a channel cannot be opened, a transfer is served from the shared sockets
// on the pool's threads. The transfer table is cut into shards with a lock each. No option is
// negotiated and no ERROR is sent; write requests, other modes than octet and unknown names get
// no answer. Transfers are keyed by the client's address and port; a transfer ends at the ACK of
// its last block (the first one shorter than 512 bytes: an empty one only when the file's size
// is a multiple of 512), and an ACK of no transfer in the table gets no answer, since an empty
// block would tell its client the file had ended. Idle transfers expire, and the table is capped:
// when it is full a new request makes room by dropping the oldest transfer whose client never
// acknowledged a block (forged requests stay there), else the one acknowledged longest ago if
// that is more than kLiveAckMs ago; a transfer acknowledged within kLiveAckMs is never dropped,
// and while the table holds only such transfers a new request gets no answer. A boot file of
// 65535 or more blocks is refused at load (block numbers would wrap), and so is a missing or
// unreadable one; the others are served. Only when no boot file is left does the start fail and the port go.
// init, uninit: any thread (a console, a role switch); the receive callback runs on the UDP
// pool's threads, several at once, and on the channels' threads; mutex_ guards the sockets and
// the files, each shard's lock its transfers, channel_mutex_ the live channels (never two of
// them at once). A transfer holds its file, so a stop never pulls the bytes from under a block
// being sent; a channel's socket closes when its last holder lets it go, so a send never meets
// a closed descriptor. uninit waits for every channel's thread to end.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cs {

struct TFTPFileInformation {
    std::string name;           // as clients request it
    std::vector<uint8_t> data;  // unscrambled

    // Reads and unscrambles a file; false (logged) when it cannot be read or is too large
    // (then *too_large is set).
    bool LoadFileData(const std::string& path, const std::string& served_name, bool* too_large = nullptr);
    // Copies min(512, size - offset) bytes; 0 past the end.
    size_t ReadBlock(size_t offset, uint8_t* destination) const;
};

class TFTPServer {
public:
    static constexpr size_t kBlockSize = 512;
    static constexpr size_t kMaxTransfers = 1024;
    static constexpr int64_t kIdleLimitS = 60;
    // A transfer whose client acknowledged a block this recently is live: its client re-sends a
    // lost ACK well within it (tftp-hpa every 5 s, boot ROMs sooner), and a full table never
    // drops it.
    static constexpr int64_t kLiveAckMs = 30000;
    static constexpr size_t kMinSockets = 4;
    static constexpr size_t kMaxSockets = 16;
    static constexpr size_t kShards = 16;
    // Transfers served on channels of their own at once; the rest share the port's sockets.
    static constexpr size_t kMaxChannels = 128;
    // Channels one client address may hold (127.0.0.1, this machine's own tools, apart): a PC
    // fetches one file at a time, and one PC must not take every channel from the others.
    static constexpr size_t kMaxChannelsPerAddress = 16;
    // How long a channel whose transfer is over stays open for the client's late packets.
    static constexpr int kChannelLingerMs = 1000;
    static constexpr const char* kBootFiles[4] = {"cy0.com", "cy1.com", "cy2.com", "cy3.com"};

    static TFTPServer& instance();

    // Starts on ip:port serving the boot files of boot_folder; true at once while running.
    bool init(const std::string& ip, uint16_t port, const std::string& boot_folder);
    void uninit();
    bool running();
    // The boot files refused at the start (missing, unreadable or too large); empty when stopped.
    std::vector<std::string> refused_files();
    // The same with why each was refused ("missing", "unreadable", "too large").
    std::vector<std::pair<std::string, std::string>> refused_reasons();
    // The port the sockets are bound to (tests bind port 0); 0 when stopped.
    uint16_t port();
    // Channels open now (a transfer's own socket and thread).
    size_t channel_count();

    void ParsePacket(uint32_t link, const uint8_t* data, size_t size, const std::string& address, uint16_t port);

private:
    using File = std::shared_ptr<const TFTPFileInformation>;
    using Key = std::pair<uint32_t, uint16_t>;
    // A transfer's own socket, bound to the server's address and port and connected to the client.
    struct Channel {
        Channel(int fd_, const Key& key_) : fd(fd_), key(key_) {}
        ~Channel();
        Channel(const Channel&) = delete;
        Channel& operator=(const Channel&) = delete;
        const int fd;
        const Key key;
        std::atomic<bool> bound{true};  // a transfer of the table sends through it
    };
    using ChannelPtr = std::shared_ptr<Channel>;
    struct Transfer {
        File file;
        uint32_t last_block = 0;  // the block that ends the file
        uint64_t order = 0;       // the request's place among all requests taken (older: smaller)
        int64_t last_active_ms = 0;  // wall time of the request or of the client's last ACK
        bool acknowledged = false;   // the client has acknowledged a block
        ChannelPtr channel;  // null: replies leave from the shared sockets
    };
    struct Shard {
        std::mutex lock;
        std::map<Key, Transfer> transfers;  // guarded by lock
    };

    bool LoadTFTPFile(const std::string& boot_folder);
    // One datagram from address:port; via: the channel it came in on (null: a shared socket).
    void Handle(uint32_t link, const uint8_t* data, size_t size, const std::string& address, uint16_t port,
                const ChannelPtr& via);
    void OnRRQ(uint32_t link, const std::string& name, const std::string& address, uint16_t port,
               const ChannelPtr& via);
    void OnAck(uint32_t link, uint16_t block, const std::string& address, uint16_t port);
    // Sends block `block` of the client's transfer; nothing when the client has no transfer or
    // asks past its last block (that ACK ends the transfer). `ack`: asked for by an ACK.
    void SendData(uint32_t link, uint32_t block, const Key& key, const std::string& address, uint16_t port,
                  bool ack);
    Shard& shard_of(const Key& key);
    // Drops the transfers idle too long, then, while the table is full, the one a full table
    // gives up first; false when the table is still full (it holds only live transfers).
    bool make_room(int64_t now);
    void clear_transfers();
    void close_sockets();  // under mutex_
    // Takes a transfer out of the table (its shard's lock held); its channel lingers, then ends.
    void drop(Shard& shard, std::map<Key, Transfer>::iterator it);
    // A new channel for the client, or null (at the cap, stopping, or the socket refused).
    ChannelPtr open_channel(const Key& key, const sockaddr_in& local);
    // Whether a channel may open for this client now: the server runs, and neither all channels
    // nor its address's share are taken. channel_mutex_ held.
    bool channel_room_locked(const Key& key) const;
    void run_channel(const ChannelPtr& channel);
    // Wakes every channel's thread and waits until all have ended.
    void stop_channels();

    std::mutex mutex_;
    std::vector<uint32_t> sockets_;          // guarded by mutex_; all bound to one port
    bool running_ = false;                   // guarded by mutex_
    sockaddr_in local_{};                    // the sockets' address; guarded by mutex_
    std::atomic<uint32_t> reply_link_{0};    // a shared socket, for replies to what a channel read
    std::vector<File> files_;                 // guarded by mutex_
    std::vector<std::pair<std::string, std::string>> refused_;  // guarded by mutex_; name, reason
    std::array<Shard, kShards> shards_;
    std::atomic<size_t> transfer_count_{0};
    std::atomic<uint64_t> next_order_{0};

    std::mutex channel_mutex_;
    std::condition_variable channel_ended_;
    std::set<ChannelPtr> channels_;  // guarded by channel_mutex_
    bool stopping_ = false;          // guarded by channel_mutex_
    std::atomic<bool> stop_flag_{false};
};

}  // namespace cs
