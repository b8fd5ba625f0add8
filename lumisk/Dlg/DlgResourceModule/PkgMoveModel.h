#pragma once
// What the move and copy dialog shows and sends, without a window: the packages' rows, the
// drives a package may go to, the space line, the target paths, the request, and how the
// server's progress and end reports change the rows. The dialog draws it; tests drive it
// directly. UI thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::resource {

class ResourceRequests;

class PkgMoveModel {
public:
    enum Column { kColId = 0, kColName, kColClass, kColGlobalDp, kColLocalDp, kColSize, kColSource, kColTarget,
                  kColProgress, kColState, kColumns };

    struct Setup {
        std::vector<uint32_t> pkg_ids;  // in the opener's row order
        bool move = true;               // false: copy
        bool remote = false;            // the packages lie on another server of the café
        uint32_t server = 0;            // that server's address (first octet high); 0 for this server
    };
    // The drives of the server's machine, offered for a copy on this server (never C, the
    // system drive): each letter with the bytes free to the caller. Empty when the console
    // does not run on the server's machine.
    struct LocalDrives {
        std::function<std::vector<char>()> letters;
        std::function<std::optional<uint64_t>(char letter)> free_bytes;
    };
    struct Row {
        uint32_t pkg_id = 0;
        std::vector<std::string> cells;  // kColumns texts (GBK); the progress cell stays empty
        int progress = 0;                // percent
    };
    enum class EndKind { kIgnored, kDone, kFailed };

    PkgMoveModel(cy::bv::DataMgr& model, ResourceRequests& requests, Setup setup, LocalDrives local = {});

    const Setup& setup() const { return setup_; }
    std::string caption() const;
    std::string drive_prompt() const;
    static std::vector<std::string> column_captions(bool move);

    // The drive letters to choose from, ascending.
    const std::vector<char>& drives() const { return drives_; }
    const std::vector<Row>& rows() const { return rows_; }
    const std::string& space_line() const { return space_line_; }
    const std::string& progress_line() const { return progress_line_; }
    bool running() const { return running_; }
    uint64_t need_kb() const { return need_kb_; }
    // Free bytes of the chosen drive, when known.
    std::optional<uint64_t> chosen_free_bytes() const { return chosen_free_; }

    // A drive was chosen: the space line and every row's target path follow it.
    void choose_drive(char letter);
    // The text of the free-space warning when the chosen drive holds less than the packages
    // need; empty when it is enough or unknown.
    std::string space_warning() const;
    // Start: with no drive chosen returns the refusal text and sends nothing; else sends the
    // request and returns empty, running only when it left. Stop (while running): sends the
    // cancel, returns empty; still running when the cancel did not leave.
    std::string press_start(char chosen_letter);
    // A progress report: the index of the changed row, or -1 when it is not for this dialog.
    int on_progress(const pkt::bsbv::PkgMoveInfoAck& report);
    // The end report: kIgnored when it is for another dialog or ends no run this dialog started
    // (the server tells every console every end); otherwise the box text.
    EndKind on_end(const pkt::bsbv::PkgMoveOptionEnd& report, std::string& message);
    // Closing the dialog after the operator confirmed: cancels whatever runs; false when the
    // cancel did not leave (no link), the run still counted as going.
    [[nodiscard]] bool close_confirmed();
    // The end box's OK never gets here; its Cancel leaves the dialog running.

private:
    void fill_drives(const LocalDrives& local);
    bool for_this_dialog(uint32_t remote, uint32_t server) const;
    void update_progress_line();

    cy::bv::DataMgr& model_;
    ResourceRequests& requests_;
    Setup setup_;
    LocalDrives local_;
    std::vector<char> drives_;
    std::vector<Row> rows_;
    std::string space_line_ = "剩余空间0GB,需要空间0GB";
    std::string progress_line_;
    std::optional<uint64_t> chosen_free_;
    bool running_ = false;
    bool end_awaited_ = false;  // a run this dialog started (stopped or not) has not reported its end
    uint64_t need_kb_ = 0;
    uint32_t total_ = 0;
    uint32_t left_ = 0;
};

}  // namespace lumisk::resource
