// Load program: 1,000 stand-in agents log in to the client agent service on loopback and then
// ask, round after round, for a list index, the menu list or a keep-alive. Prints the requests
// per second and the median and 99th-percentile answer times. Usage:
//   bc_agents_bench [agents=1000] [client threads=8] [seconds=10]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bc/ClientMgr.h"
#include "cs/client/client_manager.h"
#include "dbcache/db_data_cache.h"
#include "peers/agent_standin.h"
#include "sqlite/db_api.h"
#include "ustd/net/asio/asio.h"

namespace {

class MemoryStore : public cs::ClientStore {
public:
    bool load_all(std::vector<cs::ClientInfo>&) override { return true; }
    bool insert(const cs::ClientInfo&) override { return true; }
    bool update(const cs::ClientInfo&) override { return true; }
    bool remove(uint32_t) override { return true; }
};

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    const int agents = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }

    char pattern[] = "/tmp/bc-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    if (!ustd::net::asio::tcp_init() || !ustd::net::asio::udp_init()) return 1;
    cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{"bc_bench_db", dir + "/data.db"});
    auto cache = std::make_unique<cy::dbdatacache::DbDataCache>("bc_bench_db", dir);
    std::vector<cy::dbdatacache::MenuInfo> menus(20);
    for (uint32_t i = 0; i < menus.size(); ++i) {
        menus[i].menu_id = i + 1;
        menus[i].menu_name = "menu " + std::to_string(i);
    }
    cache->set_menu_info(menus);
    ClientManager registry;
    registry.set_store(std::make_shared<MemoryStore>());
    registry.init();

    auto mgr = std::make_unique<cybs::client::ClientMgr>();
    platform::DriveMap drives(dir, dir + "/orvandel.ini");
    mgr->set_context(cybs::client::AgentContext{cache.get(), &registry, &drives});
    mgr->set_listen_address("127.0.0.1");
    cybs::config::XmlConfig config;
    if (!mgr->start(config)) return 1;
    const uint16_t port = mgr->tcp_port();

    std::vector<std::unique_ptr<peers::AgentStandin>> pool(static_cast<size_t>(agents));
    for (auto& a : pool) {
        a = std::make_unique<peers::AgentStandin>();
        std::vector<char> ack;
        if (!a->connect(port) ||
            !a->send_bytes(peers::AgentStandin::frame(peers::AgentStandin::login_packet(0, "bench", "t2", "t3"))) ||
            !a->read_packet(ack)) {
            std::fprintf(stderr, "log-in failed\n");
            return 1;
        }
    }
    std::printf("agents logged in: %zu\n", mgr->get_bc_count());

    const uint32_t requests[] = {0x05, 0x06, 0x02, 0x09};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> latencies_us;
    std::atomic<uint64_t> failures{0};
    std::vector<std::thread> workers;
    const auto begin = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<double> mine;
            size_t round = 0;
            while (!stop.load()) {
                for (size_t i = static_cast<size_t>(t); i < pool.size() && !stop.load(); i += static_cast<size_t>(threads)) {
                    const uint32_t cmd = requests[(round + i) % 4];
                    const auto start = Clock::now();
                    std::vector<char> answer;
                    if (!pool[i]->send_bytes(peers::AgentStandin::frame(peers::AgentStandin::empty_request(cmd))) ||
                        !pool[i]->read_packet(answer)) {
                        ++failures;
                        continue;
                    }
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                }
                ++round;
            }
            std::lock_guard<std::mutex> guard(lock);
            latencies_us.insert(latencies_us.end(), mine.begin(), mine.end());
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& w : workers) w.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::sort(latencies_us.begin(), latencies_us.end());
    const auto pct = [&](double p) {
        return latencies_us.empty() ? 0.0 : latencies_us[static_cast<size_t>(p * (latencies_us.size() - 1))];
    };
    std::printf("agents=%d client_threads=%d seconds=%.1f requests=%zu failures=%llu\n", agents, threads, elapsed,
                latencies_us.size(), static_cast<unsigned long long>(failures.load()));
    std::printf("requests/s=%.0f p50=%.0f us p99=%.0f us max=%.0f us\n", latencies_us.size() / elapsed, pct(0.50),
                pct(0.99), latencies_us.empty() ? 0.0 : latencies_us.back());

    pool.clear();
    mgr.reset();
    ustd::net::asio::tcp_release();
    ustd::net::asio::udp_release();
    cache.reset();
    cybs::db::DbRegistry::instance().clear();
    std::filesystem::remove_all(dir);
    return 0;
}
