// Two real servers in one network namespace: a main server on 127.0.0.1 and a secondary on
// 127.0.0.2 whose main-server client mirrors the main server's client table. A console on the
// main server adds, moves and deletes PCs, then makes 40 quick changes; the secondary's
// cs_client_info ends equal to the main server's, also after PCs change while the main server or
// the secondary is down and each is started again. With the main server stopped the secondary
// stands in for it, and its DHCP server answers each card as the main server's table says: a moved
// PC at its new address only, a deleted PC's card as a new card, never as the PC it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "bs/two_servers.h"
#include "bsbv/bsbv_packet_io.h"
#include "orvandel/server_net.h"
#include "peers/console_standin.h"
#include "peers/dhcp_standin.h"
#include "support/eventually.h"

namespace {

namespace bsbv = pkt::bsbv;

constexpr uint32_t kNet = 0x0A3C0000;  // 10.60.0.0: addresses of the client table only
constexpr uint32_t kFreeSlot = kNet + 50;
constexpr uint32_t kClientList = bsbv::kQueryClientInfor | bsbv::kAckBit;
const char* const kDhcpListen = "127.0.0.9";  // the secondary's DHCP broadcast target

std::string card_of(uint32_t n) {
    char text[13];
    std::snprintf(text, sizeof text, "0A60%08X", n);
    return text;
}

// The operator's columns of the table (what a console sets), in address order.
const char* const kTable =
    "select client_ip, client_name, client_mac, client_mask, client_gate_way, client_dns1, client_dns2, "
    "client_write_mem, client_write_speed, client_resolution, client_rate_color, client_more_write, "
    "client_state, client_group_name, disk_id, disk_id1, disk_id2, disk_id3, client_cache_mb, "
    "client_hot_backup, ds_server_ip, gs_server_ip from cs_client_info order by client_ip;";
// Cards held by more than one row.
const char* const kSharedCards =
    "select client_mac from cs_client_info where client_mac not in ('', '000000000000') group by client_mac "
    "having count(*) > 1;";

struct Pc {
    std::string card;  // empty: a free slot
    std::string name;
};

// One client element as the console sends it: one game disk, group "hall".
void put_pc(peers::ConsoleBody& b, uint32_t ip, const Pc& pc) {
    b.u32(0).u32(0x7F000001).u32(0).u32(0x7F000001).text(pc.name).u32(ip).text(pc.card);
    b.u32(0xFFFFFF00).u32(0).u32(32).u32(1024).u32(0).u32(0);
    b.u32(1).u32(0x00010002);
    b.u32(0).u32(256).u32(0).u32(0).u32(0).text("hall").u32(0);
    b.u32(0).u32(0).u32(0).u32(0);
}

class SecondaryClientTableE2E : public bs_test::TwoServers {
protected:
    void SetUp() override {
        configure("127.0.0.1", "127.0.0.2");
        if (HasFatalFailure()) return;
        // The secondary's DHCP server (it runs while it stands in) on free ports, answering on loopback.
        dhcp_port_ = orvtest::free_loopback_port();
        dhcp_client_port_ = orvtest::free_loopback_port();
        ASSERT_TRUE(dhcp_port_ != 0 && dhcp_client_port_ != 0);
        secondary_.dir.write("ControlServer.ini",
                             "[Ports]\nDhcpPort=" + std::to_string(dhcp_port_) + "\nDhcpClientPort=" +
                                 std::to_string(dhcp_client_port_) + "\nDhcpBroadcast=" + kDhcpListen + "\n");
    }

    // The main server's console adds, moves (old address, new address), renames and deletes,
    // keeping the model of what the table must hold.
    void add(uint32_t ip, const Pc& pc) {
        peers::ConsoleBody b;
        b.u32(1);
        put_pc(b, ip, pc);
        ASSERT_TRUE(console_.send_packet(bsbv::kAddClientInfor, b));
        model_[ip] = pc;
    }
    void modify(uint32_t old_ip, uint32_t ip, const Pc& pc) {
        peers::ConsoleBody b;
        b.u32(1).u32(old_ip);
        put_pc(b, ip, pc);
        ASSERT_TRUE(console_.send_packet(bsbv::kModifyClientInfor, b));
        model_.erase(old_ip);
        model_[ip] = pc;
    }
    void remove(uint32_t ip) {
        ASSERT_TRUE(console_.send_packet(bsbv::kDeleteClientInfors, peers::ConsoleBody().u32(1).u32(ip)));
        model_.erase(ip);
    }

    // The addresses and names the model holds, as the main server's table lists them.
    std::string model_rows() const {
        std::string rows;
        for (const auto& [ip, pc] : model_) rows += std::to_string(ip) + "|" + pc.name + "\n";
        return rows;
    }
    // The main server's table has taken every change the console sent.
    void expect_main_done() {
        const char* sql = "select client_ip, client_name from cs_client_info order by client_ip;";
        ASSERT_TRUE(support::eventually([&] { return main_.sqlite(sql) == model_rows(); },
                                        std::chrono::seconds(30), std::chrono::milliseconds(200)))
            << main_.sqlite(sql) << "\nexpected:\n"
            << model_rows() << main_.log();
    }
    // The secondary's table is the main server's, and no card is held twice.
    void expect_same_table(const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(same_within(kTable)) << "main:\n"
                                         << main_.sqlite(kTable) << "\nsecondary:\n"
                                         << secondary_.sqlite(kTable) << secondary_.log();
        EXPECT_EQ(secondary_.sqlite(kSharedCards), "");
    }
    void console_login() {
        console_.disconnect();
        ASSERT_TRUE(console_.connect(main_.config.console_port));
        ASSERT_EQ(console_.login(""), 0u) << main_.log();
    }

    uint16_t dhcp_port_ = 0;
    uint16_t dhcp_client_port_ = 0;
    peers::ConsoleStandin console_;
    std::map<uint32_t, Pc> model_;
};

// Deletions, moves and quick changes on the main server; then each server stopped and started
// again with the table changed meanwhile; then the secondary standing in answers DHCP as the
// main server's table says.
TEST_F(SecondaryClientTableE2E, secondary_table_is_the_main_servers_whole) {
    start_linked("127.0.0.2", console_);
    if (HasFatalFailure()) return;
    for (uint32_t n = 20; n <= 31; ++n) add(kNet + n, Pc{card_of(n), "pc-" + std::to_string(n)});
    add(kFreeSlot, Pc{"", "free-50"});
    add(kNet + 40, Pc{card_of(40), "pc-40"});
    ASSERT_NO_FATAL_FAILURE(expect_main_done());
    expect_same_table("added");

    // A move and a deletion, then 40 quick changes in ten rounds: a PC added, moved, renamed,
    // then deleted (or, every other round, an earlier PC deleted instead).
    modify(kNet + 40, kNet + 41, Pc{card_of(40), "pc-40"});
    remove(kNet + 22);
    for (uint32_t g = 0; g < 10; ++g) {
        const Pc added{card_of(100 + g), "q" + std::to_string(g)};
        add(kNet + 100 + g, added);
        modify(kNet + 100 + g, kNet + 150 + g, added);
        modify(kNet + 150 + g, kNet + 150 + g, Pc{added.card, "r" + std::to_string(g)});
        remove(g % 2 == 0 ? kNet + 150 + g : kNet + 25 + g / 2);
    }
    ASSERT_NO_FATAL_FAILURE(expect_main_done());
    expect_same_table("after the changes");
    for (uint32_t gone : {kNet + 40, kNet + 22, kNet + 100, kNet + 150}) {
        EXPECT_EQ(secondary_.sqlite(
                      "select count(*) from cs_client_info where client_ip = " + std::to_string(gone) + ";"),
                  "0\n")
            << gone;
    }

    // The main server killed; while it is down a PC goes and another is renamed in its table.
    main_.process.kill();
    ASSERT_EQ(main_.sqlite("delete from cs_client_info where client_ip = " + std::to_string(kNet + 23) +
                           "; update cs_client_info set client_name = 'pc-30b' where client_ip = " +
                           std::to_string(kNet + 30) + ";"),
              "");
    model_.erase(kNet + 23);
    model_[kNet + 30].name = "pc-30b";
    main_.process.set_own_network(false);
    main_.process.set_append_output(true);
    main_.start();
    if (HasFatalFailure()) return;
    expect_same_table("the main server started again");

    // The secondary stopped; meanwhile the console deletes a PC on the main server.
    secondary_.stop_cleanly();
    ASSERT_NO_FATAL_FAILURE(console_login());
    remove(kNet + 24);
    ASSERT_NO_FATAL_FAILURE(expect_main_done());
    secondary_.process.set_append_output(true);
    secondary_.start_beside(main_);
    if (HasFatalFailure()) return;
    expect_same_table("the secondary started again");

    // The main server stopped: the secondary stands in, and its DHCP server answers.
    console_.disconnect();
    const size_t before = secondary_.log().size();
    main_.stop_cleanly();
    ASSERT_TRUE(support::eventually(
        [&] { return secondary_.log().find("change to temp main server.", before) != std::string::npos; },
        std::chrono::seconds(120), std::chrono::milliseconds(500)))
        << secondary_.log();
    peers::DhcpStandin pc(kDhcpListen, dhcp_client_port_);
    ASSERT_TRUE(pc.ok());
    const auto offer = [&](uint32_t n) {
        // The DHCP server starts with the switch; a first DISCOVER may come before it listens.
        peers::DhcpStandin::Offer got;
        support::eventually(
            [&] { return (got = pc.discover(card_of(n), "127.0.0.2", dhcp_port_, 1000)).address != 0; },
            std::chrono::seconds(10));
        return got;
    };
    // The moved PC, at its new address only; PCs of the quick changes as they ended.
    const struct {
        uint32_t card;
        uint32_t address;
    } registered[] = {
        {40, kNet + 41}, {101, kNet + 151}, {109, kNet + 159}, {20, kNet + 20}, {30, kNet + 30}};
    for (const auto& r : registered) {
        const peers::DhcpStandin::Offer got = offer(r.card);
        EXPECT_EQ(got.address, r.address) << card_of(r.card) << secondary_.log();
        EXPECT_EQ(got.boot_file, "cy0.com") << card_of(r.card);
    }
    // A deleted PC's card is a new card: lent the free slot, or not answered once it is lent.
    for (uint32_t n : {22u, 23u, 24u, 25u, 100u}) {
        const peers::DhcpStandin::Offer got = pc.discover(card_of(n), "127.0.0.2", dhcp_port_, 1000);
        if (got.address == 0) continue;
        EXPECT_EQ(got.address, kFreeSlot) << card_of(n);
        EXPECT_EQ(got.boot_file, "cy2.com") << card_of(n);
    }
}

}  // namespace
