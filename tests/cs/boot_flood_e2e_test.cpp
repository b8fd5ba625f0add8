// The real server program against hostile PCs of the café on its diskless UDP port, each time
// with one legitimate PC that must still be served:
// - forged driver requests (copies an earlier run left, then 8 registered addresses x 8 cards)
//   fill the local driver store; the legitimate PC's new card is copied all the same, the copy
//   it fetched a file of stays, and after a restart a full store still takes a new card;
// - forged driver requests under the legitimate PC's own address use up its share of held
//   copies, and another PC fetches every one of them; its real new card is copied all the same
//   and the copy it was answered with first stays;
// - 3,000 driver requests for unknown cards from one address and 200 idle tool links leave only
//   a few lines in the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bv/bv_server.h"
#include "peers/boot_loader_standin.h"
#include "peers/socket_io.h"
#include "support/eventually.h"
#include "support/loopback_link.h"

namespace {

namespace fs = std::filesystem;
using peers::BootAnswer;
using peers::BootLoaderStandin;
using peers::LeReader;

constexpr uint16_t kBootPort = 900;
constexpr uint16_t kToolPort = 915;
constexpr uint32_t kDriverRequest = 0x50001;
constexpr const char* kLegit = "127.0.0.100";
constexpr size_t kStoreCopies = 512;  // the copies the local driver store holds

std::string dotted(uint32_t last) { return "127.0.0." + std::to_string(last); }

// The package folder of a copy of card 0x1111:<device>, no subsystem, revision 0.
std::string tag_of(uint16_t device) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "1111%04X000000", device);
    return tag;
}

// A card of the index PnpFirst.xml: 0x1111:<device>, no subsystem, revision 0, package id.
std::string card_xml(uint16_t device, uint32_t id) {
    return "<VenDev><VenDevID>" + std::to_string(0x11110000u + device) +
           "</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0</RevisionID><NetworkCarName>card " +
           std::to_string(device) + "</NetworkCarName><ID>" + std::to_string(id) + "</ID></VenDev>";
}

// A package of PnpSecond.xml with one file in `folder`; a copy's also lists its combined
// registry file as the server writes it.
std::string package_xml(uint32_t id, const std::string& folder) {
    const std::string reg = folder == "drv" ? "" : "<RegFileName>" + folder + "\\total_" + folder + ".reg.reg</RegFileName>";
    return "<SecondIndex><ID>" + std::to_string(id) + "</ID><RegFileNameNod>" + reg +
           "</RegFileNameNod><DevInfor><ServerName>rt</ServerName><GroupName>NDIS</GroupName><SysFileName>"
           "<FileName>" + folder + "\\rt.sys</FileName></SysFileName></DevInfor></SecondIndex>";
}

class BootFloodE2E : public bv_server::ServerFixture {
protected:
    void SetUp() override {
        test_server_.options.ini = orvtest::ServerIni{.local_ip = "127.0.0.1", .main_ip = "127.0.0.1"};
        ServerFixture::SetUp();
    }

    // The first start makes the database; the PCs' rows go in while the server is down.
    void register_pcs(const std::vector<std::string>& addresses) {
        ASSERT_NO_FATAL_FAILURE(start("first"));
        ASSERT_NO_FATAL_FAILURE(stop());
        std::string sql;
        for (const std::string& a : addresses) {
            uint32_t ip = 0;
            for (size_t at = 0, part = 0; part < 4; ++part) {
                const size_t dot = a.find('.', at);
                ip = ip << 8 | static_cast<uint32_t>(std::stoul(a.substr(at, dot - at)));
                at = dot + 1;
            }
            char mac[16];
            std::snprintf(mac, sizeof mac, "0200%08X", ip);
            sql += "insert into cs_client_info(client_name, client_mac, client_ip, client_state, disk_id) values('pc" +
                   std::to_string(ip & 0xFF) + "', '" + mac + "', " + std::to_string(ip) + ", 0, 65538);\n";
        }
        ASSERT_EQ(sqlite(sql), "");
    }

    // Word 4 of the answer to a driver request for card 0x1111:<device> of a 6.1 64-bit PC (0: a
    // driver, 1: none); 0xFFFFFFFF when no answer came.
    uint32_t ask_driver(BootLoaderStandin& pc, uint16_t device) {
        if (!pc.send(kBootPort, kDriverRequest, BootLoaderStandin::pnp_device(0x1111, device, 0, 0, 6, 1, 64))) {
            return 0xFFFFFFFFu;
        }
        BootAnswer a;
        return pc.receive(a, 20000) ? a.words[4] : 0xFFFFFFFFu;
    }

    // The size the server answers for a file of the driver store; 0 when none.
    uint32_t file_size(BootLoaderStandin& pc, const std::string& name) {
        if (!pc.send(kBootPort, 0x50002, BootLoaderStandin::file_infor(name))) return 0;
        BootAnswer a;
        if (!pc.receive(a, 20000) || a.words[4] != 0) return 0;
        LeReader r(a.body);
        r.raw(64);
        return r.u32();
    }

    // The official store has a driver for cards 0x1111:0001 to 0x1111:0400 (one package).
    void official_store() {
        fs::create_directories(dir_.file("PNP/6.1_x64/drv"));
        std::string first = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PNPInfoFirst>";
        for (uint32_t device = 1; device <= 0x400; ++device) first += card_xml(device, 7);
        dir_.write("PNP/6.1_x64/PnpFirst.xml", first + "</PNPInfoFirst>");
        dir_.write("PNP/6.1_x64/PnpSecond.xml", "<PNPInfoSecond>" + package_xml(7, "drv") + "</PNPInfoSecond>");
        dir_.write("PNP/6.1_x64/drv/rt.sys", "driver");
    }

    size_t copies_on_disk() {
        size_t n = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir_.file("LPNP/6.1_x64"), error)) n += entry.is_directory();
        return n;
    }

    // True when the server's output holds `text` within a generous deadline.
    bool wait_output(const std::string& text) {
        return support::eventually([&] { return dir_.read(out_).find(text) != std::string::npos; },
                                   std::chrono::seconds(60), std::chrono::milliseconds(50));
    }
};

TEST_F(BootFloodE2E, forged_driver_requests_never_keep_a_real_card_out) {
    official_store();
    // Forged requests of an earlier run left copies of cards 0x100 and up two short of a full
    // store, none ever fetched.
    const size_t left = kStoreCopies - 2;
    std::string local_first = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PNPInfoFirst>";
    std::string local_second = "<PNPInfoSecond>";
    for (size_t i = 0; i < left; ++i) {
        const uint16_t device = static_cast<uint16_t>(0x100 + i);
        local_first += card_xml(device, static_cast<uint32_t>(10001 + i));
        local_second += package_xml(static_cast<uint32_t>(10001 + i), tag_of(device));
        fs::create_directories(dir_.file("LPNP/6.1_x64/" + tag_of(device)));
        dir_.write("LPNP/6.1_x64/" + tag_of(device) + "/rt.sys", "driver");
    }
    dir_.write("LPNP/6.1_x64/PnpFirst.xml", local_first + "</PNPInfoFirst>");
    dir_.write("LPNP/6.1_x64/PnpSecond.xml", local_second + "</PNPInfoSecond>");

    std::vector<std::string> pcs = {kLegit};
    for (uint32_t a = 2; a <= 9; ++a) pcs.push_back(dotted(a));
    ASSERT_NO_FATAL_FAILURE(register_pcs(pcs));
    ASSERT_NO_FATAL_FAILURE(start("second"));

    // The legitimate PC boots: its card is copied and it fetches the driver's file.
    BootLoaderStandin legit(kLegit);
    ASSERT_EQ(ask_driver(legit, 1), 0u) << dir_.read(out_);
    EXPECT_EQ(file_size(legit, "6.1_x64\\" + tag_of(1) + "\\rt.sys"), 6u) << dir_.read(out_);

    // 8 registered addresses (any PC can forge them) ask for 8 new cards each.
    int copied = 0, refused = 0, unanswered = 0;
    uint16_t device = 0x300;
    for (uint32_t a = 2; a <= 9; ++a) {
        BootLoaderStandin forged(dotted(a));
        ASSERT_TRUE(forged.ok());
        for (int card = 0; card < 8; ++card) {
            const uint32_t result = ask_driver(forged, device++);
            copied += result == 0;
            refused += result == 1;
            unanswered += result == 0xFFFFFFFFu;
        }
    }
    std::printf("forged driver requests on a store of %zu copies: %d copied, %d refused, %d unanswered; %zu "
                "copies on disk\n",
                left + 1, copied, refused, unanswered, copies_on_disk());
    EXPECT_EQ(unanswered, 0);

    // The legitimate PC's new card is copied; the copy it fetched a file of is still there.
    EXPECT_EQ(ask_driver(legit, 2), 0u) << dir_.read(out_);
    EXPECT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + tag_of(1))));
    EXPECT_EQ(file_size(legit, "6.1_x64\\" + tag_of(2) + "\\rt.sys"), 6u);
    const size_t before_restart = copies_on_disk();
    std::printf("after the legitimate PC's new card: %zu copies on disk\n", before_restart);
    EXPECT_LE(before_restart, kStoreCopies);
    ASSERT_NO_FATAL_FAILURE(stop());

    // The copies stay on disk over a restart: a full store still takes a new card.
    ASSERT_NO_FATAL_FAILURE(start("third"));
    BootLoaderStandin again(kLegit);
    EXPECT_EQ(ask_driver(again, 3), 0u) << dir_.read(out_);
    EXPECT_EQ(file_size(again, "6.1_x64\\" + tag_of(3) + "\\rt.sys"), 6u);
    std::printf("after a restart and another new card: %zu copies on disk\n", copies_on_disk());
    EXPECT_LE(copies_on_disk(), kStoreCopies);
    stop();
}

// Forged requests under the PC's own address use up its share of held copies: its real new card
// is still copied, and the copy of its first card stays.
TEST_F(BootFloodE2E, forged_driver_requests_under_a_pcs_own_address_never_keep_its_card_out) {
    official_store();
    ASSERT_NO_FATAL_FAILURE(register_pcs({kLegit}));
    ASSERT_NO_FATAL_FAILURE(start("own"));
    BootLoaderStandin legit(kLegit);
    ASSERT_EQ(ask_driver(legit, 1), 0u) << dir_.read(out_);
    EXPECT_EQ(file_size(legit, "6.1_x64\\" + tag_of(1) + "\\rt.sys"), 6u) << dir_.read(out_);

    // Another socket under the PC's address asks for a share's worth of new cards, and more.
    BootLoaderStandin forged(kLegit);
    ASSERT_TRUE(forged.ok());
    int copied = 0, refused = 0, unanswered = 0;
    for (uint16_t device = 0x300; device < 0x30C; ++device) {
        const uint32_t result = ask_driver(forged, device);
        copied += result == 0;
        refused += result == 1;
        unanswered += result == 0xFFFFFFFFu;
    }
    std::printf("forged driver requests under the PC's address: %d copied, %d refused, %d unanswered; %zu copies "
                "on disk\n",
                copied, refused, unanswered, copies_on_disk());
    EXPECT_EQ(unanswered, 0);

    // Its real new card, and its first card again.
    for (const uint16_t device : {2, 1}) {
        EXPECT_EQ(ask_driver(legit, device), 0u) << device << dir_.read(out_);
        EXPECT_EQ(file_size(legit, "6.1_x64\\" + tag_of(device) + "\\rt.sys"), 6u) << device << dir_.read(out_);
    }
    EXPECT_TRUE(fs::is_directory(dir_.file("LPNP/6.1_x64/" + tag_of(1))));
    EXPECT_LE(copies_on_disk(), kStoreCopies);
    stop();
}

// The copies forged requests made under a PC's address are all fetched, by another PC that does
// not even read the answers (the files' names follow from the cards' ids): the PC's real new card
// is still copied and served.
TEST_F(BootFloodE2E, forged_fetches_of_forged_copies_never_keep_a_pcs_card_out) {
    constexpr const char* kHostile = "127.0.0.2";
    official_store();
    ASSERT_NO_FATAL_FAILURE(register_pcs({kLegit, kHostile}));
    ASSERT_NO_FATAL_FAILURE(start("fetched"));

    // A share's worth of copies made under the PC's address.
    BootLoaderStandin forged(kLegit);
    ASSERT_TRUE(forged.ok());
    std::vector<std::string> names;
    for (uint16_t device = 0x300; device < 0x308; ++device) {
        ASSERT_EQ(ask_driver(forged, device), 0u) << device << dir_.read(out_);
        names.push_back("6.1_x64\\" + tag_of(device) + "\\total_" + tag_of(device) + ".reg.reg");
    }
    // Each one's registry file asked for once, blind.
    BootLoaderStandin hostile(kHostile);
    ASSERT_TRUE(hostile.ok());
    for (const std::string& name : names) {
        ASSERT_TRUE(hostile.send(kBootPort, 0x50002, BootLoaderStandin::file_infor(name)));
    }
    // The blind requests have been handled once the same names are answered to a reader (the
    // first request of a name loads it and marks its copy fetched; the later ones find it loaded).
    BootLoaderStandin reader(kHostile);
    int fetched = 0;
    for (const std::string& name : names) {
        if (!reader.send(kBootPort, 0x50002, BootLoaderStandin::file_infor(name))) continue;
        BootAnswer a;
        fetched += reader.receive(a, 20000) && a.words[4] == 0;
    }
    std::printf("copies made under the PC's address: %zu, fetched by another address: %d\n", names.size(), fetched);
    EXPECT_EQ(fetched, static_cast<int>(names.size())) << dir_.read(out_);

    // The PC's real new card.
    BootLoaderStandin legit(kLegit);
    EXPECT_EQ(ask_driver(legit, 1), 0u) << dir_.read(out_);
    EXPECT_EQ(file_size(legit, "6.1_x64\\" + tag_of(1) + "\\rt.sys"), 6u) << dir_.read(out_);
    EXPECT_LE(copies_on_disk(), kStoreCopies);
    stop();
}

TEST_F(BootFloodE2E, a_flood_of_requests_writes_few_lines) {
    ASSERT_NO_FATAL_FAILURE(register_pcs({"127.0.0.2", "127.0.0.21"}));
    ASSERT_NO_FATAL_FAILURE(start("second"));
    const size_t before = dir_.read(out_).size();

    // 3,000 driver requests for cards nobody has, from one address, as many at a time as wait
    // for one address at most (16; past them they are dropped).
    constexpr int kBatch = 16;
    BootLoaderStandin hostile("127.0.0.2");
    ASSERT_TRUE(hostile.ok());
    int answered = 0;
    for (int sent = 0; sent < 3000; sent += kBatch) {
        for (int i = 0; i < kBatch; ++i) {
            hostile.send(kBootPort, kDriverRequest,
                         BootLoaderStandin::pnp_device(0x2222, static_cast<uint16_t>(sent + i), 0, 0, 6, 1, 64));
        }
        BootAnswer a;
        for (int i = 0; i < kBatch && hostile.receive(a, 10000); ++i) ++answered;
    }
    // 200 tool links from the same address, each closed at once.
    int links = 0;
    for (int i = 0; i < 200; ++i) {
        const int fd = support::connect_from("127.0.0.2", kToolPort);
        if (fd < 0) continue;
        ++links;
        ::close(fd);
    }

    // The legitimate PC is served.
    BootLoaderStandin legit("127.0.0.21");
    EXPECT_EQ(ask_driver(legit, 1), 1u) << dir_.read(out_);
    // An undecodable datagram's Error line is written at once with every line before it.
    BootLoaderStandin other("127.0.0.3");
    ASSERT_TRUE(other.send_raw(kBootPort, std::string(10, '\x01')));
    ASSERT_TRUE(wait_output("read nm packet exception end")) << dir_.read(out_);

    const std::string out = dir_.read(out_);
    const size_t written = out.size() - before;
    std::printf("3000 driver requests (%d answered) and %d tool links wrote %zu bytes of log\n", answered, links,
                written);
    EXPECT_LT(written, 64u << 10) << out.substr(before, 4000);
    stop();
}

}  // namespace
