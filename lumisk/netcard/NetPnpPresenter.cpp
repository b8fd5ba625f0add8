/*
 * Keeps the table of network cards in step with three sources: the server's card list, the driver
 * index stores on disk and the operator's actions. LoadStores must run first, because Merge,
 * DeleteRows and OnImportDone reach a store through StoreOf and skip the work when there is none.
 * A row is identified by its hardware ids together with its system code. After a deletion or an
 * import the server is asked to read the stores again.
 */
#include "netcard/NetPnpPresenter.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/net_util.h"
#include "netcard/PeFileVersion.h"
#include "netcard/PnpImport.h"
#include "platform/native_name.h"
#include "ustd/log.h"

namespace netcard {
namespace {

// Both 5.1 and 6.1 exist as x86 and x64, and the codes do not follow that order: 62 is 5.1_x64.
// LoadStores appends the result to a string, so every code in kOsCodes needs a case here; a null
// pointer must not reach it.
const char* store_folder_of(int os_code) {
    switch (os_code) {
        case 51: return "LPNP/5.1_x86";
        case 61: return "LPNP/6.1_x86";
        case 62: return "LPNP/5.1_x64";
        case 63: return "LPNP/6.1_x64";
        default: return nullptr;
    }
}

std::string dotted_or(uint32_t address, const char* none) {
    return address == 0 ? none : base::format_ipv4(address);
}

}  // namespace

NetPnpPresenter::NetPnpPresenter(std::string base_folder, NetPnpRequests& requests)
    : base_folder_(std::move(base_folder)), requests_(requests) {}

bool NetPnpPresenter::LoadStores() {
    // Clearing destroys the old stores, so pointers obtained from StoreOf or StoreOfRow must not
    // be kept across this call. The rows are left alone.
    stores_.clear();
    struct stat st;
    if (::stat(base_folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    for (int os : kOsCodes) {
        stores_.push_back(std::make_unique<PnpIndexStore>(base_folder_ + "/" + store_folder_of(os), os));
        ReloadStore(*stores_.back());
    }
    return true;
}

void NetPnpPresenter::ReloadStore(PnpIndexStore& store) {
    // Both files are read even when the first fails; a store not read whole refuses to save.
    if (!store.LoadFirst())
        USTD_LOG(ustd::log::kError, "pnp store not fully read:%s:%s",
                 platform::log_name(store.GetFolder()).c_str(), store.LastError().c_str());
    if (!store.LoadSecond())
        USTD_LOG(ustd::log::kError, "pnp store not fully read:%s:%s",
                 platform::log_name(store.GetFolder()).c_str(), store.LastError().c_str());
}

bool NetPnpPresenter::IsAbsentAndEmpty(const PnpIndexStore& store) {
    // The server makes no folder for some systems (5.1_x64): nothing was read from it, so there
    // is nothing to save, and writing would only fail.
    struct stat st;
    return store.FirstTable().empty() && store.SecondList().empty() && ::stat(store.GetFolder().c_str(), &st) != 0;
}

std::string NetPnpPresenter::NotReadWholeText(const PnpIndexStore& store) {
    return std::string("网卡驱动库（") + pkt::pnpidx::OsTagOf(store.OsCode()) +
           "）的索引文件未能完整读取，为免覆盖原有数据，未做任何修改！\r\n\r\n请检查该驱动库的PnpFirst.xml和PnpSecond.xml。";
}

PnpIndexStore* NetPnpPresenter::StoreOf(int os_code) const {
    for (const auto& s : stores_)
        if (s->OsCode() == os_code) return s.get();
    return nullptr;
}

PnpIndexStore* NetPnpPresenter::StoreOfRow(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    // The store is found through the tag shown in the row, not through os_code, so os_text must
    // stay exactly what OsTagOf produced in Merge.
    return StoreOf(pkt::pnpidx::OsCodeOfTag(rows_[row].os_text));
}

std::string NetPnpPresenter::HwIdOfRow(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return pkt::pnpidx::FormatHwIdText(rows_[row].ids);
}

std::string NetPnpPresenter::RowKey(const NetPnpRow& row) {
    return pkt::pnpidx::FormatHwIdText(row.ids) + "|" + std::to_string(row.os_code);
}

int NetPnpPresenter::RowOfKey(const std::string& key) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (RowKey(rows_[i]) == key) return static_cast<int>(i);
    return -1;
}

int NetPnpPresenter::FindRow(const pkt::pnpidx::HwIds& ids, int os_code) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].ids == ids && rows_[i].os_code == os_code) return static_cast<int>(i);
    return -1;
}

// Goes from the hardware id to its package in the second list, takes the package's first file,
// resolves its path on disk and reads the version from there. Each step that fails gives "-", and
// the reason for a bad path is dropped.
std::string NetPnpPresenter::DriverVersionText(const PnpIndexStore& store, const std::string& hwid) const {
    PnpSecondEntry package;
    if (!store.FindSecondFor(hwid, &package) || package.files.empty()) return "-";
    std::string native, reason;
    if (!store.NativePath(package.files.front(), &native, &reason)) return "-";
    return GetFileVersionText(native);
}

void NetPnpPresenter::Merge(const std::vector<NetPnpCard>& cards) {
    for (const NetPnpCard& card : cards) {
        PnpIndexStore* store = StoreOf(card.os_code);
        // A card of a system without a store is left out of the table.
        if (!store) continue;
        const pkt::pnpidx::HwIds ids{card.ven_dev, card.subsys, card.revision};
        const int existing = FindRow(ids, card.os_code);
        if (existing >= 0) {
            NetPnpRow& row = rows_[existing];
            uint32_t shown = 0;
            // Addresses are compared as numbers. A text that does not parse counts as 0xFFFFFFFF,
            // so a new row showing "--" for address 0 turns to "-" at the next merge.
            if (!base::parse_ipv4(row.ip, &shown)) shown = 0xFFFFFFFF;
            if (shown != card.last_ip) row.ip = dotted_or(card.last_ip, "-");
            continue;
        }
        // The index is read again before a card without a row is looked up, so a driver added on
        // disk since the last read is found. Cards already shown skip this, which keeps the
        // regular poll from rereading files for them.
        ReloadStore(*store);
        NetPnpRow row;
        row.ids = ids;
        row.os_code = card.os_code;
        row.name = row.version = "--";
        row.os_text = pkt::pnpidx::OsTagOf(card.os_code);
        row.ip = dotted_or(card.last_ip, "--");
        if (card.driver_matched != 0) {
            PnpFirstEntry entry;
            const std::string hwid = pkt::pnpidx::FormatHwIdText(ids);
            // The server reports a driver that the index does not hold: no row is added, and since
            // the card is still unknown the next merge tries it again.
            if (!store->FindFirst(hwid, &entry)) continue;
            row.name = entry.name;
            row.version = DriverVersionText(*store, hwid);
        }
        rows_.push_back(std::move(row));
    }
}

std::string NetPnpPresenter::DeleteRows(std::vector<int> rows) {
    if (rows.empty()) return {};
    std::string refusal;
    // The selection is read once; rows are removed from the highest index down so the
    // remaining indexes stay valid.
    std::sort(rows.begin(), rows.end());
    // A repeated index would hit a second row: with {2, 2} the first pass erases row 2 and the
    // next would erase the former row 3.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        PnpIndexStore* store = StoreOfRow(row);
        if (!store) continue;
        // Checked before anything is removed, since a partly read store would lose its unread
        // entries when saved. If several stores are refused, the text names the one handled last.
        if (!store->LoadedWhole()) {
            refusal = NotReadWholeText(*store);
            continue;
        }
        std::string error;
        const std::string hwid = HwIdOfRow(row);
        PnpFirstEntry entry;
        // A card with no driver in the index has nothing to remove, so it just loses its row. When
        // a removal fails the row stays, so that the table still matches the store.
        if (store->FindFirst(hwid, &entry) && !RemovePnpDriver(*store, hwid, &error)) {
            USTD_LOG(ustd::log::kError, "pnp delete failed:%s:%s", hwid.c_str(), error.c_str());
            continue;
        }
        rows_.erase(rows_.begin() + row);
    }
    // Saving waits until all removals are done, so each store is written once however many of its
    // rows went. If SaveSecond fails, SaveFirst is not tried.
    for (const auto& s : stores_) {
        if (!s->LoadedWhole() || IsAbsentAndEmpty(*s)) continue;
        if (!s->SaveSecond() || !s->SaveFirst())
            USTD_LOG(ustd::log::kError, "pnp store not saved:%s:%s",
                     platform::log_name(s->GetFolder()).c_str(), s->LastError().c_str());
    }
    static_cast<void>(requests_.ReloadDriverStore());  // an unsent one is owed (see NetPnpRequests)
    return refusal;
}

void NetPnpPresenter::OnImportDone(int row, const std::string& card_name) {
    PnpIndexStore* store = StoreOfRow(row);
    // An empty card name leaves the row as it is and sends no request.
    if (!store || card_name.empty()) return;
    rows_[row].name = card_name;
    // The store is not reloaded here, so it must already hold the imported package when this is
    // called.
    rows_[row].version = DriverVersionText(*store, HwIdOfRow(row));
    static_cast<void>(requests_.ReloadDriverStore());  // an unsent one is owed (see NetPnpRequests)
}

}  // namespace netcard
