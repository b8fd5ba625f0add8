// Feeds what a peer might send on a link of the block server: the input is cut into pkt::down
// frames that go, in order, through the block server's job handler for one accepted link (binds
// and block requests alike), after an optional true bind of the package. A real package on a
// temporary drive backs the reads; whatever comes, nothing crashes, and the link is bound to at
// most that one package.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "down/down_packet_io.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "ssn/BsP2pSSNMgr.h"
#include "ssn/CPkgDownCacheMgr.h"

namespace {

// A World made once holds a temporary drive, one package with a single 70000-byte file, and a
// block server with its cache, both of which look packages up through the same function. Each
// input gets its own link id, is bound by the harness if its first byte says so, and is then cut
// into frames handed straight to on_packet_task. At the end the link's task is checked against
// kPkg and the link is closed.
constexpr uint32_t kPkg = 777;
constexpr uint32_t kVer = 4;

struct World {
    std::string root;
    platform::DriveMap* drives = nullptr;
    CPkgDownCacheMgr* cache = nullptr;
    cybs::bs::BsP2pSSNMgr* server = nullptr;
    cy::dbdatacache::PkgInfo info;

    World() {
        char pattern[] = "/tmp/block_server_fuzz.XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        root = ::mkdtemp(pattern);
        static std::string remove_at_exit;
        // The World is never deleted, so an exit handler removes the folder. The handler cannot
        // capture, hence the static string, which is constructed before the handler is registered
        // and so is still alive when it runs.
        remove_at_exit = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove_at_exit, ec);
        });
        drives = new platform::DriveMap(root, root + "/orvandel.ini");
        std::string folder;
        drives->to_native("D:\\pkg", &folder);
        std::filesystem::create_directories(folder);
        pkt::pkgidx::PkgIdxHead index;
        index.package_id = kPkg;
        index.version = kVer;
        std::string content(70000, '\0');
        // The shift keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is 256 *
        // 31 + 1 = 7937, which truncates to 1.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 8));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its index entry is made.
        std::ofstream(folder + "/a.bin", std::ios::binary)
            .write(content.data(), static_cast<long>(content.size()));
        pkt::pkgidx::append_file_entry(index, folder + "/a.bin", "\\a.bin");
        pkt::pkgidx::save_pkg_idx(folder + "/cyqndspkg.idx", index);
        info.pkg_id = kPkg;
        info.pkg_local_version = kVer;
        info.pkg_down_path = "D:\\pkg";
        auto lookup = [this](uint32_t id, cy::dbdatacache::PkgInfo& out) {
            if (id != kPkg) return false;
            out = info;
            return true;
        };
        cache = new CPkgDownCacheMgr(drives);
        CPkgDownCacheMgr::Hooks cache_hooks;
        cache_hooks.pkg_info = lookup;
        cache_hooks.upload_params = [] { return cy::dbdatacache::LsvsParamInfo{}; };
        cache->set_hooks(cache_hooks);
        server = new cybs::bs::BsP2pSSNMgr(cache);
        cybs::bs::BsP2pSSNMgr::Hooks hooks;
        hooks.pkg_info = lookup;
        hooks.upload_params = [] { return cy::dbdatacache::LsvsParamInfo{}; };
        server->set_hooks(hooks);
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    World& w = world();
    static uint32_t next_link = 1;
    const uint32_t link = next_link++;
    w.server->on_accepted(0, link);
    const char* p = reinterpret_cast<const char*>(data);
    size_t pos = 0;
    // Bit 0 asks for a true bind and bit 7 picks its link_kind: 0x01 gives 2, 0x81 gives 3. The
    // byte is consumed only then; otherwise it is the start of the first frame.
    if (size > 0 && (data[0] & 1) != 0) {
        auto bind =
            std::make_shared<pkt::down::Packet<pkt::down::BindQueryLink, pkt::down::kBindQueryLink>>();
        bind->pkg_id = kPkg;
        bind->version = kVer;
        bind->link_kind = 2 + (data[0] >> 7);
        w.server->on_packet_task({0, link, bind, {}});
        pos = 1;
    }
    while (pos + 16 <= size) {
        pkt::down::PacketHead head;
        if (!pkt::down::PacketIo::read_head(p + pos, static_cast<uint32_t>(size - pos), head)) break;
        // The floor of 16 makes every turn advance, even when a frame declares a length of 0.
        const uint32_t length = head.total_length < 16 ? 16 : head.total_length;
        std::shared_ptr<pkt::down::PacketHead> packet;
        if (pkt::down::PacketIo::read(p + pos, static_cast<uint32_t>(size - pos), packet)) {
            w.server->on_packet_task({0, link, packet, {}});
        }
        if (length > size - pos) break;
        pos += length;
    }
    std::shared_ptr<cybs::bs::pkgssntask> task;
    // A link with no task passes; only one bound to another package aborts.
    if (w.server->get_tcp_task(link, task) && task->pkg_id != kPkg) abort();
    w.server->on_closed(link);
    return 0;
}
