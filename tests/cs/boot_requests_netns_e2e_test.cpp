// The real server program in a server namespace, a stand-in registration screen in a client
// namespace joined by a veth pair: the answers that go out by broadcast (a registration and the
// pages of free addresses) reach the screen's port, and their bytes are checked whole. The free
// slots are 25 (26 before one is taken), so the pages run 10, 10 and 5. Skipped, with a
// message, where namespaces cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commudp/commudp_packet_io.h"
#include "netns_pair.h"
#include "netns_server.h"
#include "peers/boot_loader_standin.h"

namespace {

using diskmgr_test::run_command;
using peers::BootAnswer;
using peers::BootLoaderStandin;
using peers::LeBytes;
namespace commudp = pkt::commudp;

constexpr uint32_t kNet = 0x0A500000;  // 10.80.0.0/24
constexpr uint32_t kServer = kNet + 1;
const std::string kScreenMac("\x02\x4f\x52\x56\x00\x77", 6);
const std::string kNewMac("\x02\x4f\x52\x56\x00\x13", 6);
const std::string kOtherMac("\x02\x4f\x52\x56\x00\x14", 6);

uint32_t ip(uint32_t host) { return kNet + host; }

class BootRequestsNetnsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = ns_.make_pair("br", "10.80.0.1/24", "02:4f:52:56:00:77");
        if (!why.empty()) GTEST_SKIP() << why;
        bool ok = false;
        run_command("ip -n " + ns_.client + " addr add 10.80.0.21/24 dev " + ns_.client_if, &ok);
        ASSERT_TRUE(ok);
        server_.options.ini =
            orvtest::ServerIni{.enable_server = 0, .local_ip = "10.80.0.1", .main_ip = "10.80.0.1"};
        ASSERT_TRUE(server_.prepare());
    }

    // The screen's socket lives in the client namespace, on every address, so broadcasts reach it.
    std::unique_ptr<BootLoaderStandin> screen() {
        std::unique_ptr<BootLoaderStandin> s;
        netns_test::NetnsPair::run_in(ns_.client, [&] { s = std::make_unique<BootLoaderStandin>("0.0.0.0"); });
        return s;
    }
    BootAnswer ask(BootLoaderStandin& s, uint32_t cmd, const std::string& body) {
        EXPECT_TRUE(s.send(900, cmd, body, 0x31, 0x35, "10.80.0.1"));
        BootAnswer a;
        EXPECT_TRUE(s.receive(a)) << std::hex << cmd << "\n" << server_.log();
        return a;
    }

    netns_test::NetnsPair ns_;
    netns_test::NetnsServer server_{ns_.server};
    orvtest::TempDir& dir_ = server_.dir;
};

// A whole answer: the head (word0 and word5 echoed, length, result) and the body.
std::string datagram(uint32_t cmd, uint32_t result, const std::string& body) {
    return LeBytes().u32(0x31).u32(cmd).u32(static_cast<uint32_t>(24 + body.size())).u32(0).u32(result).u32(0x35)
        .raw(body).bytes();
}
// A page: the asker's MAC, total, page, selected, then the listed slots with their names.
std::string page(uint32_t total, uint32_t number, uint32_t selected, const std::vector<uint32_t>& hosts,
                 const std::string& mac = kScreenMac) {
    LeBytes b;
    b.raw(mac).u32(total).u32(number).u32(ip(selected)).u32(static_cast<uint32_t>(hosts.size()));
    for (uint32_t h : hosts) b.u32(ip(h)).fixed((h == 18 + 100 ? "pc" : "free") + std::to_string(h), 64);
    return datagram(0x8000000A, 0, b.bytes());
}
std::vector<uint32_t> hosts(uint32_t first, uint32_t last) {
    std::vector<uint32_t> out;
    for (uint32_t h = first; h <= last; ++h) out.push_back(h);
    return out;
}
std::vector<uint32_t> without(std::vector<uint32_t> v, uint32_t h) {
    std::erase(v, h);
    return v;
}

TEST_F(BootRequestsNetnsE2E, registration_and_pages_of_free_slots_by_broadcast) {
    // Free slots .100 to .126 but .118, which a PC holds; .50 is held too.
    std::string sql = "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values "
                      "('pc50', '024F52560050', " + std::to_string(ip(50)) + ", 0, 0), "
                      "('pc118', '024F52560118', " + std::to_string(ip(118)) + ", 0, 0)";
    for (uint32_t h = 100; h <= 126; ++h) {
        if (h == 118) continue;
        sql += ", ('free" + std::to_string(h) + "', '000000000000', " + std::to_string(ip(h)) + ", 0, 0)";
    }
    ASSERT_NO_FATAL_FAILURE(server_.start_with_rows(sql + ";"));
    std::unique_ptr<BootLoaderStandin> s = screen();
    ASSERT_TRUE(s && s->ok());

    // Taking .113: answered 0 with an empty text, then the page of the next free slot, .114,
    // which is now the 14th of 25: page 2 with slots 11 to 20.
    BootAnswer a = ask(*s, commudp::kClientRegAddr, BootLoaderStandin::reg_addr(kNewMac, ip(113)));
    EXPECT_EQ(a.datagram, datagram(0x80000009, 0, LeBytes().raw(kNewMac).u32(0).bytes()));
    ASSERT_TRUE(s->receive(a));
    const std::vector<uint32_t> second_page = without(without(hosts(110, 121), 113), 118);
    EXPECT_EQ(a.datagram, page(25, 2, 114, second_page, kNewMac));
    // Kind 0 asks for the same page again.
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(0, kScreenMac, 0, 0));
    EXPECT_EQ(a.datagram, page(25, 2, 114, second_page));

    // Kind 1, the first page; kind 2, the last: slots 21 to 25.
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(1, kScreenMac, 0, 0));
    EXPECT_EQ(a.datagram, page(25, 1, 100, hosts(100, 109)));
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(2, kScreenMac, 0, 0));
    EXPECT_EQ(a.datagram, page(25, 3, 122, hosts(122, 126)));
    // Kind 4 after the 10th slot: page 2, the 11th selected.
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(4, kScreenMac, 0, ip(109)));
    EXPECT_EQ(a.datagram, page(25, 2, 110, second_page));
    // Kind 4 after the 25th: its record and the nine below it, free or held (.118), the lowest selected.
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(4, kScreenMac, 0, ip(126)));
    EXPECT_EQ(a.datagram, page(25, 3, 117, hosts(117, 126)));
    // Kinds 3 and 5 before the 21st slot: the ten before it, the first or the last selected.
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(3, kScreenMac, ip(122), 0));
    EXPECT_EQ(a.datagram, page(25, 2, 110, second_page));
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(5, kScreenMac, ip(122), 0));
    EXPECT_EQ(a.datagram, page(25, 2, 121, second_page));

    // An address another PC holds: answered 1 with the text, no page, and nothing changes.
    const std::string taken = "IP(10.80.0.50)，已经被分配，请检查！";
    a = ask(*s, commudp::kClientRegAddr, BootLoaderStandin::reg_addr(kOtherMac, ip(50)));
    EXPECT_EQ(a.datagram,
              datagram(0x80000009, 1, LeBytes().raw(kOtherMac).u32(static_cast<uint32_t>(taken.size())).raw(taken).bytes()));
    a = ask(*s, commudp::kClientAskConfigInfor, BootLoaderStandin::ask_config(1, kScreenMac, 0, 0));
    EXPECT_EQ(a.words[1], commudp::kClientAskConfigInfor | commudp::kAckBit)
        << "a page followed the refused registration";

    ASSERT_NO_FATAL_FAILURE(server_.stop());
    EXPECT_EQ(server_.sqlite("select client_ip - " + std::to_string(kNet) + ", client_mac from cs_client_info where client_mac "
                     "in ('024F52560013', '024F52560014') order by client_ip;"),
              "113|024F52560013");
    EXPECT_EQ(server_.sqlite("select client_mac from cs_client_info where client_ip = " + std::to_string(ip(50)) + ";"),
              "024F52560050");
}

}  // namespace
