#pragma once
// A stand-in for the cloud's data server on loopback: a UDP probe responder that answers
// UdpPacketTest with a scripted load, and a TCP listener that answers Login with a scripted
// code, UserInfo with an account record, LsssNodeInfo with a package source node and KeepAlive
// with KeepAliveAck, the menu and speed-set index queries and fetches from two fixture data sets and the
// package catalogue a test sets, recording every request's command id in arrival order. Written from the data
// server protocol; one live object per process.
// Not on support::FramedStandin, which holds one link read on the caller's thread: it takes every
// link a server opens to it (a new one after each drop) and answers each from the network
// library's workers as requests arrive; the test reads only what it recorded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lsvsbsibs/lsvsbsibs_packet_io.h"
#include "net/tcp_framework.h"
#include "peers/loopback_udp_standin.h"

namespace peers {

// Binds 127.0.0.1 at the data server's TCP port (one node, one port) when started.
class DataServerProbe : public LoopbackUdpStandin<pkt::lsvsbsibs::PacketHead, pkt::lsvsbsibs::PacketIo, 5> {
public:
    explicit DataServerProbe(uint32_t load) : load_(load) {}
    ~DataServerProbe() override;
    uint32_t probes() const { return probes_; }

protected:
    void on_closed(uint32_t) override {}
    void on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) override;

private:
    uint32_t load_;
    std::atomic<uint32_t> probes_{0};
};

class DataServerStandin
    : public cy::net::TcpFramework<pkt::lsvsbsibs::PacketHead, pkt::lsvsbsibs::PacketIo, 5> {
public:
    DataServerStandin() = default;
    ~DataServerStandin() override;
    // Listens on 127.0.0.1 at `port` (0: a free one); the port, 0 on failure.
    uint16_t start(uint16_t port = 0);
    void stop();

    void set_login_code(uint32_t code) { login_code_ = code; }
    void set_bar_id(uint32_t bar_id) { bar_id_ = bar_id; }
    void set_package_source(const std::string& ip, uint16_t port);
    // The stamps of the two fixture data sets it serves: the menus (one menu, id 3, "games") and
    // the speed sets (group 2 with the pair (100, 200)). Other index queries get no answer.
    void set_data_stamps(uint32_t menus, uint32_t speeds) {
        menu_stamp_ = menus;
        speed_stamp_ = speeds;
    }
    // A package catalogue under this stamp (0: index queries of packages get no answer): its
    // detail index lists each package's (id, version, time) and a PkgInfo fetch gets the
    // records asked for, as the data server keeps them.
    void set_packages(uint32_t stamp, std::vector<pkt::lsvsbsibs::LsvsPkgRecord> packages);
    // Answers the upload parameter queries with this stamp (0: no answer) and the link-report
    // switch (the answer's second flag).
    void set_upload_params(uint32_t stamp, bool link_report) {
        upload_stamp_ = stamp;
        link_report_ = link_report;
    }
    // The link reports (P2pUploadDowningInfo) received so far.
    std::vector<pkt::lsvsbsibs::P2pUploadDowningInfo> link_reports();
    // Command ids received so far, in order, and the user names of the log-ins.
    std::vector<uint32_t> received();
    // The bodies (the bytes after the 16-byte head, encoded again) of the packets received so far
    // with this command id, in order.
    std::vector<std::vector<char>> bodies(uint32_t cmd_id);
    std::vector<std::string> login_names();
    uint32_t accepted() const { return accepted_; }
    // Closes every accepted link.
    void drop_links();

protected:
    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;

private:
    uint32_t listen_id_ = 0;
    std::atomic<uint32_t> login_code_{0};
    std::atomic<uint32_t> bar_id_{4242};
    std::atomic<uint32_t> accepted_{0};
    std::atomic<uint32_t> menu_stamp_{0};
    std::atomic<uint32_t> speed_stamp_{0};
    std::atomic<uint32_t> upload_stamp_{0};
    std::atomic<bool> link_report_{false};
    std::mutex lock_;
    std::string source_ip_ = "127.0.0.1";   // guarded by lock_
    uint16_t source_port_ = 9100;           // guarded by lock_
    std::vector<uint32_t> received_;        // guarded by lock_
    std::vector<std::pair<uint32_t, std::vector<char>>> bodies_;  // guarded by lock_
    std::vector<pkt::lsvsbsibs::P2pUploadDowningInfo> link_reports_;  // guarded by lock_
    std::vector<std::string> login_names_;  // guarded by lock_
    uint32_t pkg_stamp_ = 0;                // guarded by lock_
    std::vector<pkt::lsvsbsibs::LsvsPkgRecord> packages_;  // guarded by lock_
    std::vector<uint32_t> links_;           // guarded by lock_
};

// The data server and its probe on one loopback port, TCP and UDP, as a node of the cloud has
// them: the TCP port is the system's choice, and another one is taken when another program holds
// its UDP twin (in a network tests share). The port; 0 when none was found.
inline uint16_t start_with_probe(DataServerStandin& server, DataServerProbe& probe) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const uint16_t port = server.start();
        if (port == 0) return 0;
        if (probe.start(port) == port) return port;
        server.stop();
    }
    return 0;
}

}  // namespace peers
