#pragma once
// The TCP transport template: binds the TCP link pool to one packet family. A service
// derives from an instantiation, implements on_closed and on_packet (and when wanted
// on_accepted, on_connected, on_unknown_packet), keeps exactly one live object of it, and
// creates its links with listen() or connect(). Framing, buffering and decoding come
// from here; every decoded packet reaches on_packet in stream order.
//
//   class ClientListener : public cy::net::TcpFramework<pkt::bcbs::PacketHead, pkt::bcbs::PacketIo, 0> {
//       void on_closed(uint32_t id) override;
//       void on_packet(uint32_t id, PacketPtr& packet) override;
//   };
//   uint32_t listening = ClientListener::listen("0.0.0.0", port);   // accepted links: on_accepted
//   uint32_t link = ClientListener::connect("10.0.0.2", 7000);      // on_connected or on_closed
//   ClientListener::send_packet(link, packet);
//
// Each instantiation (Head, Io, N, Policy) has its own static state: the guarded target
// (the one live object) and the table of receive buffers by link id. Use another N for a
// second framework object of the same family in one process.
//
// Threads: on_accepted, on_connected, on_recv, on_packet and on_unknown_packet run on TCP
// workers, never twice at once for one link; on_closed runs on whichever thread closed
// the link (a worker, or a caller of close/send). A derived class calls detach() first in
// its destructor, so that no callback runs on a half-destroyed object; the object must not
// be destroyed from inside one of its own callbacks.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/frame_policy.h"
#include "net/guarded_target.h"
#include "net/hex_dump.h"
#include "net/login_gate.h"
#include "net/net_head.h"
#include "net/packet_mixer.h"
#include "net/receive_pause.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::net {

template <class Head, class Io, int N, class Policy = GeneralFramePolicy>
class BasicTcpFramework {
public:
    using PacketHead = Head;
    using PacketPtr = std::shared_ptr<Head>;
    using Mixer = BasicPacketMixer<Head, Io, Policy>;

    // Becomes the live object of this instantiation (waits for callbacks of a previous
    // one). max_body_length: the largest frame body accepted on links made afterwards.
    explicit BasicTcpFramework(uint32_t max_body_length = Policy::kMaxBodyLength) {
        set_max_body_length(max_body_length);
        state().gate.set(this);
    }
    virtual ~BasicTcpFramework() { detach(); }
    BasicTcpFramework(const BasicTcpFramework&) = delete;
    BasicTcpFramework& operator=(const BasicTcpFramework&) = delete;

    virtual void on_accepted(uint32_t listening_id, uint32_t new_id) {
        (void)listening_id;
        (void)new_id;
    }
    virtual void on_connected(uint32_t id) { (void)id; }
    virtual void on_closed(uint32_t id) = 0;
    virtual void on_packet(uint32_t id, PacketPtr& packet) = 0;
    // Bytes of a frame its checks or its codec refused (and what followed it): one line naming the
    // peer, within its log budget, and the link is closed. The link is closed after this returns
    // whatever an override does: after a bad frame the stream cannot be trusted. A head announcing
    // a body over the limit does not come here: the mixer's one line names the peer, and the link
    // is closed.
    virtual void on_unknown_packet(uint32_t id, std::vector<char>& bytes) {
        uint32_t ip = 0;
        uint16_t port = 0;
        ustd::net::asio::tcp::TcpPool::instance().get_peer_for_log(id, ip, port);
        const std::string peer = link_peer(id);
        USTD_LOG_PEER_COUNTED(Policy::kPeerCounting, peer.c_str(), ustd::log::kWarning,
                              "unknow packet from %s:%u, size=%u, linker=0x%08x.", peer.c_str(),
                              static_cast<unsigned>(port), static_cast<unsigned>(bytes.size()), id);
        close(id);
    }
    // The receive path; not meant to be overridden. Worker only. Packets are handed on one by
    // one while the link is not paused: a receive of many small requests stops at the request
    // that paused it, and the rest is handed on after the resume (count 0).
    virtual void on_recv(uint32_t id, const char* data, uint32_t count) {
        std::shared_ptr<Mixer> mixer = get_mixer(id);
        if (!mixer) {
            close(id);
            return;
        }
        auto& pool = ustd::net::asio::tcp::TcpPool::instance();
        if (count == 0) {
            hand_on(id, *mixer, pool);
            return;
        }
        bool over_cap = false;
        bool ok = false;
        try {
            ok = mixer->receive(data, count, over_cap);
        } catch (const std::bad_alloc&) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] out of memory receiving %u bytes, link closed", id, count);
            close(id);
            return;
        }
        if (over_cap) {
            // Peers' doing, not the operator's: a Warning naming this link's sender.
            ustd::log::PeerLines lines(link_peer(id).c_str(), Policy::kPeerCounting);
            if (mixer->gated()) {
                static std::atomic<int64_t> last_log{0};
                if (LoginGate::log_due(last_log, 1000)) {
                    USTD_LOG(ustd::log::kWarning,
                             "[ID=0x%08x] links not logged in hold more than %llu received bytes, link from %s closed",
                             id, static_cast<unsigned long long>(LoginGate::instance().limits().held_bytes),
                             link_peer_and_port(id).c_str());
                }
            } else {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] receive buffer holds more than %u bytes, link from %s closed",
                         id, kReceiveBufferCap, link_peer_and_port(id).c_str());
            }
            close(id);
            return;
        }
        // Whole frames go on first (they hold nothing of the budget); a link whose unfinished frame
        // took it past its share is then not read until there is room.
        hand_on(id, *mixer, pool);
        if (mixer->take_over_budget()) pause_over_budget(id, *mixer);
        if (!ok) {
            // Whatever the refusal makes any layer log is one group within the peer's log budget.
            const std::string peer = link_peer(id);
            ustd::log::PeerLines lines(peer.c_str(), Policy::kPeerCounting);
            if (mixer->take_refused_at_head()) {  // its one line, naming the sender, is written
                close(id);
                return;
            }
            std::vector<char> bytes;
            if (mixer->take_buffer(bytes)) on_unknown_packet(id, bytes);
            if (pool.contains(id)) {
                USTD_LOG(ustd::log::kWarning, "[ID=0x%08x] bad frame from %s, link closed", id, peer.c_str());
                close(id);
            }
        }
    }

    // The pool callbacks of this instantiation.
    static ustd::net::asio::TcpCallbacks callbacks() {
        ustd::net::asio::TcpCallbacks cb;
        cb.closed = &pool_closed;
        cb.accepted = &pool_accepted;
        cb.connected = &pool_connected;
        cb.received = &pool_received;
        return cb;
    }
    // A bound link carrying this instantiation's callbacks; 0 on failure. Any thread.
    // connect_failure_level: the pool's level for a refused or unreachable connect; a caller that
    // retries and reports an outage once itself passes kLogDebug.
    static uint32_t tcp_create(const std::string& host, uint16_t port,
                               int connect_failure_level = ustd::net::asio::kLogError) {
        ustd::net::asio::TcpCallbacks cb = callbacks();
        cb.connect_failure_level = connect_failure_level;
        return ustd::net::asio::tcp_create(host, port, cb);
    }
    // A listening link on host:port (port 0: the system's choice, see local_port); 0 on
    // failure. Accepted links arrive through on_accepted. Any thread.
    // `bound`, when given, receives the port actually bound. Failures and the bound address are logged.
    static uint32_t listen(const std::string& host, uint16_t port, uint16_t* bound = nullptr) {
        const uint32_t id = tcp_create(host, port);
        if (id == 0) {
            USTD_LOG(ustd::log::kError, "create(%s, %u) failed, errno=%d.", host.c_str(), static_cast<unsigned>(port),
                     errno);
            return 0;
        }
        auto& pool = ustd::net::asio::tcp::TcpPool::instance();
        if (!pool.listen(id)) {
            USTD_LOG(ustd::log::kError, "listen(%s, %u) failed, errno=%d.", host.c_str(), static_cast<unsigned>(port),
                     errno);
            pool.close(id);
            return 0;
        }
        uint32_t ip = 0;
        uint16_t local = port;
        pool.get_local_address(id, ip, local);
        if (bound != nullptr) *bound = local;
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|listen at %s:%u", id, host.c_str(), static_cast<unsigned>(local));
        return id;
    }
    // An outgoing link; 0 when it could not be started (on_closed has then run). Success
    // arrives as on_connected, failure as on_closed. connect_failure_level as for tcp_create.
    // Any thread.
    static uint32_t connect(const std::string& host, uint16_t port, const std::string& local_host = "0.0.0.0",
                            uint16_t local_port = 0, int connect_failure_level = ustd::net::asio::kLogError) {
        uint32_t id = tcp_create(local_host, local_port, connect_failure_level);
        if (id == 0) return 0;
        if (!ustd::net::asio::tcp_connect(id, host, port)) {
            if (ustd::net::asio::tcp::TcpPool::instance().contains(id)) ustd::net::asio::tcp::TcpPool::instance().close(id);
            return 0;
        }
        return id;
    }
    // Encodes, frames and queues one packet. False when the link has no receive buffer
    // (not connected through this instantiation, or closed), when the packet does not
    // encode or is larger than this transport sends, or when the pool refuses (the link
    // is then closed). Any thread.
    [[nodiscard]] static bool send_packet(uint32_t id, const Head& packet) { return send_with_tail<false>(id, packet, nullptr); }
    // As send_packet for a packet whose last field is a byte block left empty in `packet`:
    // `tail` goes on the wire as that field's bytes, exactly as if they stood in the packet,
    // and is sent by reference (a block read once is never copied on its way out). Any thread.
    [[nodiscard]] static bool send_packet_with_tail(uint32_t id, const Head& packet,
                                      const std::shared_ptr<const std::vector<char>>& tail) {
        return tail ? send_with_tail<true>(id, packet, tail) : send_with_tail<false>(id, packet, nullptr);
    }
    // As send_packet for a packet whose encoding `encode` (bool(std::vector<char>& out)) appends
    // to the empty vector it is given, for one too large to be built whole before it is
    // encoded (see PacketIo::write_with_list). Any thread.
    template <class Encode>
    [[nodiscard]] static bool send_encoded(uint32_t id, Encode&& encode) {
        return send_encoding<false>(id, encode, nullptr);
    }
    // Closes a link (on_closed runs before this returns). Any thread.
    static void close(uint32_t id) { ustd::net::asio::tcp::TcpPool::instance().close(id); }

    static std::shared_ptr<Mixer> get_mixer(uint32_t id) {
        Shard& shard = state().shard(id);
        std::lock_guard<std::mutex> guard(shard.lock);
        auto it = shard.mixers.find(id);
        return it == shard.mixers.end() ? nullptr : it->second;
    }
    static bool has_mixer(uint32_t id) {
        Shard& shard = state().shard(id);
        std::lock_guard<std::mutex> guard(shard.lock);
        return shard.mixers.count(id) != 0;
    }
    static void add_mixer(uint32_t id) {
        State& s = state();
        auto mixer = std::make_shared<Mixer>(id, s.max_body.load());
        Shard& shard = s.shard(id);
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.mixers[id] = std::move(mixer);
    }
    static void remove_mixer(uint32_t id) {
        std::shared_ptr<Mixer> old;
        {
            Shard& shard = state().shard(id);
            std::lock_guard<std::mutex> guard(shard.lock);
            auto it = shard.mixers.find(id);
            if (it == shard.mixers.end()) return;
            old = std::move(it->second);
            shard.mixers.erase(it);
        }
        old->forget();  // a worker may still hold the mixer: the gate forgets the link now
    }

    // Enrols an accepted link as not logged in (see LoginGate): false, logged, when its
    // address already holds as many such links as allowed; the caller then closes it. At the
    // pool's total the link that gives way by the rule of who gives way (ustd/fair_shares.h) is
    // closed instead, or the newcomer refused. max_body: the largest body such a link may announce; gate: the pool of
    // not-logged-in links it counts in (a listener may keep its own). Any thread.
    static bool gate_link(uint32_t id, uint32_t max_body, LoginGate& gate = LoginGate::instance()) {
        std::shared_ptr<Mixer> mixer = get_mixer(id);
        if (!mixer) return false;
        uint32_t ip = 0;
        uint16_t port = 0;
        ustd::net::asio::tcp::TcpPool::instance().get_remote_address(id, ip, port);
        uint32_t evicted = 0;
        const LoginGate::Admission admission = gate.admit(ip, id, evicted);
        if (admission != LoginGate::Admission::kAdmitted) {
            static std::atomic<int64_t> last_log{0};
            static std::atomic<uint64_t> refused{0};
            refused.fetch_add(1);
            if (LoginGate::log_due(last_log, 1000)) {
                const LoginLimits limits = gate.limits();
                // The newcomer's line: within its address's log budget and the peers' part of the day's cap.
                ustd::log::PeerLines lines(link_peer(id).c_str(), Policy::kPeerCounting);
                USTD_LOG(ustd::log::kWarning,
                         "[ID=0x%08x] link from %u.%u.%u.%u refused: %s links not logged in (limit %u); %llu "
                         "refused since the last report",
                         id, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
                         admission == LoginGate::Admission::kAddressFull ? "this address holds too many"
                                                                          : "the server holds too many",
                         admission == LoginGate::Admission::kAddressFull ? limits.per_address : limits.total,
                         static_cast<unsigned long long>(refused.exchange(0)));
            }
            return false;
        }
        if (evicted != 0) {
            static std::atomic<int64_t> last_log{0};
            static std::atomic<uint64_t> given_up{0};
            given_up.fetch_add(1);
            if (LoginGate::log_due(last_log, 1000)) {
                ustd::log::PeerLines lines(link_peer(id).c_str(), Policy::kPeerCounting);
                USTD_LOG(ustd::log::kWarning,
                         "[ID=0x%08x] links not logged in at the limit %u: closed by the rule of who gives way "
                         "(ustd/fair_shares.h) for a link from %u.%u.%u.%u; %llu closed since the last report",
                         evicted, gate.limits().total, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
                         static_cast<unsigned long long>(given_up.exchange(0)));
            }
            close(evicted);
        }
        mixer->gate(ip, max_body, gate);
        // Closed meanwhile: its mixer may be gone already, so the gate must forget it here.
        if (!ustd::net::asio::tcp::TcpPool::instance().contains(id) || !has_mixer(id)) mixer->forget();
        return true;
    }
    // The peer of the link logged in: it leaves the gate and gets the family's full limits; its
    // buffered bytes count against the logged-in budget when one is set. Any thread.
    // When the gate counts logged-in links per address, the address's oldest past the cap is closed.
    static void mark_logged_in(uint32_t id) {
        ustd::net::asio::tcp::TcpPool::instance().mark_logged_in(id);
        if (std::shared_ptr<Mixer> mixer = get_mixer(id)) {
            const uint32_t evicted = mixer->ungate(state().budget.load());
            // Closed meanwhile: the budget must forget it here.
            if (!has_mixer(id)) mixer->forget();
            if (evicted != 0) {
                static std::atomic<int64_t> last_log{0};
                static std::atomic<uint64_t> given_up{0};
                given_up.fetch_add(1);
                if (LoginGate::log_due(last_log, 1000)) {
                    const uint32_t ip = mixer->peer_ip();
                    ustd::log::PeerLines lines(link_peer(id).c_str(), Policy::kPeerCounting);
                    USTD_LOG(ustd::log::kWarning,
                             "[ID=0x%08x] %u.%u.%u.%u holds more logged-in links than allowed: its oldest closed; %llu "
                             "closed since the last report",
                             evicted, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
                             static_cast<unsigned long long>(given_up.exchange(0)));
                }
                close(evicted);
            }
        }
    }
    // The byte budget that links of this instantiation count in once logged in (null: none).
    // Any thread; the gate must outlive every link.
    static void set_logged_in_budget(LoginGate* budget) { state().budget.store(budget); }
    // Largest frame body accepted on links made from now on (clamped to the buffer cap). Any thread.
    static void set_max_body_length(uint32_t length) {
        state().max_body.store(length < kReceiveBufferCap ? length : kReceiveBufferCap);
    }
    // Links that still have a receive buffer (tests and diagnostics). Any thread.
    static size_t mixer_count() {
        size_t n = 0;
        for (Shard& shard : state().shards) {
            std::lock_guard<std::mutex> guard(shard.lock);
            n += shard.mixers.size();
        }
        return n;
    }

protected:
    // Stops callbacks reaching this object: waits for those in flight. Call it first in the
    // derived destructor; never from inside a callback. Any other thread.
    void detach() {
        if (state().gate.is(this)) state().gate.set(nullptr);
    }

private:
    // Hands the decoded packets to on_packet until the link is paused.
    void hand_on(uint32_t id, Mixer& mixer, ustd::net::asio::tcp::TcpPool& pool) {
        PacketPtr packet;
        while (!pool.receive_paused(id) && mixer.pop_packet(packet)) {
            on_packet(id, packet);
            packet.reset();
        }
    }

    // Encode buffers larger than this are freed after the send.
    static constexpr size_t kKeptEncodeCapacity = 256 * 1024;

    // Encodes and frames one packet (with the bytes of its last field by reference, when
    // kWithTail) and hands it to the pool.
    template <bool kWithTail>
    [[nodiscard]] static bool send_with_tail(uint32_t id, const Head& packet,
                                             const std::shared_ptr<const std::vector<char>>& tail) {
        return send_encoding<kWithTail>(
            id, [&packet](std::vector<char>& out) { return Io::write(packet, out); }, tail);
    }
    // The same with the packet's encoding written by `encode`.
    template <bool kWithTail, class Encode>
    [[nodiscard]] static bool send_encoding(uint32_t id, Encode&& encode,
                                            const std::shared_ptr<const std::vector<char>>& tail) {
        if (!has_mixer(id)) {
            // No link (never made, or closed): the caller has the result and knows what it means.
            if constexpr (Policy::kMissingMixerWithId) {
                USTD_LOG(ustd::log::kDebug, "分配mixer失败 0x%08x", id);
            } else {
                USTD_LOG(ustd::log::kDebug, "分配mixer失败");
            }
            return false;
        }
        // One encode buffer per thread, reused: no allocation per packet once it has grown. When
        // the socket cannot take a large body at once, the pool takes the buffer itself instead of
        // copying the rest, and the thread starts a new one of the same capacity.
        thread_local std::shared_ptr<std::vector<char>> encoded;
        thread_local size_t last_capacity = 0;  // of the last buffer, for the one after it
        struct Trim {  // a huge answer does not stay pinned by the thread
            ~Trim() {
                if (encoded && encoded->capacity() > kKeptEncodeCapacity) encoded.reset();
            }
        } trim;
        try {
            if (!encoded) {
                encoded = std::make_shared<std::vector<char>>();
                if (last_capacity <= kKeptEncodeCapacity) encoded->reserve(last_capacity);
            }
            encoded->clear();
            if (!encode(*encoded)) return false;
            if constexpr (kWithTail) {
                if (!append_tail(*encoded, tail->size())) return false;
            }
        } catch (const std::bad_alloc&) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x] out of memory encoding a packet", id);
            encoded.reset();
            last_capacity = 0;
            return false;
        }
        std::vector<char>& body = *encoded;
        last_capacity = body.capacity();
        const uint64_t length = body.size() + (kWithTail ? tail->size() : 0);
        if (length > Policy::kMaxSendPacket || length > 0xFFFFFFFFu - kNetHeadSize) return false;
        NetHead head;
        head.mark = Policy::kSendMark;
        head.length = static_cast<uint32_t>(length);
        head.checksum = head.length;
        char frame_head[kNetHeadSize];
        put_net_head(frame_head, head);
        auto& pool = ustd::net::asio::tcp::TcpPool::instance();
        if constexpr (!kWithTail) {
            const ustd::net::asio::tcp::TcpPool::BodyHandOver hand_over = [] {
                return std::shared_ptr<const void>(std::move(encoded));
            };
            return pool.send_handing_over(id, frame_head, kNetHeadSize, body.data(),
                                          static_cast<uint32_t>(body.size()), hand_over);
        } else {
            // The fields before the block are few bytes: they go out with the frame's head, and
            // the block by reference.
            body.insert(body.begin(), frame_head, frame_head + kNetHeadSize);
            return pool.send_referenced(id, body.data(), static_cast<uint32_t>(body.size()), tail, tail->data(),
                                        static_cast<uint32_t>(tail->size()));
        }
    }
    // Turns the encoding of a packet whose last field is an empty byte block into that of the
    // same packet with `count` bytes in the block: the block's count (the last four bytes) and
    // the head's total length. False when the encoding does not end in an empty block.
    static bool append_tail(std::vector<char>& encoded, size_t count) {
        constexpr bool big = Io::order == std::remove_cv_t<decltype(Io::order)>::big;
        if (encoded.size() < Io::kHeadSize + 4 || count > 0xFFFFFFFFu - encoded.size()) return false;
        char* count_field = encoded.data() + encoded.size() - 4;
        if (count_field[0] != 0 || count_field[1] != 0 || count_field[2] != 0 || count_field[3] != 0) return false;
        const auto put = [](char* at, uint32_t value) {
            for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (Io::kHeadSize == 16 && big ? 24 - 8 * i : 8 * i));
        };
        put(count_field, static_cast<uint32_t>(count));
        put(encoded.data() + (big ? 12 : 8), static_cast<uint32_t>(encoded.size() + count));
        return true;
    }
    // The receive buffers by link id, in shards so that links on different workers rarely
    // meet on one lock.
    static constexpr size_t kShards = 64;
    struct alignas(64) Shard {
        std::mutex lock;  // guards mixers
        std::unordered_map<uint32_t, std::shared_ptr<Mixer>> mixers;
    };
    struct State {
        GuardedTarget<BasicTcpFramework> gate;
        Shard shards[kShards];
        std::atomic<uint32_t> max_body{Policy::kMaxBodyLength};
        std::atomic<LoginGate*> budget{nullptr};
        Shard& shard(uint32_t id) { return shards[id % kShards]; }
    };
    // Never destroyed: pool callbacks may still arrive while the process exits.
    static State& state() {
        static State* s = new State;
        return *s;
    }

    // The link took its address or the port past the logged-in budget: it is not read until the
    // budget has room again (the budget releases its pause; another owner's pause, as its request
    // backlog's, stays). Frames that give way to it by the rule of who gives way are closed. One line
    // a second at most.
    static void pause_over_budget(uint32_t id, Mixer& mixer) {
        LoginGate* budget = mixer.budget();
        if (budget == nullptr) return;
        if (!ReceivePause::hold(id, ReceivePause::kBudget)) return;
        std::vector<LoginGate::GivenUp> given_up;
        const bool waits = budget->wait_for_room(id, mixer.peer_ip(), given_up);
        if (!waits) {
            ReceivePause::release(id, ReceivePause::kBudget);
            return;
        }
        static std::atomic<int64_t> last_log{0};
        if (LoginGate::log_due(last_log, 1000)) {
            const LoginLimits limits = budget->limits();
            if (given_up.empty()) {
                USTD_LOG(ustd::log::kWarning,
                         "[ID=0x%08x] logged-in links hold more than %llu received bytes (%llu per claimant): link "
                         "not read until there is room; no frame gives way to it by the rule of who gives way "
                         "(ustd/fair_shares.h)",
                         id, static_cast<unsigned long long>(limits.logged_in_bytes),
                         static_cast<unsigned long long>(limits.logged_in_claimant_bytes));
            } else {
                const LoginGate::GivenUp& gone = given_up.front();
                const uint32_t ip = gone.ip;
                USTD_LOG(ustd::log::kWarning,
                         "[ID=0x%08x] logged-in links hold more than %llu received bytes (%llu per claimant): link "
                         "not read until there is room; the frame of link 0x%08x of %u.%u.%u.%u given up for it by "
                         "the rule of who gives way (ustd/fair_shares.h): %s",
                         id, static_cast<unsigned long long>(limits.logged_in_bytes),
                         static_cast<unsigned long long>(limits.logged_in_claimant_bytes), gone.id, ip >> 24,
                         (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
                         gone.why ? ustd::why_text(*gone.why) : "past its deadline");
            }
        }
        for (const LoginGate::GivenUp& link : given_up) close(link.id);
    }

    static void pool_accepted(uint32_t listening_id, uint32_t new_id) {
        TargetReader<BasicTcpFramework> reader(state().gate);
        if (BasicTcpFramework* target = reader.get()) {
            add_mixer(new_id);
            target->on_accepted(listening_id, new_id);
            drop_mixer_if_gone(new_id);
        } else {
            close(new_id);
            close(listening_id);
        }
    }
    static void pool_connected(uint32_t id) {
        TargetReader<BasicTcpFramework> reader(state().gate);
        if (BasicTcpFramework* target = reader.get()) {
            add_mixer(id);
            target->on_connected(id);
            drop_mixer_if_gone(id);
        }
    }
    // A link closed by another thread around its accepted/connected callback may have lost
    // its buffer before it was added: drop it again so none is left behind.
    static void drop_mixer_if_gone(uint32_t id) {
        if (!ustd::net::asio::tcp::TcpPool::instance().contains(id)) remove_mixer(id);
    }
    static void pool_received(uint32_t id, const char* data, uint32_t count) {
        TargetReader<BasicTcpFramework> reader(state().gate);
        if (BasicTcpFramework* target = reader.get()) {
            target->on_recv(id, data, count);
        } else {
            close(id);
        }
    }
    static void pool_closed(uint32_t id) {
        {
            TargetReader<BasicTcpFramework> reader(state().gate);
            if (BasicTcpFramework* target = reader.get()) target->on_closed(id);
        }
        remove_mixer(id);
        ReceivePause::forget(id);
    }
};

// General transports: frames with mark 0xF0F0.
template <class Head, class Io, int N>
using TcpFramework = BasicTcpFramework<Head, Io, N, GeneralFramePolicy>;

// The block-serving upload transport: as TcpFramework, with its own static state.
template <class Head, class Io, int N>
using TcpFrameworkForUpload = BasicTcpFramework<Head, Io, N, UploadFramePolicy>;

}  // namespace cy::net
