#include "netcard/NetPnpOpener.h"

#include "barserver/Tcppktmgr.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"
#include "msg/notify_ids.h"
#include "netcard/DlgNetPnp.h"

namespace netcard {
namespace {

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

bool TcppktmgrPnpRequests::QueryCardList() {
    // Asked when the page opens and every 10 s after: no operator's request, so a lost link is
    // not reported for it (the status bar says the link is down).
    pkt::bsbv::Packet<pkt::bsbv::NoBody, pkt::bsbv::kQueryClientPnpInfo> query;
    return link_.send_quietly(query);
}

bool TcppktmgrPnpRequests::ReloadDriverStore() {
    // One that does not leave is owed by the connection, which sends it after the next log-in,
    // whether this page is still open then or not.
    return link_.send_request_1001e();
}

std::vector<NetPnpCard> CardsFromModel(cy::bv::DataMgr& model) {
    std::vector<pkt::bsbv::ClientPnpItem> items;
    model.get_client_pnp_info(items);
    std::vector<NetPnpCard> cards;
    for (const auto& i : items)
        cards.push_back({i.value1, i.value2, static_cast<int>(i.value4), i.value5, i.value6, i.value7});
    return cards;
}

void OpenNetPnpPage(const std::string& server_folder, lumisk::app::WindowTimers& timers, QWidget* parent) {
    TcppktmgrPnpRequests requests(cy::bv::Tcppktmgr::instance());
    DlgNetPnp page(server_folder, requests, [] { return CardsFromModel(*cy::bv::DataMgr::instance()); }, timers,
                   NetPnpPageHooks::Default(), parent);
    PageObserver observer(page);
    cy::msg::NotifyMgr::instance().subscribe(cy::msg::kNotifyClientPnp, &observer);
    static_cast<void>(requests.QueryCardList());  // the page polls again every 10 s
    page.exec();
    cy::msg::NotifyMgr::instance().unsubscribe(cy::msg::kNotifyClientPnp, &observer);
}

}  // namespace netcard
