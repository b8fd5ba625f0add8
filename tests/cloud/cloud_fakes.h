#pragma once
// Fakes for the data-server link's tests: a transport that records every packet as its encoded
// bytes, a store in memory and a console sink that records the broadcasts; a refused loopback
// port and a log capture for the outage lines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lsss_net/LsssStore.h"
#include "lumisk_core/log_capture.h"
#include "lsvs/LsvsAccountStore.h"
#include "lsvs/LsvsNode.h"
#include "lsvs/LsvsTransport.h"
#include "services/BvClientMgrService.h"
#include "support/eventually.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace cloudtest {

// "0000000e 3130" -> bytes; blanks are ignored.
inline std::vector<char> hex(const std::string& text) {
    std::vector<char> out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The program's and the network library's log for the life of the object; expect_one_warning
// checks that an outage was told once, naming `what`, and never as an Error.
class OutageLog {
public:
    OutageLog() { ustd::log::install_asio_log_hook(&ustd::net::asio::set_log_callback); }
    ~OutageLog() { ustd::net::asio::set_log_callback(nullptr); }
    void expect_one_warning(const std::string& what) const {
        ustd::log::flush();
        const std::string text = log_.text();
        EXPECT_EQ(lumisk_test::count_of(text, "[Warning]"), 1u) << text;
        EXPECT_NE(text.find(what), std::string::npos) << text;
        EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
    }

private:
    lumisk_test::LogCapture log_;
};

// The data server node at 127.0.0.1:port, as the speed test would choose it.
inline cybs::lsvs::LsvsNodeInfo loopback_node(uint16_t port) {
    cybs::lsvs::LsvsNodeInfo n;
    n.address = "127.0.0.1";
    n.port = port;
    return n;
}

inline uint32_t be32(const std::vector<char>& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// A cloud link's socket that records every packet sent as its encoded bytes.
template <class Head, class Io>
class FakeLinkTransport : public cybs::cloud::CloudTransport<Head> {
public:
    using Callbacks = typename cybs::cloud::CloudTransport<Head>::Callbacks;
    void set_callbacks(Callbacks c) override { callbacks = std::move(c); }
    bool connect(const std::string& host, uint16_t port, const std::string& bind) override {
        std::lock_guard<std::mutex> g(lock);
        connects.push_back(host + ":" + std::to_string(port) + " from " + bind);
        return connect_result;
    }
    uint32_t link_id() const override { return link; }
    bool connecting() const override { return pending; }
    void close() override {
        if (link == 0) return;
        link = 0;
        ++closes;
        if (callbacks.closed) callbacks.closed();
    }
    bool send(const Head& p) override {
        std::vector<char> bytes;
        if (!send_result || !Io::write(p, bytes)) return false;
        std::lock_guard<std::mutex> g(lock);
        sent.push_back(std::move(bytes));
        return true;
    }
    std::vector<uint32_t> sent_ids() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uint32_t> ids;
        for (const auto& b : sent) ids.push_back(be32(b, 8));
        return ids;
    }
    size_t connect_count() {
        std::lock_guard<std::mutex> g(lock);
        return connects.size();
    }
    // The link comes up as the network library would report it.
    void come_up(uint32_t id = 0x101) {
        link = id;
        if (callbacks.connected) callbacks.connected();
    }

    Callbacks callbacks;
    uint32_t link = 0;
    bool pending = false;         // a connection attempt under way
    bool connect_result = true;   // false: the socket could not be made
    bool send_result = true;      // false: packets are not sent (and not recorded)
    int closes = 0;
    std::mutex lock;
    std::vector<std::string> connects;   // guarded by lock
    std::vector<std::vector<char>> sent;  // guarded by lock
};

using FakeTransport = FakeLinkTransport<pkt::lsvsbsibs::PacketHead, pkt::lsvsbsibs::PacketIo>;

class FakeStore : public cybs::lsvs::LsvsAccountStore {
public:
    std::pair<std::string, std::string> get_account() override { return {name, password}; }
    bool set_account(const std::string& n, const std::string& p) override {
        name = n;
        password = p;
        ++account_writes;
        return true;
    }
    uint32_t get_bar_id() override { return base.bar_id; }
    void set_bar_base_info(const cy::dbdatacache::BarBaseInfo& info, uint32_t now) override {
        base = info;
        stamp = now;
    }
    std::pair<uint32_t, uint32_t> set_link_state(uint32_t s) override {
        state = s;
        return {state, 100};
    }
    std::pair<bool, bool> get_upload_switches() override { return {speed_switch, link_switch}; }

    std::string name = "bar001";
    std::string password = "70617373";
    int account_writes = 0;
    cy::dbdatacache::BarBaseInfo base;
    uint32_t stamp = 0;
    uint32_t state = 100;
    bool speed_switch = false;
    bool link_switch = false;
};

// The package source link's store in memory; the data-server state stays 101.
class FakeLsssStore : public cybs::lsssbs::LsssStore {
public:
    cy::dbdatacache::BarBaseInfo get_bar_base_info() override { return base; }
    cy::dbdatacache::BarParamInfo get_bar_param_info() override { return param; }
    std::pair<uint32_t, uint32_t> set_link_state(uint32_t s) override {
        state = s;
        return {101, state};
    }
    cy::dbdatacache::BarBaseInfo base;
    cy::dbdatacache::BarParamInfo param;
    uint32_t state = 100;
};

class FakeConsoles : public cybs::bv::BvClientMgrService {
public:
    // Each broadcast as text: "status <data> <source>", "login <code>" or "nat <result>".
    void send_packet_to_all(const pkt::bsbv::PacketHead& p) override {
        namespace b = pkt::bsbv;
        std::string line;
        if (auto* s = pkt::codec::packet_cast<b::Packet<b::IdcStatusInfoAck, b::kIdcStatusInfo | b::kAckBit>>(p)) {
            line = "status " + std::to_string(s->data_server_state) + " " + std::to_string(s->package_source_state);
        } else if (auto* l = pkt::codec::packet_cast<b::Packet<b::LoginIdcAck, b::kLoginIdc | b::kAckBit>>(p)) {
            line = "login " + std::to_string(l->code);
        } else if (auto* n = pkt::codec::packet_cast<
                       b::Packet<b::NotifyP2pNatTestAck, b::kNotifyP2pNatTest | b::kAckBit>>(p)) {
            line = "nat " + std::to_string(n->value);
        } else {
            line = "other " + std::to_string(p.cmd_id);
        }
        std::vector<char> bytes;
        pkt::bsbv::PacketIo::write(p, bytes);
        std::lock_guard<std::mutex> g(lock);
        sent.push_back(line);
        raw.push_back(std::move(bytes));
    }
    void notify_all_user_info(const cy::dbdatacache::BarBaseInfo& info) override { user_infos.push_back(info.bar_id); }
    void notify_all_menu_info() override { notices.push_back("menus"); }
    void notify_all_menu_assoc_pkg_info() override { notices.push_back("assoc"); }
    void notify_all_pkg_info() override { notices.push_back("packages"); }
    void notify_all_pkg_info_item(const cy::dbdatacache::PkgInfo& pkg) override {
        notices.push_back("package " + std::to_string(pkg.pkg_id));
    }
    std::mutex lock;
    std::vector<std::string> sent;        // guarded by lock
    std::vector<std::vector<char>> raw;   // the same packets encoded; guarded by lock
    std::vector<uint32_t> user_infos;
    std::vector<std::string> notices;     // the data-set pushes, in order
};

// Waits (in real time) until the condition holds, moving the driven clock by `step` ms each
// look so that the timers of a chain come due. False after ten seconds.
inline bool eventually(const std::function<bool()>& done, uint32_t step = 0) {
    return support::eventually(
        [&] {
            if (done()) return true;
            if (step != 0) ustd::Clock::advance(step);
            return false;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5));
}

}  // namespace cloudtest
