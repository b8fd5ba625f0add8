// A download from 4 stand-in block servers on loopback (download task, block-source links,
// checks and batched writes, switch-in and index), beside its anchor in the same run: one
// socket on loopback carrying the same blocks as frames, read, written with pwrite and checked
// with CRC-32.
//
//   bench_down_sources [folder] [package MiB]     (defaults: /dev/shm or /tmp, 256)
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "base/crc32.h"
#include "down/DownTask.h"
#include "down/fake_package_source.h"
#include "down_net_tcp/Linker.h"
#include "down_net_tcp/LinkerTransport.h"
#include "peers/block_server_standin.h"
#include "peers/socket_io.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ustd/logger.h"
#include "ustd/net/asio/asio.h"

namespace {

namespace fs = std::filesystem;
// Both loops in main use this size and must agree on it: the first writes the files, the second
// indexes them. 256 MiB makes 16 files.
constexpr uint32_t kFileMiB = 16;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The anchor: the blocks as 12-byte-headed frames over one loopback socket, read whole,
// CRC-checked and written with pwrite.
double one_socket_mb_per_s(const peers::LocalBlockSource& source, uint32_t blocks,
                           const std::string& out_path) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The address was bound with port 0, so the system picks a free one; getsockname writes it
    // back into addr, where the sender reads it.
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    // All blocks are loaded before the clock starts, so reading the source files does not count
    // against the anchor.
    std::vector<std::vector<char>> data(blocks);
    for (uint32_t b = 0; b < blocks; ++b) source.read_block(b, data[b]);
    const double t0 = now_seconds();
    // The sender needs its own thread, since one thread doing both would block once the socket
    // buffers were full. It uses data and addr by reference, which the join below keeps valid.
    std::thread sender([&] {
        const int fd = peers::connect_loopback(ntohs(addr.sin_port), 10000);
        for (uint32_t b = 0; b < blocks; ++b) {
            // Only bytes 4 to 7 are used, for the block's length, and the rest stay zero. The
            // length is in the machine's own byte order, which is enough as both ends are this
            // process.
            char head[12] = {};
            const uint32_t n = static_cast<uint32_t>(data[b].size());
            std::memcpy(head + 4, &n, 4);
            peers::send_all(fd, head, 12);
            peers::send_all(fd, data[b].data(), n);
        }
        ::close(fd);
    });
    const int fd = ::accept(listener, nullptr, nullptr);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Reused for each frame, so a block may be at most 64 KiB long.
    std::vector<char> buffer(64 * 1024);
    uint64_t offset = 0, total = 0;
    uint32_t sink = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        char head[12];
        peers::recv_exact(fd, head, 12);
        uint32_t n = 0;
        std::memcpy(&n, head + 4, 4);
        peers::recv_exact(fd, buffer.data(), n);
        // The checksum is worked out for its cost and compared with nothing; adding it to sink
        // keeps the work from being dropped.
        sink += ustd::crc32(buffer.data(), static_cast<int>(n));
        ::pwrite(out, buffer.data(), n, static_cast<off_t>(offset));
        // Blocks lie back to back in the output file, each starting where the one before ended, so
        // a shorter block leaves no gap.
        offset += n;
        total += n;
    }
    ::fdatasync(out);
    // The clock stops after fdatasync, so bringing the data to storage is part of the time, while
    // the join and the closes are not.
    const double seconds = now_seconds() - t0;
    sender.join();
    ::close(out);
    ::close(fd);
    ::close(listener);
    // The result depends on sink, so the compiler cannot leave out the checksums.
    return sink == 1 ? 0 : total / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    ustd::log::Logger::instance().set_mask(0);
    const std::string base = argc > 1 ? argv[1] : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    const uint32_t mib = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 256;
    const std::string root = base + "/orv_sources_bench_" + std::to_string(::getpid());
    const std::string src = root + "/src";
    fs::create_directories(src);
    // A fixed seed repeats the same package bytes from run to run.
    std::mt19937_64 rng(11);
    for (uint32_t f = 0; f * kFileMiB < mib; ++f) {
        std::vector<uint64_t> words((size_t{kFileMiB} << 20) / 8);
        for (auto& w : words) w = rng();
        FILE* out = std::fopen((src + "/f" + std::to_string(f) + ".bin").c_str(), "wb");
        std::fwrite(words.data(), 8, words.size(), out);
        std::fclose(out);
    }
    pkt::pkgidx::PkgIdxHead index;
    // Entries are added in the order the files were written, and each indexed name must match its
    // file under src: \f0.bin stands for src/f0.bin.
    for (uint32_t f = 0; f * kFileMiB < mib; ++f) {
        pkt::pkgidx::append_file_entry(index, src + "/f" + std::to_string(f) + ".bin",
                                       "\\f" + std::to_string(f) + ".bin");
    }
    down_test::FakePackageSource source;
    // Set before saving, so that the index served and the option given to the task name the same
    // package and version.
    index.package_id = source.pkg_id;
    index.version = source.version;
    pkt::pkgidx::save_pkg_idx(root + "/new.idx", index);
    {
        // The source serves the index as the bytes of its file, hence the read back from disk.
        std::ifstream in(root + "/new.idx", std::ios::binary);
        source.index_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto blocks = static_cast<uint32_t>(index.blocks.size());
    const uint64_t bytes = uint64_t{mib} << 20;

    // The anchor runs to its end before the download begins, so the two do not compete for the
    // processor or the disk.
    const double anchor =
        one_socket_mb_per_s(peers::LocalBlockSource(src, index), blocks, root + "/anchor.bin");

    ustd::net::asio::tcp_init();
    double download = 0;
    {
        // Everything the download uses lives in this scope and is gone before tcp_release.
        peers::BlockServerStandin server{peers::LocalBlockSource(src, index)};
        source.port = server.start();
        for (int i = 0; i < 3; ++i) source.extra_ports.push_back(server.start());
        platform::DriveMap drives(root, root + "/orvandel.ini");
        // Declared before the task, which keeps a pointer to it; locals are destroyed in reverse
        // order, so the task goes first.
        down::tcp::LinkerTransport transport;
        down::DownTask task(&transport, &drives);
        auto& linker = down::tcp::Linker::instance();
        linker.set_local_address("127.0.0.1");
        // The linker is one object for the process and outlives the task captured here, so both
        // callbacks are emptied before the scope ends.
        linker.set_connected_callback([&task](uint32_t id, uint32_t ip, uint16_t port, uint32_t) {
            task.on_ssn_connected(id, ip, port);
        });
        linker.set_closed_callback([&task](uint32_t id, uint32_t ip, uint16_t port, uint32_t) {
            task.on_link_closed(id, ip, port);
        });
        // The acknowledge bit selects answers, not queries: those to the bind, to a block and to
        // an index block are posted to the task.
        linker.add_packet_handler(
            {pkt::down::kBindQueryLink | pkt::down::kAckBit, pkt::down::kQueryBlock | pkt::down::kAckBit,
             pkt::down::kQueryIndexBlock | pkt::down::kAckBit},
            [&task](uint32_t id, down::tcp::Linker::PacketPtr& packet) { task.post_ssn_packet(id, packet); });
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
        down::DownOption option;
        option.pkg_id = source.pkg_id;
        option.version = source.version;
        option.pkg_path = "D:\\pkg";
        option.on_down_bengin_prepare_option_function = [](uint32_t*, uint32_t*, std::string*, std::string*,
                                                           uint32_t*) { return true; };
        // Finish and failure both come here, so the wait below ends either way.
        auto end = [&] {
            std::lock_guard<std::mutex> guard(mutex);
            ended = true;
            done.notify_all();
        };
        option.on_down_finish_option_function = [&](uint32_t*, uint32_t*, uint32_t*) { end(); };
        option.on_down_failed_option_function = [&](uint32_t, uint32_t, std::string message, uint32_t) {
            std::fprintf(stderr, "download failed: %s\n", message.c_str());
            end();
        };
        task.set_option(option);
        task.set_file_sleep([](uint32_t) {});
        // The source needs the task and the service needs the source before start, as the task may
        // ask for its package at once.
        source.task = &task;
        cybs::lsssbs::LssservertcpmgrService::set(&source);
        // Setting up the links' callbacks and the servers is left out of the time; fetching the
        // index is in it.
        const double t0 = now_seconds();
        task.start();
        {
            std::unique_lock<std::mutex> guard(mutex);
            // Checks the flag first, so an end reported before this thread waits is not missed.
            done.wait(guard, [&] { return ended; });
        }
        // The time is read as soon as the wait returns, ahead of the teardown.
        download = bytes / 1e6 / (now_seconds() - t0);
        cybs::lsssbs::LssservertcpmgrService::set(nullptr);
        task.stop();
        // Emptied after the task has stopped and before the server does, so links closed by the
        // server's stop no longer call into the task.
        linker.set_connected_callback({});
        linker.set_closed_callback({});
        server.stop();
    }
    ustd::net::asio::tcp_release();
    std::printf(
        "download from 4 sources: %8.1f MB/s   anchor one socket (frames, pwrite, CRC): %8.1f MB/s   ratio "
        "%.2f\n",
        download, anchor, download / anchor);
    // The package, the anchor's output and the index all lie under root and go with it.
    fs::remove_all(root);
    return 0;
}
