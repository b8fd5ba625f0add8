#pragma once
// What the resource pages use of the console: its data model, progress store, notification
// bus, requests, log files, boxes and settings. The program fills it from the console's
// services; tests from their own. UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceCommands.h"

class QDialog;

namespace cy::msg {
class NotifyMgr;
}
namespace lumisk::app {
class ConsoleLogStore;
}

namespace lumisk::resource {

struct ResourceContext {
    cy::bv::DataMgr* model = nullptr;
    cy::bv::PkgProgressStore* progress = nullptr;
    cy::msg::NotifyMgr* bus = nullptr;
    ResourceRequests* requests = nullptr;
    app::ConsoleLogStore* logs = nullptr;  // the log viewer's store
    CommandUi ui;
    std::string import_program;  // native path of the import tool
    std::string images_dir;      // native folder of the console's pictures
    // Seconds since 1970 (tests fix it).
    std::function<int64_t()> now;
    // Status-bar counters: a recompute of a page, and the selection of a page.
    std::function<void(uint32_t page)> post_statistics;
    std::function<void(uint32_t page, const std::vector<uint32_t>& ids)> post_selection;
    // The selection of one server's sync list (page 14), counted against that server.
    std::function<void(const std::vector<uint32_t>& ids, uint32_t server)> post_sync_selection;
    // Runs a dialog a page opens modally; unset, the dialog's own exec (tests look at it and
    // close it instead).
    std::function<void(QDialog& dialog)> run_modal;
};

}  // namespace lumisk::resource
