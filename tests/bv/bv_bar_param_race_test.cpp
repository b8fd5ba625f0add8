// The bar parameters written by two threads at once: a console's change of the peer settings
// (the console service's task thread) and the cloud account stored by the data-server link
// (its own thread). Both work on the process's data cache.
#include <atomic>
#include <string>
#include <thread>

#include "bsbv/bsbv_packet_io.h"
#include "bv_fixture.h"
#include "lsvs/LsvsAccountStore.h"
#include "services/BsP2pSSNMgrService.h"

namespace bv_test {
namespace {

using peers::ConsoleBody;

constexpr uint32_t kSetBarParamInfo = pkt::bsbv::kSetBarParamInfo;
constexpr uint32_t kNotifyP2pNatTest = pkt::bsbv::kNotifyP2pNatTest;
constexpr uint32_t kNotifyP2pNatTestEx = pkt::bsbv::kNotifyP2pNatTestEx;
constexpr uint32_t kQuerySsnPortInfo = pkt::bsbv::kQuerySsnPortInfo;
constexpr uint32_t kAckBit = pkt::bsbv::kAckBit;

// A block server whose port always moves.
class PortStandin : public cybs::bs::BsP2pSSNMgrService {
public:
    void stop_upload_pkg(uint32_t, uint32_t) override {}
    bool change_ssn_port(uint16_t port) override {
        port_ = port;
        return true;
    }
    uint16_t get_ssn_port() const override { return port_; }

private:
    std::atomic<uint16_t> port_{0};
};

class BarParamRace : public BvFixture {
protected:
    void SetUp() override {
        BvFixture::SetUp();
        if (HasFatalFailure()) return;
        process_db_ = dir_.file("process.db");
        ASSERT_TRUE(cybs::db::DbRegistry::instance().open(
            cybs::db::DbEntry{cy::dbdatacache::DbDataCache::kDbName, process_db_}));
        ASSERT_TRUE(cy::dbdatacache::DbDataCache::instance().init());
        cybs::bs::BsP2pSSNMgrService::set(&ports_);
    }
    void TearDown() override {
        cybs::bs::BsP2pSSNMgrService::set(nullptr);
        BvFixture::TearDown();
    }

    // A bar parameter row of the process's database.
    std::string stored(const std::string& key) {
        const std::string saved = db_path_;
        db_path_ = process_db_;
        std::string value = sql("select value from bar_param_info where key = '" + key + "';");
        db_path_ = saved;
        return value;
    }

    std::string process_db_;
    PortStandin ports_;
};

// A console request that changes the peer settings of the bar parameters in round i.
struct PeerSwitch {
    const char* what;
    uint32_t cmd;
    ConsoleBody (*body)(uint32_t enable, uint32_t nat_type);
};

ConsoleBody switch_ex(uint32_t enable, uint32_t nat_type) {
    return ConsoleBody().u32(enable).u32(nat_type).u16(20000).text("");
}
ConsoleBody plain_switch(uint32_t enable, uint32_t nat_type) { return ConsoleBody().u32(enable).u32(nat_type); }
ConsoleBody all_settings(uint32_t enable, uint32_t nat_type) {
    ConsoleBody b;
    b.u32(4096).u32(1024).u32(0).u32(0).u32(enable).u32(nat_type).u32(0).u32(1).u32(3).u32(2);
    b.text("D:\\;").text("Secret1").text("").text("ignored").text("ignored");
    b.u32(0).text("").u32(0);
    return b;
}

// Every account the link stores stays while a console changes the peer settings round after
// round (by each request that does), and the last of both is what memory and the rows hold.
TEST_F(BarParamRace, account_and_peer_switch_never_undo_each_other) {
    constexpr uint32_t kRounds = 100;
    const PeerSwitch requests[] = {{"peer switch with port", kNotifyP2pNatTestEx, &switch_ex},
                                   {"peer switch", kNotifyP2pNatTest, &plain_switch},
                                   {"all settings", kSetBarParamInfo, &all_settings}};
    for (const PeerSwitch& request : requests) {
        SCOPED_TRACE(request.what);
        auto c = console();
        std::atomic<bool> console_done{false};
        std::string lost;
        uint32_t accounts = 0;
        std::thread link([&] {
            cybs::lsvs::CacheAccountStore store;
            std::string last = store.get_account().first;
            while (!console_done.load() && lost.empty()) {
                const std::string now = store.get_account().first;
                if (now != last) lost = "account " + last + " became " + now;
                last = std::string(request.what) + std::to_string(++accounts);
                if (!store.set_account(last, "pw" + std::to_string(accounts))) lost = "account " + last + " not stored";
            }
        });
        for (uint32_t i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(c->send_packet(request.cmd, request.body(i % 2, i % 3 + 1)));
            // Requests of one console run in order: the answer to this query comes after the change.
            ASSERT_TRUE(c->send_packet(kQuerySsnPortInfo));
            std::vector<char> answer;
            ASSERT_TRUE(c->wait_for(kQuerySsnPortInfo | kAckBit, answer));
        }
        console_done = true;
        link.join();
        EXPECT_EQ(lost, "") << "the console's change wrote back an older account";

        const cy::dbdatacache::BarParamInfo now = cy::dbdatacache::DbDataCache::instance().get_bar_param_info();
        const std::string last_account = std::string(request.what) + std::to_string(accounts);
        EXPECT_EQ(now.user_name, last_account);
        EXPECT_EQ(now.p2p_enable, (kRounds - 1) % 2);
        EXPECT_EQ(now.p2p_nat_type, (kRounds - 1) % 3 + 1);
        EXPECT_EQ(stored("user_name"), last_account + "\n");
        EXPECT_EQ(stored("p2p_enable"), std::to_string((kRounds - 1) % 2) + "\n");
        EXPECT_EQ(stored("p2p_nat_type"), std::to_string((kRounds - 1) % 3 + 1) + "\n");
    }
}

}  // namespace
}  // namespace bv_test
