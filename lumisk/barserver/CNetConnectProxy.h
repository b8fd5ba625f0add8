#pragma once
// The transport end of the console's one link to the bar server: the TCP framework bound to the
// console family, holding the one outgoing link and handing connected, closed and packet
// events to three callbacks. A frame that breaks the stream (over the body limit, bad
// checksum) closes the link; a frame whose body does not decode is logged and dropped, and the
// link stays.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/tcp_framework.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"
#include "ustd/net/asio/tcp/tcp_pool.h"

namespace cy::tcphelper {

// Decodes like Io; a packet whose head reads but whose body does not becomes a bare head with
// the command id kUndecoded and the real id in a spare head word (word3, or word1 in the
// 16-byte big-endian head), so the link is not closed for it.
template <class Head, class Io>
struct LenientIo {
    static constexpr uint32_t kUndecoded = 0xFFFFFFFF;
    static uint32_t& real_id(Head& head) {
        if constexpr (requires { head.word3; }) {
            return head.word3;
        } else {
            return head.word1;
        }
    }
    static bool write(const Head& packet, std::vector<char>& out) noexcept { return Io::write(packet, out); }
    static bool read(const char* data, uint32_t length, std::shared_ptr<Head>& out) noexcept {
        if (Io::read(data, length, out)) return true;
        Head head;
        if (data == nullptr || !Io::read_head(data, length, head)) return false;
        auto bare = std::make_shared<Head>();
        bare->cmd_id = kUndecoded;
        real_id(*bare) = head.cmd_id;
        bare->total_length = length;
        out = std::move(bare);
        return true;
    }
};

template <class Head, class Io, int N>
class CNetConnectProxy : public cy::net::TcpFramework<Head, LenientIo<Head, Io>, N> {
public:
    using Base = cy::net::TcpFramework<Head, LenientIo<Head, Io>, N>;
    using PacketPtr = std::shared_ptr<Head>;
    // The largest frame body accepted from the server (whole package lists travel in one).
    static constexpr uint32_t kMaxBody = 0x2000000;

    // The one proxy, created on first call. Any thread.
    static CNetConnectProxy& instance() {
        static CNetConnectProxy* const proxy = new CNetConnectProxy();  // never destroyed: callbacks may run at exit
        return *proxy;
    }

    CNetConnectProxy() : Base(kMaxBody) {}
    ~CNetConnectProxy() override { this->detach(); }

    // Replaces the three callbacks (closed and connected are told the link's id); waits for
    // callbacks in flight on other threads, so that the object they call may be destroyed once
    // this returns (with nullptr). Any thread but a callback's.
    void set_callbacks(std::function<void(const PacketPtr&)> packet, std::function<void(uint32_t)> closed,
                       std::function<void(uint32_t)> connected) {
        std::unique_lock<std::mutex> guard(gate_lock_);
        gate_idle_.wait(guard, [this] { return in_flight_ == 0; });
        on_packet_ = std::move(packet);
        on_closed_ = std::move(closed);
        on_connected_ = std::move(connected);
    }

    // Starts connecting; true when the result arrives (or has arrived) as a callback: connected,
    // or closed for a failed connect. False when no link could be made at all (nothing follows).
    // Any thread.
    bool connect(uint16_t local_port, const std::string& host, uint16_t port, uint32_t& link_id,
                 const std::string& bind_address) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            host_ = host;
            port_ = port;
        }
        // The pool's own line for a failed connect is Debug: the retries are reported here, the
        // first failure as a Warning.
        ustd::net::asio::TcpCallbacks callbacks = Base::callbacks();
        callbacks.connect_failure_level = ustd::net::asio::kLogDebug;
        callbacks.connect_failed = &note_connect_error;
        connect_error().store(0);
        const uint32_t id = ustd::net::asio::tcp_create(bind_address, local_port, callbacks);
        if (id == 0) {
            // Retried like a failed connect (an address to bind that this machine lacks for now).
            const int error = errno;
            USTD_LOG(failures_reported_.exchange(true) ? ustd::log::kDebug : ustd::log::kWarning,
                     "no link to %s:%u could be started from local address %s:%u: %s", host.c_str(),
                     static_cast<unsigned>(port), bind_address.c_str(), static_cast<unsigned>(local_port),
                     error != 0 ? std::strerror(error) : "no reason given");
            return false;
        }
        connected_.store(false);
        link_id_.store(id);
        link_id = id;
        USTD_LOG(ustd::log::kTrace, "linker=0x%08x, connect %s:%u...", id, host.c_str(), static_cast<unsigned>(port));
        if (!ustd::net::asio::tcp_connect(id, host, port)) {
            // A connect that fails at once (no route) has been closed by the pool, and on_closed
            // has reported it with its reason; one never tried (a host that does not resolve) is
            // closed here, reported the same way. Either way the failure has had its callback.
            if (link_id_.load() == id) Base::close(id);
        }
        return true;
    }

    // Closes the link; on_closed runs before this returns. Any thread.
    void close() {
        const uint32_t id = link_id_.exchange(0);
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]|%s", id, "close");
        if (id != 0) Base::close(id);
    }

    uint32_t link_id() const { return link_id_.load(); }
    bool has_link() const { return link_id_.load() != 0; }

    // Any thread.
    [[nodiscard]] bool send(const Head& packet) { return send_on_link(packet) != 0; }
    // As send; the id of the link the packet left on, 0 when it did not leave. Any thread.
    [[nodiscard]] uint32_t send_on_link(const Head& packet) {
        const uint32_t id = link_id_.load();
        return id != 0 && Base::send_packet(id, packet) ? id : 0;
    }

    // As send, on `link` only: false when that link is no longer the proxy's. Any thread.
    [[nodiscard]] bool send_on(uint32_t link, const Head& packet) {
        return link != 0 && link_id_.load() == link && Base::send_packet(link, packet);
    }

    void on_connected(uint32_t id) override {
        std::string host;
        uint16_t port = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            host = host_;
            port = port_;
        }
        if (id == 0) {
            log_connect_failed();
            return;
        }
        connected_.store(true);
        failures_reported_.store(false);
        USTD_LOG(ustd::log::kInfo, "[ID=0x%08x]| connect %s:%d success.", id, host.c_str(), static_cast<int>(port));
        run_callback([this, id] {
            if (on_connected_) on_connected_(id);
        });
    }

    void on_closed(uint32_t id) override {
        uint32_t expected = id;
        // The current link closing before it was ever connected: the connect failed (a close
        // asked for by close() has already cleared the id). Such a close comes with every retry
        // while the server is down: the failure's own line reports it, the close is Debug.
        const bool failed_connect = link_id_.compare_exchange_strong(expected, 0) && !connected_.load();
        USTD_LOG(failed_connect ? ustd::log::kDebug : ustd::log::kInfo, "[TCP连接断开 ID=0x%08x]|", id);
        if (failed_connect) log_connect_failed();
        run_callback([this, id] {
            if (on_closed_) on_closed_(id);
        });
    }

    void on_packet(uint32_t id, PacketPtr& packet) override {
        if (packet->cmd_id == LenientIo<Head, Io>::kUndecoded) {
            USTD_LOG(ustd::log::kError, "[ID=0x%08x]|packet 0x%08x of %u bytes does not decode, dropped", id,
                     LenientIo<Head, Io>::real_id(*packet), packet->total_length);
            return;
        }
        USTD_LOG(ustd::log::kDebug, "[ID=0x%08x]|(packet.type=0x%08x, size=%u)", id, packet->cmd_id,
                 packet->total_length);
        run_callback([&] {
            if (on_packet_) on_packet_(packet);
        });
    }

private:
    // The system's error of the last failed connect (0: none known), kept from the pool's
    // connect_failed callback for the line that reports the failure. The proxy has one link at
    // a time, so one value per instantiation serves; a static function, as the pool may call it
    // on any worker.
    static std::atomic<int>& connect_error() {
        static std::atomic<int> error{0};
        return error;
    }
    static void note_connect_error(uint32_t, int error) { connect_error().store(error); }

    // The connection retries every few seconds while the server is down: the first failure is a
    // Warning that says why (refused, timed out, no route), the retries that fail the same way
    // are Debug until a connect succeeds again.
    void log_connect_failed() {
        std::string host;
        uint16_t port = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            host = host_;
            port = port_;
        }
        const bool repeat = failures_reported_.exchange(true);
        const int error = connect_error().load();
        USTD_LOG(repeat ? ustd::log::kDebug : ustd::log::kWarning, "connect %s:%u failed: %s", host.c_str(),
                 static_cast<unsigned>(port), error != 0 ? std::strerror(error) : "no reason given");
    }

    // Counts a callback in flight for set_callbacks. A close inside a callback reports its
    // on_closed on the same thread, nested: the count allows that.
    template <class F>
    void run_callback(F call) {
        {
            std::lock_guard<std::mutex> guard(gate_lock_);
            ++in_flight_;
        }
        call();
        std::lock_guard<std::mutex> guard(gate_lock_);
        if (--in_flight_ == 0) gate_idle_.notify_all();
    }

    std::mutex lock_;
    std::string host_;  // guarded by lock_
    uint16_t port_ = 0;  // guarded by lock_
    std::atomic<uint32_t> link_id_{0};
    std::atomic<bool> failures_reported_{false};
    std::atomic<bool> connected_{false};  // the current link has been connected
    std::mutex gate_lock_;
    std::condition_variable gate_idle_;
    int in_flight_ = 0;  // guarded by gate_lock_
    // Written by set_callbacks with no callback in flight; read by callbacks.
    std::function<void(const PacketPtr&)> on_packet_;
    std::function<void(uint32_t)> on_closed_;
    std::function<void(uint32_t)> on_connected_;
};

}  // namespace cy::tcphelper
