#include "netcard/NetPnpOpener.h"

#include "barserver/Tcppktmgr.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "netcard/DlgNetPnp.h"

namespace netcard {
namespace {

class CoreRequests : public NetPnpRequests {
public:
    void QueryCardList() override {
        pkt::bsbv::PacketHead head;
        head.cmd_id = pkt::bsbv::kQueryClientPnpInfo;
        cy::bv::Tcppktmgr::instance().send(head);
    }
    void ReloadDriverStore() override { cy::bv::Tcppktmgr::instance().send_request_1001e(); }
};

// The card list in the order of the answer: driver flag, last address, card text, system,
// revision, subsystem, vendor/device.
std::vector<NetPnpCard> copy_cards() {
    std::vector<pkt::bsbv::ClientPnpItem> items;
    cy::bv::DataMgr::instance()->get_client_pnp_info(items);
    std::vector<NetPnpCard> cards;
    for (const auto& i : items)
        cards.push_back({i.value1, i.value2, static_cast<int>(i.value4), i.value5, i.value6, i.value7});
    return cards;
}

class PageObserver : public cy::msg::Observer {
public:
    explicit PageObserver(DlgNetPnp& page) : page_(page) {}
    void handle_notify(uint32_t id, uint32_t, int32_t, const cy::msg::Payload&, int32_t) override {
        if (id == cy::msg::kNotifyClientPnp) page_.MergeClientPnpList();
    }

private:
    DlgNetPnp& page_;
};

}  // namespace

void OpenNetPnpPage(const std::string& server_folder, lumisk::app::WindowTimers& timers, QWidget* parent) {
    CoreRequests requests;
    DlgNetPnp page(server_folder, requests, copy_cards, timers, NetPnpPageHooks::Default(), parent);
    PageObserver observer(page);
    cy::msg::NotifyMgr::instance().subscribe(cy::msg::kNotifyClientPnp, &observer);
    requests.QueryCardList();
    page.exec();
    cy::msg::NotifyMgr::instance().unsubscribe(cy::msg::kNotifyClientPnp, &observer);
}

}  // namespace netcard
