// One package downloaded twice in the same run over loopback through the download manager:
// from a stand-in block server alone, and from a peer that holds the finished version together
// with a peer that downloads it at the same time (the block source named then is dead). Prints
// MB/s of both.
//
//   bench_down_peers [folder] [package MiB]     (defaults: /dev/shm or /tmp, 128)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "down/fake_package_source.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/TaskManager.h"
#include "peers/block_server_standin.h"
#include "peers/downing_peer_standin.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "support/loopback_link.h"
#include "ustd/logger.h"
#include "ustd/net/asio/asio.h"

namespace {

namespace fs = std::filesystem;
// The package is cut into files of this size: main writes them while f * 16 is below the MiB asked
// for, so 128 gives f0.bin to f7.bin.
constexpr uint32_t kFileMiB = 16;

// A steady clock never steps back, so the difference of two readings is a true duration; a single
// reading means nothing by itself.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The address is a plain number with its first part in the high byte: 0x7F000002 is 127.0.0.2.
// bar_id takes the low byte, so the two peers in main get 1 and 2 and stay distinct.
pkt::lsssbs::P2pPeerNode node(uint32_t address, uint16_t port) {
    pkt::lsssbs::P2pPeerNode n;
    n.node_type = pkt::lsssbs::kNodeTestPassed;
    n.external_address = address;
    n.external_port = port;
    n.bar_id = address & 0xFF;
    return n;
}

// Downloads the package into D:\<folder> and returns MB/s; 0 when it failed.
double download(down_test::FakePackageSource& source, platform::DriveMap& drives, const std::string& folder,
                uint64_t bytes) {
    // Each call has a manager of its own, so the second run starts without the first one's tasks.
    down::TaskManager manager(&drives);
    // The sleep hook does nothing, so pauses taken through it add no time to the figure.
    manager.set_file_sleep([](uint32_t) {});
    manager.start();
    manager.attach_linker();
    // Both pointers, this one and the service's below, are set before the task starts and cleared
    // again before the manager goes out of scope.
    source.manager = &manager;
    cybs::lsssbs::LssservertcpmgrService::set(&source);
    // The callbacks hold these four by reference and run while this thread waits, so they are
    // touched only under the mutex.
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false, ok = false;
    down::DownOption option;
    option.pkg_id = source.pkg_id;
    option.version = source.version;
    option.pkg_path = "D:\\" + folder;
    // Answers true and leaves the values behind the pointers as they were.
    option.on_down_bengin_prepare_option_function = [](uint32_t*, uint32_t*, std::string*, std::string*,
                                                       uint32_t*) { return true; };
    // The result is stored under the same lock as the flag, so the waiter that sees ended also
    // sees the right ok.
    auto end = [&](bool finished) {
        std::lock_guard<std::mutex> guard(mutex);
        ended = true;
        ok = finished;
        done.notify_all();
    };
    option.on_down_finish_option_function = [&](uint32_t*, uint32_t*, uint32_t*) { end(true); };
    // A failure must end the wait too, or the bench would hang; ok then stays false and the result
    // is 0.
    option.on_down_failed_option_function = [&](uint32_t, uint32_t, std::string message, uint32_t) {
        std::fprintf(stderr, "download failed: %s\n", message.c_str());
        end(false);
    };
    const double t0 = now_seconds();
    manager.start_task(source.pkg_id, option);
    {
        std::unique_lock<std::mutex> guard(mutex);
        // The predicate covers a download that ends before the wait begins, as well as spurious
        // wake-ups.
        done.wait(guard, [&] { return ended; });
    }
    // Read before the teardown, so stopping the task and closing links are not counted.
    const double seconds = now_seconds() - t0;
    manager.stop_task(source.pkg_id);
    cybs::lsssbs::LssservertcpmgrService::set(nullptr);
    source.manager = nullptr;
    auto& linker = down::tcp::Linker::instance();
    // The linker is shared by both runs, so this one's links are given time to go before the next
    // starts. The count bounds the wait if a link stays open.
    for (int i = 0; i < 200000 && linker.context_count() != 0; ++i) std::this_thread::yield();
    linker.set_connected_callback({});
    linker.set_closed_callback({});
    // Decimal megabytes: 128 MiB is 134,217,728 bytes, so half a second gives 268.4 MB/s.
    return ok ? bytes / 1e6 / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    ustd::log::Logger::instance().set_mask(0);
    const std::string base = argc > 1 ? argv[1] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const uint32_t mib = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 128;
    // The process id keeps runs started side by side in separate folders, and the whole folder is
    // removed at the end.
    const std::string root = base + "/orv_peers_bench_" + std::to_string(::getpid());
    const std::string src = root + "/src";
    fs::create_directories(src);
    // A fixed seed gives the same package bytes in each run, so figures can be compared.
    std::mt19937_64 rng(13);
    pkt::pkgidx::PkgIdxHead index;
    for (uint32_t f = 0; f * kFileMiB < mib; ++f) {
        std::vector<uint64_t> words((size_t{kFileMiB} << 20) / 8);
        for (auto& w : words) w = rng();
        const std::string path = src + "/f" + std::to_string(f) + ".bin";
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(words.data(), 8, words.size(), out);
        std::fclose(out);
        // The file is closed first, so nothing of it is left in the stream's buffer when its entry
        // is made.
        pkt::pkgidx::append_file_entry(index, path, "\\f" + std::to_string(f) + ".bin");
    }
    down_test::FakePackageSource source;
    // The index must carry the id and version that download() later puts into its option, so both
    // are taken from the source before saving.
    index.package_id = source.pkg_id;
    index.version = source.version;
    pkt::pkgidx::save_pkg_idx(root + "/new.idx", index);
    {
        // The source hands out the index as file bytes, so the saved file is read back rather than
        // the structure used.
        std::ifstream in(root + "/new.idx", std::ios::binary);
        source.index_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Widened before the shift: 4096 MiB is 2^32 bytes and would become 0 in 32 bits.
    const uint64_t bytes = uint64_t{mib} << 20;

    ustd::net::asio::tcp_init();
    down::tcp::Linker::instance().set_local_address("127.0.0.1");
    platform::DriveMap drives(root, root + "/orvandel.ini");
    double alone = 0, peers_speed = 0;
    {
        peers::BlockServerStandin server{peers::LocalBlockSource(src, index)};
        peers::DowningPeerStandin downing{peers::LocalBlockSource(src, index)};
        source.port = server.start();
        alone = download(source, drives, "alone", bytes);

        peers::DowningPeerStandin::Behaviour holder;
        // The downing peer holds every block, so it can answer for the whole package.
        for (uint32_t b = 0; b < index.blocks.size(); ++b) holder.held.insert(b);
        const support::RefusingPort dead_source;  // every block from the peers
        source.port = dead_source.port();
        source.finish_peers = {node(0x7F000001, server.start())};
        source.downing_peers = {node(0x7F000002, downing.listen_peer(holder, "127.0.0.2"))};
        // A folder of its own, so the first run's files cannot spare this one work.
        peers_speed = download(source, drives, "peers", bytes);
        server.stop();
        downing.stop();
    }
    ustd::net::asio::tcp_release();
    // A failed first run leaves alone at 0; the ratio is then printed as 0 instead of dividing by
    // it.
    std::printf("download %u MiB: block server alone %8.1f MB/s   finished + downing peer %8.1f MB/s   ratio %.2f\n",
                mib, alone, peers_speed, alone > 0 ? peers_speed / alone : 0);
    fs::remove_all(root);
    return 0;
}
