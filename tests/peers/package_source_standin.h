#pragma once
// A stand-in for the cloud's package source server on loopback: a TCP listener that answers
// Login with a scripted code, KeepAlive with KeepAliveAck (unless told to stay silent),
// QueryExternalAddr with a scripted address, TestP2pNodeInfo by really connecting back to the
// named block port (loopback addresses only) and answering 0 when that worked, and
// ReportP2pNodeInfo with its answer; for the one package it is given to serve it answers the
// index of the index file, the index file's blocks and the download list (one block server on
// loopback); queries for other packages stay unanswered. It records the requests, the node reports and the package
// status lists. It can also answer the lists of peers that hold the finished version and of peers
// that download it, per log-in (the first link to log in gets the first lists, and so on), so
// servers that share one stand-in cloud are named each other. Written from the package source
// protocol; one live object per process.
// Not on support::FramedStandin, which holds one link read on the caller's thread: the servers
// of a test log in to it at once and keep their links, and it answers each from the network
// library's workers as requests arrive, connecting back to a named block port meanwhile.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lsssbs/lsssbs_packet_io.h"
#include "net/tcp_framework.h"

namespace peers {

class PackageSourceStandin : public cy::net::TcpFramework<pkt::lsssbs::PacketHead, pkt::lsssbs::PacketIo, 5> {
public:
    PackageSourceStandin() = default;
    ~PackageSourceStandin() override;
    // Listens on 127.0.0.1 at `port` (0: a free one); the port, 0 on failure.
    uint16_t start(uint16_t port = 0);
    void stop();

    void set_login_code(uint32_t code) { login_code_ = code; }
    void set_external_address(const std::string& address);
    // A silent stand-in answers no keep-alive.
    void set_silent(bool silent) { silent_ = silent; }
    // The package served: its index file's bytes and the loopback port of its block server.
    // Before the link asks for it.
    void serve_package(uint32_t pkg_id, uint32_t version, std::string index_bytes, uint16_t block_port);
    // The peer lists answered to the link that logged in `login`-th (from 0) for the served
    // package; links without lists get empty ones.
    void set_peer_lists(size_t login, std::vector<pkt::lsssbs::P2pPeerNode> finished,
                        std::vector<pkt::lsssbs::P2pPeerNode> downing);
    // Peer list queries are held unanswered until links of `logins` different log-ins have
    // asked; then all are answered at once (servers that download together link at one moment).
    void hold_peer_lists_until(size_t logins);
    // How many finished and downing list queries arrived.
    uint32_t finish_queries() const { return finish_queries_; }
    uint32_t downing_queries() const { return downing_queries_; }

    // Command ids received so far, in order; the log-ins as "name/password".
    std::vector<uint32_t> received();
    std::vector<std::string> logins();
    // The node reports as their encoded bytes; the status items as (package, status, version).
    std::vector<std::vector<char>> node_reports();
    std::vector<std::vector<pkt::lsssbs::PkgStatItem>> status_lists();
    // Block ports that the node test reached (connect back succeeded).
    std::vector<uint16_t> reached_ports();
    uint32_t accepted() const { return accepted_; }
    uint32_t links();

protected:
    void on_accepted(uint32_t listening_id, uint32_t new_id) override;
    void on_closed(uint32_t id) override;
    void on_packet(uint32_t id, PacketPtr& packet) override;

private:
    bool test_node(const std::string& address, uint16_t port);
    void answer_package_query(uint32_t id, const PacketPtr& packet);
    void answer_peer_query(uint32_t id, const PacketPtr& packet);
    void answer_peer_query_locked(uint32_t id, const PacketPtr& packet);

    uint32_t listen_id_ = 0;
    std::atomic<uint32_t> login_code_{0};
    std::atomic<bool> silent_{false};
    std::atomic<uint32_t> accepted_{0};
    std::atomic<uint32_t> finish_queries_{0};
    std::atomic<uint32_t> downing_queries_{0};
    std::mutex lock_;
    std::string external_ = "127.0.0.1";                                  // guarded by lock_
    std::vector<uint32_t> received_;                                      // guarded by lock_
    std::vector<std::string> logins_;                                     // guarded by lock_
    std::vector<std::vector<char>> node_reports_;                         // guarded by lock_
    std::vector<std::vector<pkt::lsssbs::PkgStatItem>> status_lists_;     // guarded by lock_
    std::vector<uint16_t> reached_;                                       // guarded by lock_
    std::vector<uint32_t> links_;                                         // guarded by lock_
    uint32_t pkg_id_ = 0;                                                 // guarded by lock_
    uint32_t version_ = 0;                                                // guarded by lock_
    std::string index_bytes_;                                             // guarded by lock_
    uint16_t block_port_ = 0;                                             // guarded by lock_
    std::vector<uint32_t> login_links_;                                   // in log-in order; guarded by lock_
    struct PeerLists {
        std::vector<pkt::lsssbs::P2pPeerNode> finished, downing;
    };
    std::vector<PeerLists> peer_lists_;                                   // by log-in; guarded by lock_
    size_t hold_until_ = 0;                                               // guarded by lock_
    std::set<size_t> held_logins_;                                        // guarded by lock_
    std::vector<std::pair<uint32_t, PacketPtr>> held_queries_;            // guarded by lock_
};

}  // namespace peers
