// The block server's bind path for a peer session (checks, link table, upload cache look-up of a
// package already open, answer to a hook): one bind and the session's end, with 127 of 128 places
// held by two addresses, beside the anchor of a bare map's insert and erase of the same task under
// a mutex (what a table of bound links costs at least).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "anchor_table.h"
#include "down_test_kit.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"
#include "ustd/logger.h"

namespace {

using cy::dbdatacache::LsvsParamInfo;
using cy::dbdatacache::PkgInfo;

void BM_bind_session_and_end(benchmark::State& state) {
    ustd::log::Logger::instance().set_outputs(0);
    down_test::TempDir tmp;
    const std::string native = tmp.path() + "/drives/D/games/p21";
    down_test::write_file(native + "/f0.bin", down_test::random_bytes(21, 40000));
    auto index = down_test::build_index(native);
    index.package_id = 21;
    index.version = 4;
    if (!pkt::pkgidx::save_pkg_idx(native + "/cyqndspkg.idx", index)) state.SkipWithError("no index");
    PkgInfo record;
    record.pkg_id = 21;
    record.pkg_local_version = 4;
    record.pkg_down_path = "D:\\games\\p21";
    const auto find = [record](uint32_t id, PkgInfo& out) {
        out = record;
        return id == 21;
    };
    platform::DriveMap drives{tmp.path(), tmp.path() + "/orvandel.ini"};
    CPkgDownCacheMgr cache(&drives);
    CPkgDownCacheMgr::Hooks cache_hooks;
    cache_hooks.pkg_info = find;
    cache_hooks.upload_params = [] { return LsvsParamInfo{}; };
    cache_hooks.has_sync_link = [] { return false; };
    cache.set_hooks(cache_hooks);
    cybs::bs::BsP2pSSNMgr server(&cache);
    cybs::bs::BsP2pSSNMgr::Hooks hooks;
    hooks.pkg_info = find;
    hooks.upload_params = [] { return LsvsParamInfo{}; };
    size_t bound = 0;
    hooks.udp_send = [&bound](uint32_t, const pkt::down::PacketHead&) { return ++bound != 0; };
    server.set_hooks(hooks);
    auto bind = std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>();
    bind->pkg_id = 21;
    bind->version = 4;
    bind->link_kind = 2;
    for (uint32_t s = 1; s <= 127; ++s) server.on_packet_task({1, s, bind, s % 2 == 0 ? "10.0.0.2" : "10.0.0.3"});
    if (server.get_udp_task_count() != 127) state.SkipWithError("table not filled");
    for (auto _ : state) {
        server.on_packet_task({1, 1000, bind, "10.0.0.4"});
        server.remove_udp_task(1000);
    }
    benchmark::DoNotOptimize(bound);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bind_session_and_end);

// The anchor: the bound task into a map of 127 and out again under a mutex.
void BM_anchor_map_insert_and_erase(benchmark::State& state) {
    bench_anchor::map_insert_and_erase<cybs::bs::pkgssntask>(state, 127);
}
BENCHMARK(BM_anchor_map_insert_and_erase);

}  // namespace
