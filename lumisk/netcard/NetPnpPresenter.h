#pragma once
// What the network-card page does, without widgets: the four driver stores of the server's
// local store folder, the rows built from the card list the server reports (one per card and
// system, never removed by a merge), deletion and the update after an import. The page's
// widgets show Rows() and call these operations. UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netcard/PnpIndexStore.h"
#include "pnpidx/pnp_hwid.h"

namespace netcard {

// One card of the server's list (a NotifyClientPnpInfo element).
struct NetPnpCard {
    uint32_t driver_matched = 0;
    uint32_t last_ip = 0;  // host order, 0 none
    int os_code = 0;
    uint32_t revision = 0;
    uint32_t subsys = 0;
    uint32_t ven_dev = 0;
};

struct NetPnpRow {
    pkt::pnpidx::HwIds ids;
    int os_code = 0;
    std::string name;     // "网卡名称"
    std::string version;  // "驱动版本"
    std::string os_text;  // "操作系统"
    std::string ip;       // "最近使用的IP"
};

// The two head-only requests of the page.
class NetPnpRequests {
public:
    virtual ~NetPnpRequests() = default;
    // false: it did not leave (no link).
    [[nodiscard]] virtual bool QueryCardList() = 0;      // 0x1001C
    // The stores on disk changed: the server reads them again. A reload that did not leave is
    // owed to the server by the connection (not by the page), and goes after the next log-in.
    [[nodiscard]] virtual bool ReloadDriverStore() = 0;  // 0x1001E
};

class NetPnpPresenter {
public:
    // base_folder: the folder that holds "LPNP" (the server's program folder).
    NetPnpPresenter(std::string base_folder, NetPnpRequests& requests);

    // Creates and reads the four stores; false (no stores) when the base folder is missing.
    bool LoadStores();
    PnpIndexStore* StoreOf(int os_code) const;
    PnpIndexStore* StoreOfRow(int row) const;
    std::string HwIdOfRow(int row) const;
    // A row's own key (its card ids and system), which the list keeps with the row so that a
    // sorted list still reaches the right card; RowOfKey gives -1 for a key no row has.
    static std::string RowKey(const NetPnpRow& row);
    int RowOfKey(const std::string& key) const;

    // Adds rows for cards not shown yet and refreshes the address of the others.
    void Merge(const std::vector<NetPnpCard>& cards);
    const std::vector<NetPnpRow>& Rows() const { return rows_; }

    // Removes the drivers of the rows (a snapshot of the selection), saves the four stores
    // and asks the server once to reload. Rows whose removal failed stay. A store whose index
    // files were not read whole is neither changed nor saved; the text for the operator says
    // so (empty when every row's store was whole). A store whose folder does not exist and that
    // holds nothing is passed over.
    std::string DeleteRows(std::vector<int> rows);
    // The operator's message for a store not read whole.
    static std::string NotReadWholeText(const PnpIndexStore& store);
    // After a successful import for row: its name and driver version.
    void OnImportDone(int row, const std::string& card_name);
    // The 10 s timer.
    void OnTimer() { static_cast<void>(requests_.QueryCardList()); }  // polled again in 10 s

    // The first driver file's FileVersion ("-" when there is none).
    std::string DriverVersionText(const PnpIndexStore& store, const std::string& hwid) const;

    static constexpr int kOsCodes[4] = {51, 61, 62, 63};

private:
    void ReloadStore(PnpIndexStore& store);
    // No folder on disk and nothing read into the tables.
    static bool IsAbsentAndEmpty(const PnpIndexStore& store);
    int FindRow(const pkt::pnpidx::HwIds& ids, int os_code) const;

    std::string base_folder_;
    NetPnpRequests& requests_;
    std::vector<std::unique_ptr<PnpIndexStore>> stores_;
    std::vector<NetPnpRow> rows_;
};

}  // namespace netcard
