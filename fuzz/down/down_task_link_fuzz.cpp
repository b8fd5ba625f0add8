// Feeds a running download task what a block server might send on its link. A task on the
// secondary road gets a small package from a scripted main server and two block sources; the
// input is a script of answers for the first source's link: raw frames cut from the input, true
// blocks, blocks with one byte flipped, bind answers. Whatever comes, the task never writes a
// block that fails its checks, never crashes, and its files stay inside the package folder. A
// refused bind on the second source's link marks the end of the script: its close proves the
// task thread has handled everything before it.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "down/DownTask.h"
#include "down/down_packet_io.h"
#include "lsssbs/lsssbs_packet_io.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "platform/drive_map.h"
#include "services/BarserverclientService.h"

namespace {

constexpr uint32_t kPkg = 4242;
constexpr uint32_t kVer = 3;
constexpr uint16_t kPortA = 1001;
constexpr uint16_t kPortB = 1002;
constexpr uint32_t kIp = 0x7F000001;

struct World {
    std::string root;
    platform::DriveMap* drives = nullptr;
    std::string content;  // every file's bytes back to back
    pkt::pkgidx::PkgIdxHead index;
    std::vector<std::pair<uint64_t, uint32_t>> block_at;  // offset in content, length

    World() {
        char pattern[] = "/tmp/down_task_fuzz.XXXXXX";
        root = ::mkdtemp(pattern);
        static std::string remove_at_exit;
        remove_at_exit = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove_at_exit, ec);
        });
        drives = new platform::DriveMap(root, root + "/orvandel.ini");
        index.package_id = kPkg;
        index.version = kVer;
        index.index_crc = 0x5151;
        uint64_t base = 0;
        for (const uint32_t size : {70000u, 1000u}) {
            pkt::pkgidx::PkgIdxFileInfo e;
            e.kind = pkt::pkgidx::kPkgIdxFile;
            e.path = "\\f" + std::to_string(index.entries.size()) + ".bin";
            e.set_size(size);
            e.file_crc = 0x1000 + size;
            e.first_block = static_cast<uint32_t>(index.blocks.size());
            for (uint32_t i = 0; i < size; ++i) content.push_back(static_cast<char>((base + i) * 167 + (i >> 7)));
            for (uint32_t b = 0; b < pkt::pkgidx::calc_block_count(size); ++b) {
                const uint64_t at = base + pkt::pkgidx::calc_block_offset(b);
                const uint32_t length = pkt::pkgidx::calc_block_length(size, b);
                index.blocks.push_back(pkt::pkgidx::make_block_info(content.data() + at, length));
                block_at.emplace_back(at, length);
            }
            index.entries.push_back(e);
            base += size;
        }
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

// The first connection to each source completes (from the fuzz thread); the rest stay pending;
// what the task sends is dropped.
class Transport : public down::LinkTransport {
public:
    uint32_t create_link() override { return next_.fetch_add(1); }
    void bind_link(uint32_t, uint32_t) override {}
    bool connect(uint32_t link_id, uint32_t, uint16_t port, uint32_t) override {
        // Each source opens several links; the first of each is the one the input speaks on.
        std::lock_guard<std::mutex> guard(mutex_);
        uint32_t& first = port == kPortA ? a_ : b_;
        if (first == 0) first = link_id;
        return true;
    }
    bool send(uint32_t, const pkt::down::PacketHead&) override { return true; }
    void close(uint32_t link_id) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (link_id == b_) b_closed_ = true;
    }
    uint32_t link_a() {
        std::lock_guard<std::mutex> guard(mutex_);
        return a_;
    }
    uint32_t link_b() {
        std::lock_guard<std::mutex> guard(mutex_);
        return b_;
    }
    bool b_closed() {
        std::lock_guard<std::mutex> guard(mutex_);
        return b_closed_;
    }

private:
    std::atomic<uint32_t> next_{100};
    std::mutex mutex_;
    uint32_t a_ = 0, b_ = 0;  // guarded by mutex_
    bool b_closed_ = false;   // guarded by mutex_
};

class MainServer : public cybs::bs::BarserverclientService {
public:
    void notify_pkg_info2bs(const cy::dbdatacache::PkgInfo&) override {}
    void notify_pkg_info2bs(const cy::dbdatacache::TempPkgInfo&) override {}
    bool do_query_pkg_down_info(uint32_t, uint32_t, uint32_t) override {
        auto ack = std::make_shared<pkt::lsssbs::Packet<pkt::lsssbs::QueryPkgDownInfoAck,
                                                        pkt::lsssbs::kQueryPkgDownInfo | pkt::lsssbs::kAckBit>>();
        ack->index = world().index;
        for (const uint16_t port : {kPortA, kPortB}) {
            pkt::lsssbs::PkgDownNode node;
            node.address = kIp;
            node.port = port;
            ack->nodes.push_back(node);
        }
        task->post_sss_packet(ack);
        return true;
    }
    down::DownTask* task = nullptr;
};

template <class F>
bool wait_for(F done) {
    for (int i = 0; i < 2000000; ++i) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return false;
}

std::shared_ptr<pkt::down::PacketHead> block_answer(uint32_t block, int flip_at) {
    auto ack = std::make_shared<pkt::down::Packet<pkt::down::QueryBlockAck, pkt::down::kQueryBlock |
                                                                              pkt::down::kAckBit>>();
    const auto& [at, length] = world().block_at[block];
    ack->block_index = block;
    ack->data.assign(world().content.data() + at, world().content.data() + at + length);
    if (flip_at >= 0) ack->data[static_cast<size_t>(flip_at) % length] ^= 0x20;
    return ack;
}

std::shared_ptr<pkt::down::PacketHead> bind_answer(uint8_t result) {
    auto ack = std::make_shared<pkt::down::Packet<pkt::down::BindQueryLinkAck, pkt::down::kBindQueryLink |
                                                                                 pkt::down::kAckBit>>();
    ack->result = result;
    return ack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    World& w = world();
    std::error_code ec;
    std::filesystem::remove_all(w.root + "/drives", ec);
    Transport transport;
    MainServer main_server;
    cybs::bs::BarserverclientService::set(&main_server);
    down::DownOption option;
    option.from_main_server = true;
    option.pkg_id = kPkg;
    option.version = kVer;
    option.pkg_path = "D:\\pkg";
    option.on_down_bengin_prepare_option_function = [](uint32_t*, uint32_t*, std::string*, std::string*,
                                                       uint32_t*) { return true; };
    auto task = std::make_unique<down::DownTask>(&transport, w.drives);
    task->set_option(option);
    task->set_file_sleep([](uint32_t) {});
    main_server.task = task.get();
    if (!task->start() || !wait_for([&] { return transport.link_a() != 0 && transport.link_b() != 0; })) abort();
    const uint32_t a = transport.link_a(), b = transport.link_b();
    task->on_ssn_connected(a, kIp, kPortA);
    task->on_ssn_connected(b, kIp, kPortB);

    const char* p = reinterpret_cast<const char*>(data);
    size_t pos = 0;
    auto byte = [&]() -> uint8_t { return pos < size ? static_cast<uint8_t>(p[pos++]) : 0; };
    const auto blocks = static_cast<uint32_t>(w.block_at.size());
    while (pos < size) {
        const uint8_t op = byte();
        std::shared_ptr<pkt::down::PacketHead> packet;
        switch (op % 4) {
            case 0: {  // a raw frame of up to 1 KiB from the input
                const size_t wanted = (size_t{byte()} << 2) | (op >> 6);
                const size_t length = std::min<size_t>(size - pos, wanted);
                pkt::down::PacketIo::read(p + pos, static_cast<uint32_t>(length), packet);
                pos += length;
                break;
            }
            case 1:
                packet = block_answer(byte() % blocks, -1);
                break;
            case 2: {
                const uint32_t block = byte() % blocks;
                packet = block_answer(block, (byte() << 8) | byte());
                break;
            }
            default:
                packet = bind_answer(byte() & 1);
                break;
        }
        if (packet) task->post_ssn_packet(a, packet);
    }
    task->post_ssn_packet(b, bind_answer(1));
    // A task that failed or finished takes no more packets: nothing to wait for then.
    wait_for([&] {
        const uint32_t s = task->status();
        return transport.b_closed() || s == down::kTaskFailed || s == down::kTaskFinished;
    });
    // Every block the task kept is the true one.
    for (const auto& entry : w.index.entries) {
        std::string native;
        if (!w.drives->to_native("D:\\pkg" + entry.path, &native)) continue;
        if (!std::filesystem::exists(native, ec)) continue;
        std::ifstream in(native, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint64_t base = 0;
        for (const auto& e : w.index.entries) {
            if (&e == &entry) break;
            base += e.size();
        }
        if (got != w.content.substr(base, entry.size())) abort();
    }
    task.reset();
    cybs::bs::BarserverclientService::set(nullptr);
    return 0;
}
