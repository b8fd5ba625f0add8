#pragma once
// The texts of the main window's status bar. Pages post, by page id, that a list or their
// selection changed; one worker counts the matching records of the data model and the progress
// store, keeps the counts and announces them with notification 25647; the main window then
// reads the four pane texts of a page. Counts only; nothing is sent to the server.
//
// Page ids: 2 to 11 the resource lists, 12 to 14 the server lists, 15 and 16 the client
// lists, 0 the console-wide panes. Each count group has its own lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ustd/task_thread_impl.h"

namespace cy::msg {
class Notifier;
}

namespace cy::bv {

class DataMgr;
class PkgProgressStore;

class CStatisticationHelper {
public:
    struct Task {
        uint32_t kind = 0;  // 1 list totals, 2 selection counts
        uint32_t page = 0;
        std::vector<uint32_t> keys;  // package ids; client addresses on pages 15 and 16
        uint32_t value = 0;          // the diskless server on page 14
    };
    using Texts = std::array<std::string, 4>;

    // The console's one helper over the process-wide model, progress store and bus.
    static CStatisticationHelper& instance();

    CStatisticationHelper(DataMgr& model, PkgProgressStore& progress, msg::Notifier& bus);
    ~CStatisticationHelper();

    // Starts the worker; false (logged) when it cannot start. Start-up thread.
    bool Init();
    // Ends the worker. Shut-down thread.
    void stop();

    // Any thread; none waits for the counts.
    void post_task(uint32_t page);
    void post_list_task(uint32_t page, const std::vector<uint32_t>& keys);
    void post_select_task(uint32_t page, const std::vector<uint32_t>& keys, uint32_t value);
    void set_current_page(uint32_t page) { current_page_.store(page); }
    uint32_t current_page() const { return current_page_.load(); }

    // Fills the pane texts of a page from the counts; texts not used by the page stay as given.
    // Any thread (the UI thread).
    void get_status_text(uint32_t page, Texts& texts);

    // Runs one task on the calling thread (the worker's handler; tests call it directly).
    void on_task(const Task& task);

private:
    struct Totals {  // console-wide, guarded by totals_lock_
        int updating = 0, waiting = 0, paused = 0;
        float speed_kb = 0;
        int centre_count = 0;
        float centre_mb = 0;
        int bar_count = 0;
        float bar_mb = 0;
        int servers = 0;
        int clients = 0, online = 0;
    };
    struct Selection {  // the counts of one page's selection
        int selected = 0;
        float size_mb = 0;
        float size2_mb = 0;
        std::array<int, 3> not_downloaded{};
        int newest = 0, updating = 0, other = 0, deleted = 0;
        int synced = 0, syncing = 0, waiting = 0, paused = 0, failed = 0;
        int online = 0, offline = 0, super_admin = 0, disabled = 0;
    };

    void centre_totals();
    void bar_totals();
    void queue_totals();
    void server_total();
    void client_totals(const std::vector<uint32_t>& keys);
    Selection count_selection(const Task& task);
    void notify(uint32_t page);

    DataMgr& model_;
    PkgProgressStore& progress_;
    msg::Notifier& bus_;
    std::atomic<uint32_t> current_page_{8};
    std::mutex totals_lock_;
    Totals totals_;  // guarded by totals_lock_
    std::array<std::mutex, 17> selection_locks_;  // one per page
    std::array<Selection, 17> selections_{};      // by page id; each guarded by its page's lock
    ustd::detail::TaskThreadImpl<Task> worker_;
};

}  // namespace cy::bv
