// lumisk_probe: logs in to a bar server with the console core alone (no Qt) and prints the
// connection state and the size of each collection the answers filled.
//
//   lumisk_probe <server address> [port=8808] [password] [local bind address=0.0.0.0]
//
// Exits 0 when the log-in was accepted (state 5), 1 otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Dispatch/PktProcessHelper.h"
#include "barserver/Tcppktmgr.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/Observer.h"
#include "ustd/log.h"
#include "ustd/net/asio/asio.h"

namespace {

// Counts notifications so the probe can wait until the answers stop coming.
class CountingNotifier : public cy::msg::Notifier {
public:
    void notify(uint32_t id, uint32_t, int32_t, cy::msg::Payload) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++count_;
        if (id == 25600) ++state_changes_;
        cv_.notify_all();
    }
    // Waits until `pred` holds, `ms` pass without a new notification, or `total_ms` pass in all
    // (the server pushes download progress every second, so a link is never quiet for long).
    template <class Pred>
    void wait_quiet(Pred pred, int ms, int total_ms) {
        std::unique_lock<std::mutex> guard(lock_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
        for (;;) {
            const size_t seen = count_;
            if (pred() || std::chrono::steady_clock::now() >= deadline) return;
            if (!cv_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return count_ != seen; })) return;
        }
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    size_t count_ = 0;
    size_t state_changes_ = 0;
};

class NoViewer : public cy::bv::ViewerLauncher {
public:
    void start_viewer(const std::string&, const std::string&, bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <server address> [port] [password] [bind address]\n", argv[0]);
        return 2;
    }
    ustd::log::set_outputs(0);  // the probe prints its own lines
    const std::string server = argv[1];
    const uint16_t port = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 8808;
    const std::string password = argc > 3 ? argv[3] : "";
    const std::string bind = argc > 4 ? argv[4] : "0.0.0.0";
    if (!ustd::net::asio::tcp_init()) {
        std::fprintf(stderr, "the TCP completion port does not start\n");
        return 2;
    }
    cy::bv::DataMgr model;
    cy::bv::PkgProgressStore progress;
    CountingNotifier notes;
    cy::bv::BsbvProxySink sink(cy::bv::BsbvProxy::instance());
    NoViewer viewer;
    cy::bv::PktProcessHelper dispatcher(model, progress, notes, sink, viewer);
    cy::bv::Tcppktmgr manager(model, notes, dispatcher, cy::bv::BsbvProxy::instance());
    model.set_server_address(server, password);
    manager.set_settings({port, bind});
    if (!manager.start_module()) return 2;
    manager.reconnect(true);
    // The log-in answer, then the answers of the burst and their follow-ups.
    notes.wait_quiet([&] { return model.get_connection_state() >= 2; }, 5000, 10000);
    if (model.get_connection_state() == 5) notes.wait_quiet([] { return false; }, 900, 3000);

    const uint32_t state = model.get_connection_state();
    std::string product, file;
    model.get_login_ack_info(product, file);
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    model.get_pkg_info_map(pkgs);
    std::map<uint32_t, pkt::bsbv::MenuInfoItem> menus;
    model.get_menu_info(menus, true, false);
    std::vector<std::string> groups;
    model.get_group_list(groups);
    cy::bv::DataMgr::ClientMap clients;
    model.get_client_map(clients);
    std::map<std::string, pkt::bsbv::DisklessServerInfoItem> servers;
    model.get_diskless_server_map(servers);
    std::map<uint32_t, cy::bv::ImageInfo> images;
    model.get_image_list(images);
    std::vector<pkt::bsbv::DeskTopShortCutItem> shortcuts;
    model.shortcut_store().export_items(shortcuts);
    std::vector<pkt::bsbv::BarclientParamItem> options;
    model.get_barclient_params(options);
    std::map<uint32_t, pkt::bsbv::AutoRunTaskItem> tasks;
    model.get_autorun_tasks(tasks);
    std::printf("state %u\nlocal %u\nversions %s %s\n", state, model.is_local_console(), product.c_str(),
                file.c_str());
    std::printf("packages %zu\nmenu classes %zu\ngroups %zu\nclients %zu\ndiskless servers %zu\nimages %zu\n",
                pkgs.size(), menus.size(), groups.size(), clients.size(), servers.size(), images.size());
    std::printf("shortcuts %zu\nclient options %zu\nboot tasks %zu\n", shortcuts.size(), options.size(),
                tasks.size());
    manager.stop_module();
    return state == 5 ? 0 : 1;
}
