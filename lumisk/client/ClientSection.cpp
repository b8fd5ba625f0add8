/*
 * Builds the client page and wires it to the rest of the console: the data model, the request
 * sender, the message boxes, the notification bus and the statistics tasks. The page receives
 * these as raw pointers and callbacks, and asks for its dialogs through the open_ hooks, which run
 * them modally here. The section owns the helpers behind those pointers, so it must outlive the
 * page.
 */
#include "client/ClientSection.h"

#include "barserver/Tcppktmgr.h"
#include "client/DlgClientGroupMgr.h"
#include "client/DlgClientmgr.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "statistics/CStatisticationHelper.h"
#include "ustd/clock.h"

namespace lumisk::client {

ClientSection::ClientSection(QWidget* window, QString images_dir)
    : window_(window), requests_(cy::bv::Tcppktmgr::instance()), prompt_(window) {
    cy::bv::DataMgr& model = *cy::bv::DataMgr::instance();
    // Created before the services are filled, since the page gets only the bare pointers of this
    // and the viewers.
    restore_points_ = std::make_unique<QtRestorePointDialogs>(model, prompt_, window, [] { return ustd::Clock::wall_ms(); });
    viewers_ = std::make_unique<LauncherRemoteViewers>(cy::bv::Tcppktmgr::viewer());
    ClientPageServices s;
    s.model = &model;
    s.requests = &requests_;
    s.bus = &cy::msg::NotifyMgr::instance();
    s.subscriptions = &cy::msg::NotifyMgr::instance();
    s.prompt = &prompt_;
    s.restore_points = restore_points_.get();
    s.viewers = viewers_.get();
    // Statistics tasks take client addresses, the same value the list uses as row key, so records
    // are reduced to client_ip in list order.
    s.post_list = [](uint32_t page, const std::vector<Client>& clients) {
        std::vector<uint32_t> keys;
        for (const Client& c : clients) keys.push_back(c.client_ip);
        cy::bv::CStatisticationHelper::instance().post_list_task(page, keys);
    };
    s.post_select = [](const std::vector<uint32_t>& keys) {
        cy::bv::CStatisticationHelper::instance().post_select_task(15, keys, 0xFFFFFFFF);
    };
    // Milliseconds cut to whole seconds, the unit in which online times are computed.
    s.now = [] { return static_cast<uint32_t>(ustd::Clock::wall_ms() / 1000); };
    s.images_dir = std::move(images_dir);
    page_ = new DlgClientmgr(std::move(s), window);
    page_->open_group_manager = [this] { OpenGroupManager(); };
    page_->open_batch_add = [this] { OpenBatchAdd(); };
    // The hooks capture this, and the editors take page_ as parent, so they are attached once the
    // page exists. Mode 0 with an empty name adds a client; mode 1 below changes the named one.
    page_->open_add_client = [this] {
        DlgClientInfo dialog(editor_services(), 0, "", page_);
        dialog.exec();
    };
    page_->open_modify_client = [this](const std::string& name) {
        DlgClientInfo dialog(editor_services(), 1, name, page_);
        dialog.exec();
    };
    page_->open_modify_clients = [this](const std::vector<std::string>& names) {
        DlgModifyMoreClient dialog(editor_services(), names, page_);
        dialog.exec();
    };
}

ClientSection::~ClientSection() {
    // Deleted here because members are destroyed only after this body; left to the parent window,
    // the page could outlive them.
    delete page_.data();  // the page uses this section's senders and boxes
}

// Called afresh for each editor, so the host's network settings are read again at every opening.
EditorServices ClientSection::editor_services() {
    EditorServices s;
    s.model = cy::bv::DataMgr::instance();
    s.requests = &requests_;
    s.prompt = &prompt_;
    s.host = ReadHostNetwork();
    return s;
}

void ClientSection::OpenGroupManager() {
    DlgClientGroupMgr dialog(*cy::bv::DataMgr::instance(), requests_, cy::msg::NotifyMgr::instance(), prompt_, window_);
    dialog.exec();
}

void ClientSection::OpenBatchAdd() {
    DlgAddMoreClient dialog(editor_services(), window_);
    dialog.exec();
}

}  // namespace lumisk::client
