// Load program: 20 consoles logged in to the console service on loopback; one of them stops
// the updates of 1,000 packages one request at a time; measured is the time from the first
// request until every console has received all 1,000 package notices. Run in a Release build.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bv/BvClientMgr.h"
#include "config/Inicfghelper.h"
#include "dbcache/db_data_cache.h"
#include "peers/console_standin.h"
#include "sqlite/db_api.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

// Runs the service and all consoles in this one process. Returns 0 only when every console
// received all its notices, and 1 on a set-up failure or an incomplete run.
int main() {
    constexpr int kConsoles = 20;
    constexpr uint32_t kChanges = 1000;
    ustd::log::set_mask(0);
    std::string pattern = (std::filesystem::temp_directory_path() / "bv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::string dir = pattern;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read below.
    std::ofstream(dir + "/orvandel.ini") << "[Main]\r\nType=1\r\n";
    cybs::config::Inicfghelper::instance().init_ini_cfg_data(dir + "/orvandel.ini");
    if (!cybs::db::DbRegistry::instance().open(cybs::db::DbEntry{"bv_bench_db", dir + "/data.db"})) return 1;
    auto cache = std::make_unique<cy::dbdatacache::DbDataCache>("bv_bench_db", dir);
    cache->init();
    for (uint32_t i = 0; i < kChanges; ++i) {
        cy::dbdatacache::PkgInfo pkg;
        // Ids 20000 to 20999; the requests below name the same ids.
        pkg.pkg_id = 20000 + i;
        pkg.pkg_name = "pkg" + std::to_string(i);
        pkg.pkg_down_status = 1;
        cache->set_pkg_info(pkg);
    }
    if (!ustd::net::asio::tcp_init()) return 1;
    auto mgr = std::make_unique<cybs::bv::BvClientMgr>();
    mgr->set_data_cache(cache.get());
    // Port 0 lets the system pick a free port; the consoles ask listen_port() for it.
    if (!mgr->start("127.0.0.1", 0)) return 1;

    std::vector<std::unique_ptr<peers::ConsoleStandin>> consoles;
    for (int i = 0; i < kConsoles; ++i) {
        auto c = std::make_unique<peers::ConsoleStandin>();
        c->set_timeout_ms(60000);
        if (!c->connect(mgr->listen_port()) || c->login("") != 0) return 1;
        consoles.push_back(std::move(c));
    }
    std::atomic<int> complete{0};
    std::vector<std::thread> readers;
    const auto start = std::chrono::steady_clock::now();
    // Sized up front, and each reader writes only its own element, so no lock is needed; the
    // values are read after the joins.
    std::vector<double> done_ms(kConsoles, 0);
    // The readers start before the first request, so notices are taken while the requests are
    // still being sent.
    for (int i = 0; i < kConsoles; ++i) {
        readers.emplace_back([&, i] {
            std::vector<char> p;
            for (uint32_t n = 0; n < kChanges; ++n) {
                // A reader that gives up leaves its time at 0, which cannot raise the worst time;
                // the count of complete consoles shows it instead.
                if (!consoles[i]->wait_for(0x00000014, p)) return;
            }
            done_ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ++complete;
        });
    }
    for (uint32_t i = 0; i < kChanges; ++i) {
        // Console 0 sends from this thread while its own reader thread receives on the same link.
        consoles[0]->send_packet(0x0a, peers::ConsoleBody().u32(20000 + i).u32(0).u32(2).text(""));
    }
    for (auto& t : readers) t.join();
    double worst = 0;
    for (double v : done_ms) worst = v > worst ? v : worst;
    std::printf("%d consoles, %u changes: every console had every change after %.1f ms (%d complete)\n", kConsoles,
                kChanges, worst, complete.load());
    // The manager was given a plain pointer to the cache, so it has to go first.
    mgr.reset();
    cache.reset();
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing and hiding the result.
    std::filesystem::remove_all(dir, ec);
    return complete.load() == kConsoles ? 0 : 1;
}
