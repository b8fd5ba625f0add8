/*
 * Keeps the diskless clients in a table ordered by IPv4 address and answers from it the DHCP
 * look-ups, the console's edits and the paging through free slots. A second index from card to
 * addresses follows the table, so a look-up by card needs no scan. Lists and deletions go to the
 * store first and reach the table once the store has taken them, while single saves change the
 * table first and write afterwards. Methods ending in _locked expect the caller to hold the
 * recursive registry mutex, which is taken before the store write mutex where both are needed.
 */
#include "clients/client_manager.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <set>

#include "base/net_util.h"
#include "ustd/clock.h"
#include "ustd/log.h"
#include "ustd/singleton.h"

namespace {

// Initialised at compile time, so the holder is ready before a dynamic initialiser elsewhere can
// ask for the instance.
constinit ustd::SingletonHolder<ClientManager> g_client_manager;

// The position of a text is its message number, so the order must agree with constants such as
// kNoSystemImage. Entry 0 also answers for a number beyond the end of the table.
const char* const kBootMessages[] = {
    "未知错误",
    "未开启施工模式，请到控制台设置，再重启本机！",
    "当前客户机已被禁用！",
    "未找到系统镜像，请到控制台设置，再重启本机！",
    "当前服务不是主服务，不能进行管理！",
};

// Boot files named to DHCP.
const char kBootOneDisk[] = "cy0.com";
// Named when the record's second disk slot has an image; with an image in the first slot alone
// kBootOneDisk is used.
const char kBootMoreDisks[] = "cy1.com";
const char kBootLentSlot[] = "cy2.com";
const char kBootNoSystemImage[] = "cy3.com";

}  // namespace

ClientManager* ClientManager::instance() {
    return g_client_manager.get();
}

ClientManager::ClientManager() = default;

// The store is shared so that a save can hold its own reference and finish its write after the
// registry lock is let go, even when another store is set meanwhile.
void ClientManager::set_store(std::shared_ptr<cs::ClientStore> store) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    store_ = std::move(store);
}

// A bare pointer that init() reads without a lock: set it before init() and keep the object alive
// until init() is done with it.
void ClientManager::set_dhcp_slots(cs::dhcp::DhcpLookupSlots* slots) {
    dhcp_slots_ = slots;
}

void ClientManager::set_pnp_store(pnp::PnpStoreInit* pnp) {
    pnp_ = pnp;
}

void ClientManager::set_boot_handlers(cs::BootHandlerRegistrar* handlers) {
    boot_handlers_ = handlers;
}

void ClientManager::register_handlers() {
    if (boot_handlers_ != nullptr) boot_handlers_->register_handlers();
}

// Loads the table, starts the PnP store, hooks the look-ups into DHCP and registers the boot
// handlers last, so these hooks cannot be called before the table is filled. A missing store
// counts as a failed load, and a failed load leaves the previous table as it was. When the PnP
// store fails, the new table is already in place but no hook has been set.
bool ClientManager::init() {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        std::vector<ClientInfo> loaded;
        if (!store_ || !store_->load_all(loaded)) {
            USTD_LOG(ustd::log::kError, "read client config file failed.");
            return false;
        }
        clients_.clear();
        // The remembered free slot belonged to the old table; 0 makes get_current_client_infor
        // choose one afresh.
        current_free_slot_ = 0;
        for (ClientInfo& record : loaded) {
            const uint32_t ip = record.client_ip;
            // Of two loaded rows with the same address the later one stays.
            clients_.insert_or_assign(ip, std::move(record));
        }
        // The index comes first because the report of shared cards reads it.
        rebuild_card_index_locked();
        report_shared_cards_locked();
        publish_registered_locked();
    }
    if (pnp_ != nullptr && !pnp_->Init()) {
        USTD_LOG(ustd::log::kError, "pnp manager init failed.");
        return false;
    }
    if (dhcp_slots_ != nullptr) {
        // The lambdas hold this object's pointer, so the registry has to live as long as DHCP may
        // call them. They need no lock here, since the look-ups take the registry lock themselves.
        dhcp_slots_->set_find_ip_info(
            [this](const uint8_t* mac, DHCPGetDiscoverInfo& answer) { return find_dhcp_ip_info(mac, answer); });
        dhcp_slots_->set_find_free_ip_info([this](const uint8_t* mac, DHCPGetDiscoverInfo& answer) {
            return find_free_dhcp_ip_info(mac, answer);
        });
        dhcp_slots_->set_find_request_ip_info([this](const uint8_t* mac, DHCPGetDiscoverInfo& answer) {
            return find_request_dhcp_ip_info(mac, answer);
        });
    }
    register_handlers();
    return true;
}

// Sets the network settings only. The boot file is left to the caller, because it depends on
// whether the row is a loan and on its disks.
void ClientManager::fill_answer(const ClientInfo& record, DHCPGetDiscoverInfo& answer) {
    answer.client_ip = record.client_ip;
    answer.subnet_mask = record.client_mask;
    answer.gateway = record.client_gate_way;
    answer.dns[0] = record.client_dns1;
    answer.dns[1] = record.client_dns2;
}

void ClientManager::set_boot_file(DHCPGetDiscoverInfo& answer, const char* name) {
    // Clearing the whole field keeps the tail of an earlier, longer name from following the new
    // one; a name too long for the field is cut with its NUL kept.
    std::memset(answer.boot_file, 0, sizeof(answer.boot_file));
    std::snprintf(answer.boot_file, sizeof(answer.boot_file), "%s", name);
}

// Lends a free slot to a card and returns 1 with the answer filled, or 0 for a null pointer or
// when no slot is free. It does not look the card up itself, so it belongs after a look-up that
// found nothing. Loans whose period has run out are taken back first, which lets their slots be
// lent again in the same call.
int ClientManager::find_free_dhcp_ip_info(const uint8_t* mac, DHCPGetDiscoverInfo& answer) {
    if (mac == nullptr) {
        return 0;
    }
    const cs::ClientMac card = cs::ClientMac::from_bytes(mac);
    USTD_LOG(ustd::log::kInfo, "find_free_dhcp_ip_info mac:%s.", card.text().c_str());
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    take_back_untaken_loans_locked();
    // The free slot with the highest address goes first.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        ClientInfo& record = it->second;
        // The MAC decides here, not is_free_slot(): that one also counts a slot lent to another
        // card as free, and such a slot must not be lent twice.
        if (!record.client_mac.is_zero()) {
            continue;
        }
        fill_answer(record, answer);
        // Lent in memory only: nothing is written, so the slot is free again after a restart.
        set_card_locked(record, card);
        // The registered set needs no update, because a free slot is absent from it both before
        // and after the loan.
        record.dhcp_assigned = 1;
        // Starts the loan's period. A REQUEST from the card removes this entry; without one the
        // slot is taken back once dhcp_loan_ms_ has passed.
        untaken_loans_[record.client_ip] = Loan{card, ustd::Clock::tick_count()};
        set_boot_file(answer, kBootLentSlot);
        return 1;
    }
    report_no_free_slot_locked(card);
    return 0;
}

void ClientManager::report_no_free_slot_locked(const cs::ClientMac& card) {
    // Every new PC's DISCOVER ends here until the operator adds slots: one line a minute says why.
    const uint32_t now = ustd::Clock::tick_count();
    // The unsigned difference stays right when the tick counter wraps: 5 minus 0xFFFFFFFB is 10.
    // The flag lets the first report out even while the counter itself is still below the period.
    if (no_free_slot_reported_ && now - no_free_slot_reported_at_ < kNoFreeSlotReportMs) return;
    no_free_slot_reported_ = true;
    no_free_slot_reported_at_ = now;
    constexpr size_t kNamedLoans = 8;
    std::string loans;
    size_t lent = 0;
    for (const auto& [ip, record] : clients_) {
        if (record.dhcp_assigned != 1) continue;
        // Loans are counted to the end but named only up to the eighth, which bounds the length of
        // the line: ten loans give eight names and ", ...".
        if (++lent <= kNamedLoans) {
            loans += (loans.empty() ? "" : ", ") + base::format_ipv4(ip) + " (" + record.client_mac.text() + ")";
        }
    }
    if (lent > kNamedLoans) loans += ", ...";
    USTD_LOG(ustd::log::kWarning,
             "DHCP lends no address to new card %s: none of the %zu records of the client table is a free slot; %zu "
             "are lent to cards no record holds%s%s (until a restart, or until their card is registered); the operator "
             "adds free slots on the console",
             card.text().c_str(), clients_.size(), lent, lent == 0 ? "" : ": ", loans.c_str());
}

// A new period also applies to loans already running, because their age is worked out at each look
// and no end time is stored.
void ClientManager::set_dhcp_loan_ms(uint32_t ms) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    dhcp_loan_ms_ = ms;
}

// Frees the slots whose card has not sent its REQUEST in time. With a period of 1000 a loan aged
// 999 stays and one aged 1000 goes. The entry of an expired loan is dropped even when the slot no
// longer belongs to that card, since it describes nothing then.
void ClientManager::take_back_untaken_loans_locked() {
    const uint32_t now = ustd::Clock::tick_count();
    for (auto loan = untaken_loans_.begin(); loan != untaken_loans_.end();) {
        if (now - loan->second.lent_at < dhcp_loan_ms_) {
            ++loan;
            continue;
        }
        auto it = clients_.find(loan->first);
        // Only while the slot is still lent to that card (a registration may have taken it since).
        if (it != clients_.end() && it->second.dhcp_assigned == 1 &&
            it->second.client_mac == loan->second.card) {
            // The card is cleared through set_card_locked so that the card index loses this
            // address too.
            set_card_locked(it->second, cs::ClientMac());
            it->second.dhcp_assigned = 0;
            USTD_LOG(ustd::log::kInfo, "free slot %s taken back: card %s sent no REQUEST",
                     base::format_ipv4(loan->first).c_str(), loan->second.card.text().c_str());
        }
        loan = untaken_loans_.erase(loan);
    }
}

// Does the ordinary look-up and then confirms the loan by dropping it from untaken_loans_, after
// which the take-back no longer applies to it. The lock is held across both steps, so the loan
// cannot lapse between the answer and its confirmation; the nested look-up takes the same
// recursive mutex again.
int ClientManager::find_request_dhcp_ip_info(const uint8_t* mac, DHCPGetDiscoverInfo& answer) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int found = find_dhcp_ip_info(mac, answer);
    if (found == kDhcpAnswer) {
        // The card takes up the slot it was offered: lent until the next restart.
        const cs::ClientMac card = cs::ClientMac::from_bytes(mac);
        auto loan = untaken_loans_.find(answer.client_ip);
        // For a card answered from the operator's record there is normally no loan of the same
        // card at that address, and nothing is erased.
        if (loan != untaken_loans_.end() && loan->second.card == card) untaken_loans_.erase(loan);
    }
    return found;
}

// Answers for a card some row already holds. The result is kDhcpUnknown when no row has it,
// kDhcpNoAnswer when the client is disabled, and kDhcpAnswer otherwise. The loan test comes before
// the tests for a disabled client and a missing image, so a lent slot gets its own boot file
// whatever settings the slot carries.
int ClientManager::find_dhcp_ip_info(const uint8_t* mac, DHCPGetDiscoverInfo& answer) {
    if (mac == nullptr) {
        return kDhcpUnknown;
    }
    const cs::ClientMac card = cs::ClientMac::from_bytes(mac);
    USTD_LOG(ustd::log::kInfo, "find_dhcp_ip_info mac:%s.", card.text().c_str());
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The operator's record of the card comes before any slot DHCP lent it, wherever they lie.
    auto found = registered_record_locked(card);
    if (found == clients_.cend()) found = lent_slot_locked(card);
    if (found == clients_.cend()) return kDhcpUnknown;
    const ClientInfo& record = found->second;
    fill_answer(record, answer);
    if (record.dhcp_assigned == 1) {
        set_boot_file(answer, kBootLentSlot);
        return kDhcpAnswer;
    }
    if (record.client_state == 1) {
        // The address fields of the answer are already filled at this point, so the caller has to
        // go by the return value.
        return kDhcpNoAnswer;
    }
    if (record.disks[0].image_id == 0) {
        set_boot_file(answer, kBootNoSystemImage);
        // The message lock is taken here inside the registry lock, so no code may ask for the
        // registry lock while it holds the message lock.
        set_boot_message(mac, kNoSystemImage);
        return kDhcpAnswer;
    }
    // Looking at slot 1 is enough, because the list of disks ends at the first image id 0.
    set_boot_file(answer, record.disks[1].image_id != 0 ? kBootMoreDisks : kBootOneDisk);
    return kDhcpAnswer;
}

std::map<uint32_t, ClientManager::ClientInfo>::const_iterator ClientManager::registered_record_locked(
    const cs::ClientMac& card) const {
    return first_holder_locked(card, 0);
}

std::map<uint32_t, ClientManager::ClientInfo>::const_iterator ClientManager::lent_slot_locked(
    const cs::ClientMac& card) const {
    return first_holder_locked(card, 1);
}

// Walks the card's addresses from the lowest up and gives the first row with the wanted flag: 0
// finds the operator's record, 1 a loan. The fixed order makes a card with several rows get the
// same one on repeated calls. The end iterator means that there is none.
std::map<uint32_t, ClientManager::ClientInfo>::const_iterator ClientManager::first_holder_locked(
    const cs::ClientMac& card, uint32_t dhcp_assigned) const {
    for (uint32_t ip : rows_of_card_locked(card)) {
        const auto it = clients_.find(ip);
        if (it != clients_.end() && it->second.dhcp_assigned == dhcp_assigned) return it;
    }
    return clients_.cend();
}

// The zero MAC gives the empty set, since it marks free slots and not a card. The reference is
// into the index itself, so a caller that changes the index while walking the rows has to copy the
// set first.
const std::set<uint32_t>& ClientManager::rows_of_card_locked(const cs::ClientMac& card) const {
    static const std::set<uint32_t> kNone;
    const auto it = card.is_zero() ? card_rows_.end() : card_rows_.find(card);
    return it == card_rows_.end() ? kNone : it->second;
}

// Changes the card of a row already in the table and moves its address in the index along with it.
// The old card has to leave the index before it is overwritten, because the row is the only place
// it can be read from. Writing client_mac directly would leave the index pointing at the wrong
// card.
void ClientManager::set_card_locked(ClientInfo& record, const cs::ClientMac& card) {
    if (record.client_mac == card) return;
    unindex_card_locked(record.client_ip, record.client_mac);
    record.client_mac = card;
    if (!card.is_zero()) card_rows_[card].insert(record.client_ip);
}

void ClientManager::unindex_card_locked(uint32_t client_ip, const cs::ClientMac& card) {
    if (card.is_zero()) return;
    const auto it = card_rows_.find(card);
    if (it == card_rows_.end()) return;
    it->second.erase(client_ip);
    // Dropping the empty set keeps the index down to cards that some row holds.
    if (it->second.empty()) card_rows_.erase(it);
}

// Adds a row or replaces the one at the same address, keeping the card index in step. The caller
// still has to call note_registration_locked for the address, as this does not touch the
// registered set.
void ClientManager::put_record_locked(const ClientInfo& record) {
    auto [it, fresh] = clients_.try_emplace(record.client_ip, record);
    if (fresh) {
        if (!record.client_mac.is_zero()) card_rows_[record.client_mac].insert(record.client_ip);
        return;
    }
    // Has to run before the assignment below, which would overwrite the old card and leave its
    // index entry behind.
    set_card_locked(it->second, record.client_mac);
    it->second = record;
}

void ClientManager::erase_record_locked(uint32_t client_ip) {
    const auto it = clients_.find(client_ip);
    if (it == clients_.end()) return;
    // The card is read from the row, so the index entry goes before the row does.
    unindex_card_locked(client_ip, it->second.client_mac);
    clients_.erase(it);
}

// Needed after the table was filled or swapped as a whole, when the row by row upkeep of the index
// was passed by.
void ClientManager::rebuild_card_index_locked() {
    card_rows_.clear();
    for (const auto& [ip, record] : clients_) {
        if (!record.client_mac.is_zero()) card_rows_[record.client_mac].insert(ip);
    }
}

// Ends the loans of a card that now has a record of its own. With a card registered at .10 and
// still lent .50, the row .50 loses the card and is free again, while .10 stays because its flag
// is 0. The zero MAC has no rows, so nothing happens for it.
void ClientManager::give_back_loans_locked(const cs::ClientMac& card) {
    // A copy: each loan given back leaves the card's rows.
    const std::set<uint32_t> rows = rows_of_card_locked(card);
    for (uint32_t ip : rows) {
        // at() relies on the index naming only addresses that are in the table.
        ClientInfo& record = clients_.at(ip);
        if (record.dhcp_assigned != 1) continue;
        set_card_locked(record, cs::ClientMac());
        record.dhcp_assigned = 0;
        untaken_loans_.erase(ip);
        note_registration_locked(ip);
        USTD_LOG(ustd::log::kInfo, "free slot %s lent to card %s goes back: a record holds the card",
                 base::format_ipv4(ip).c_str(), card.text().c_str());
    }
}

// Meant for the state right after loading, when no row is a loan: the lowest address is then the
// row that first_holder_locked gives, which is what the message says.
void ClientManager::report_shared_cards_locked() const {
    for (const auto& [card, holders] : card_rows_) {
        if (holders.size() < 2) continue;
        std::string names;
        for (uint32_t ip : holders) {
            names += (names.empty() ? "" : ", ") + base::format_ipv4(ip) + " (" + clients_.at(ip).name() + ")";
        }
        // The look-ups take the first in address order, so the card is one PC, the same after
        // every start, until the operator frees the other rows.
        USTD_LOG(ustd::log::kWarning,
                 "card %s is held by %zu rows of the client table: %s; it is answered as %s, the others stay "
                 "unused until the operator frees their card on the console",
                 card.text().c_str(), holders.size(), names.c_str(),
                 base::format_ipv4(*holders.begin()).c_str());
    }
}

bool ClientManager::find_client_infor_by_ip(uint32_t client_ip, ClientInfo& out) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = clients_.find(client_ip);
    if (it == clients_.end()) {
        return false;
    }
    // Hands out a copy, so the caller can go on using it after the lock is let go.
    out = it->second;
    return true;
}

bool ClientManager::find_client_infor_by_mac(const uint8_t* mac, ClientInfo& out) const {
    if (mac == nullptr) {
        return false;
    }
    return find_client_infor_by_mac(cs::ClientMac::from_bytes(mac), out);
}

// Prefers the operator's record to a loan, in the same order as find_dhcp_ip_info, so DHCP and the
// other callers see one card as the same PC. The zero MAC finds nothing.
bool ClientManager::find_client_infor_by_mac(const cs::ClientMac& mac, ClientInfo& out) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto found = registered_record_locked(mac);
    if (found == clients_.cend()) found = lent_slot_locked(mac);
    if (found == clients_.cend()) return false;
    out = found->second;
    return true;
}

// Appends in rising address order and keeps what the caller already has in the vector.
void ClientManager::get_all_client_infor(std::vector<ClientInfo>& out) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    out.reserve(out.size() + clients_.size());
    for (const auto& [ip, record] : clients_) {
        out.push_back(record);
    }
}

// Puts one record into the table, frees the loans its card no longer needs and publishes the
// change, all under the lock, then writes the row to the store with the lock let go. The store
// pointer is copied under the lock because set_store may replace it meanwhile.
void ClientManager::save_client_infor(const ClientInfo& record) {
    std::shared_ptr<cs::ClientStore> store;
    bool is_new = false;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        auto it = clients_.find(record.client_ip);
        if (it != clients_.end() && it->second == record) return;  // nothing changed: nothing written
        // Has to be settled before put_record_locked adds the row, after which a new address could
        // no longer be told from an old one.
        is_new = it == clients_.end();
        put_record_locked(record);
        // A record that is itself a loan must keep its slot, so only an operator's record ends the
        // card's loans.
        if (record.dhcp_assigned == 0) give_back_loans_locked(record.client_mac);
        note_registration_locked(record.client_ip);
        publish_registration_changes_locked();
        store = store_;
    }
    if (store) write_through(*store, record.client_ip, is_new);
}

// Writes the row as it stands now and not as the caller saved it. When a second save changes the
// row before the first one gets here, both write the second state.
void ClientManager::write_through(cs::ClientStore& store, uint32_t client_ip, bool is_new) {
    // The writes are made in the order their copies were taken (the write lock is taken before
    // the registry lock is let go), so the row ends with the last state. The registry lock
    // comes first, as for a caller that holds it around its save.
    std::unique_lock<std::recursive_mutex> registry(mutex_);
    auto it = clients_.find(client_ip);
    if (it == clients_.end()) return;  // removed meanwhile, row and all
    const ClientInfo latest = it->second;
    std::lock_guard<std::mutex> order(store_write_mutex_);
    // Letting go here keeps the slow write from holding up look-ups. For a caller that already
    // holds the recursive lock this gives back one level only, and the registry stays locked.
    registry.unlock();
    if (is_new) {
        store.insert(latest);
    } else {
        store.update(latest);
    }
}

// Callers erase the row from the table only on true, so a row the store could not remove stays in
// both. Without a store nothing can fail and the removal counts as done.
bool ClientManager::remove_row_locked(uint32_t client_ip) {
    if (!store_) return true;
    std::lock_guard<std::mutex> order(store_write_mutex_);
    return store_->remove(client_ip);
}

// Prepares one sent record: finds what is stored at its address, settles the loan flag, keeps the
// run-time values and puts the result into the batch. Neither table nor store changes here. An
// earlier entry of the batch counts as the stored state, so two entries for one new address end as
// a single insert with the later settings.
void ClientManager::update_one_locked(ClientInfo record, PendingRecords& pending, const ListedLoans* listed) const {
    const ClientInfo* stored = nullptr;
    bool is_new = false;
    if (auto waiting = pending.find(record.client_ip); waiting != pending.end()) {
        stored = &waiting->second.record;
        is_new = waiting->second.is_new;
    } else if (auto it = clients_.find(record.client_ip); it != clients_.end()) {
        stored = &it->second;
    } else {
        is_new = true;
    }
    if (listed != nullptr && listed->told) {
        if (listed->addresses.count(record.client_ip) != 0) {
            // Shown as a loan and sent back as listed: the card it carries was never entered, and
            // a loan that lapsed since leaves nobody's card behind.
            record.client_mac = stored != nullptr ? stored->client_mac : cs::ClientMac();
            record.dhcp_assigned = stored != nullptr ? stored->dhcp_assigned : 0;
        } else {
            // The sender told which rows it showed as loans and this address is not among them, so
            // the record is the operator's, even if the slot is lent at the moment.
            record.dhcp_assigned = 0;
        }
    } else {
        // A sender that does not tell loans: its record is the operator's unless it only shows a
        // loan back: the slot lent to the card it carries, under the slot's own name (such a
        // console lists a loan with its card, and its group moves, batch settings and switches
        // send such rows back as listed). A card at any other address is the operator's entry.
        record.dhcp_assigned = stored != nullptr && stored->dhcp_assigned == 1 &&
                                       record.client_mac == stored->client_mac && record.name() == stored->name()
                                   ? 1
                                   : 0;
    }
    if (stored != nullptr) keep_run_time_values(*stored, record);
    const uint32_t ip = record.client_ip;
    // The entry replaced here may be the one `stored` points to, so `stored` must not be read
    // after this line. The address was copied out first because the record is moved.
    pending.insert_or_assign(ip, PendingRecord{std::move(record), is_new});
}

// Without this a console's list, which carries online_status 0 for a connected client, would show
// it as offline. It also lets a record with unchanged settings compare equal to the table, so that
// it is not written again.
void ClientManager::keep_run_time_values(const ClientInfo& stored, ClientInfo& record) {
    // What the client reported at run time stays; the sender only knows the settings.
    record.machine_online_time = stored.machine_online_time;
    record.bc_online_time = stored.bc_online_time;
    record.client_type = stored.client_type;
    record.game_server_ip = stored.game_server_ip;
    record.client_server_id = stored.client_server_id;
    record.client_startup_system_id = stored.client_startup_system_id;
    record.online_status = stored.online_status;
    record.net_card_speed = stored.net_card_speed;
}

// Splits the batch into new and changed rows, hands both to the store in one call and lets the
// table follow only if that succeeds. The batch is emptied in either case, so the caller can go on
// filling it. The pointers lead into the batch, which therefore must not change before the end.
void ClientManager::store_pending_locked(PendingRecords& pending) {
    // A list is mostly pushed again unchanged (every console's request, every change of one PC):
    // only what differs is written.
    std::vector<const ClientInfo*> inserts;
    std::vector<const ClientInfo*> updates;
    for (const auto& [ip, waiting] : pending) {
        if (waiting.is_new) {
            inserts.push_back(&waiting.record);
        } else if (auto it = clients_.find(ip); it == clients_.end() || !(it->second == waiting.record)) {
            updates.push_back(&waiting.record);
        }
    }
    if (!inserts.empty() || !updates.empty()) {
        bool stored = true;
        if (store_) {
            std::lock_guard<std::mutex> order(store_write_mutex_);
            stored = store_->store_all(inserts, updates);
        }
        if (stored) {
            for (const auto* records : {&inserts, &updates}) {
                for (const ClientInfo* record : *records) {
                    put_record_locked(*record);
                    note_registration_locked(record->client_ip);
                }
            }
            // A card the operator's records now hold has no loan any more.
            for (const auto* records : {&inserts, &updates}) {
                // A second pass, because a loan shown back in the same batch could be put in after
                // its card was registered: if .10 enters the card first and .50 still shows the
                // loan, freeing .50 at once would be undone when .50 is written.
                for (const ClientInfo* record : *records) {
                    if (record->dhcp_assigned == 0) give_back_loans_locked(record->client_mac);
                }
            }
        } else {
            USTD_LOG(ustd::log::kError, "%zu new and %zu changed clients not stored, the registry keeps its stored records",
                     inserts.size(), updates.size());
        }
    }
    pending.clear();
}

// Adds and changes rows; an address the list leaves out stays, unlike in
// replace_client_infor_list. No list of loans comes with the records, so update_one_locked judges
// them by card and name.
void ClientManager::update_client_infor_list(const std::vector<ClientInfo>& records) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PendingRecords pending;
    for (const ClientInfo& record : records) {
        update_one_locked(record, pending);
    }
    store_pending_locked(pending);
    publish_registration_changes_locked();
}

// Makes the table hold exactly the addresses of the list, so an empty list removes every row. A
// checked copy is built first, run-time values and loans are carried over, the differences go to
// the store in one call, and the swap comes last. A refusal or a failed store therefore returns
// false with the table untouched. True is also returned when nothing differed.
bool ClientManager::replace_client_infor_list(const std::vector<ClientInfo>& records) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The whole table as the list has it, checked before anything changes.
    std::map<uint32_t, ClientInfo> table;
    std::set<cs::ClientMac> cards;
    for (size_t n = 0; n < records.size(); ++n) {
        ClientInfo record = records[n];
        const uint32_t ip = record.client_ip;
        const char* wrong = ip == 0 || ip == 0xFFFFFFFFu ? "an address no PC can have"
                            : table.count(ip) != 0   ? "an address an earlier entry has"
                                                     : nullptr;
        if (wrong != nullptr) {
            USTD_LOG(ustd::log::kError,
                     "client list of %zu PCs refused whole, the client table left as it is: entry %zu (%s, card %s) "
                     "has %s (%s)",
                     records.size(), n + 1, record.name().c_str(), record.client_mac.text().c_str(), wrong,
                     base::format_ipv4(ip).c_str());
            return false;
        }
        // A loan flag in the sent list is dropped, as loans belong to this server; those that last
        // are set again below.
        record.dhcp_assigned = 0;
        if (auto it = clients_.find(ip); it != clients_.end()) keep_run_time_values(it->second, record);
        // Gathered over the whole list before loans are looked at, because a later entry may hold
        // the card that an earlier slot is lent to.
        if (!record.client_mac.is_zero()) cards.insert(record.client_mac);
        table.emplace(ip, std::move(record));
    }
    // This server's own loans stay on the slots the list keeps free, for cards it holds nowhere.
    for (auto& [ip, record] : table) {
        const auto old = clients_.find(ip);
        if (!record.client_mac.is_zero() || old == clients_.end() || old->second.dhcp_assigned != 1 ||
            cards.count(old->second.client_mac) != 0) {
            continue;
        }
        // If .50 is lent to a card and the list has .50 without a card, the loan goes on. If the
        // list enters that same card at .10, this line is not reached and .50 becomes free.
        record.client_mac = old->second.client_mac;
        record.dhcp_assigned = 1;
    }
    std::vector<uint32_t> removed;
    std::vector<const ClientInfo*> inserts;
    std::vector<const ClientInfo*> updates;
    for (const auto& [ip, record] : clients_) {
        if (table.count(ip) == 0) removed.push_back(ip);
    }
    for (const auto& [ip, record] : table) {
        const auto old = clients_.find(ip);
        if (old == clients_.end()) {
            // The pointers stay valid because `table` is not changed again until the store is done
            // with them.
            inserts.push_back(&record);
        } else if (!(old->second == record)) {
            updates.push_back(&record);
        }
    }
    if (removed.empty() && inserts.empty() && updates.empty()) return true;
    if (store_) {
        std::lock_guard<std::mutex> order(store_write_mutex_);
        if (!store_->store_changes(removed, inserts, updates)) {
            USTD_LOG(ustd::log::kError,
                     "client list of %zu PCs not stored (%zu new, %zu changed, %zu gone), the client table left as "
                     "it is",
                     records.size(), inserts.size(), updates.size(), removed.size());
            return false;
        }
    }
    USTD_LOG(ustd::log::kInfo, "client table replaced by a list of %zu PCs: %zu new, %zu changed, %zu gone",
             records.size(), inserts.size(), updates.size(), removed.size());
    // From here until the rebuild the card index still describes the old rows, so no look-up by
    // card may come in between.
    clients_.swap(table);
    rebuild_card_index_locked();
    // A loan that did not stay is no longer waiting for its card's REQUEST.
    for (auto loan = untaken_loans_.begin(); loan != untaken_loans_.end();) {
        const auto it = clients_.find(loan->first);
        const bool lent = it != clients_.end() && it->second.dhcp_assigned == 1 && it->second.client_mac == loan->second.card;
        loan = lent ? std::next(loan) : untaken_loans_.erase(loan);
    }
    // Any row may have changed, so the registered set is worked out anew and not address by
    // address.
    publish_registered_locked();
    return true;
}

// Takes the same path as update_client_infor_list, but passes on which addresses the console
// showed as loans, so a loan sent back is not taken for a card the operator entered. If the
// console did not tell them, the judgement by card and name applies here too.
void ClientManager::add_console_clients(const std::vector<ClientInfo>& records, const ListedLoans& listed) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PendingRecords pending;
    for (const ClientInfo& record : records) {
        update_one_locked(record, pending, &listed);
    }
    store_pending_locked(pending);
    publish_registration_changes_locked();
}

// Each pair holds the address before the edit and the record after it. An unchanged address is an
// ordinary update; a changed one removes the old row first and then treats the new address like a
// sent record.
void ClientManager::modify_client_infor_list(const std::vector<std::pair<uint32_t, ClientInfo>>& records,
                                             const ListedLoans& listed) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    PendingRecords pending;
    for (const auto& [old_ip, record] : records) {
        if (old_ip != record.client_ip) {
            // An address an earlier entry wrote is stored before it moves on.
            if (pending.count(old_ip) != 0) store_pending_locked(pending);
            // Skipping the entry drops the new address as well, so the PC does not end up under
            // two addresses.
            if (!remove_row_locked(old_ip)) continue;  // the old record stays as stored
            erase_record_locked(old_ip);
            note_registration_locked(old_ip);
        }
        update_one_locked(record, pending, &listed);
    }
    store_pending_locked(pending);
    publish_registration_changes_locked();
}

// Removes each row from the store and then from the table, with a single publish at the end. An
// address without a row does no harm, as erase_record_locked ignores it. A waiting loan entry of a
// deleted slot stays behind until take_back_untaken_loans_locked finds it expired and drops it.
void ClientManager::delete_client_infors(const std::vector<uint32_t>& addresses) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (uint32_t address : addresses) {
        if (!remove_row_locked(address)) continue;  // still stored: still registered
        erase_record_locked(address);
        note_registration_locked(address);
    }
    publish_registration_changes_locked();
}

// Writes the row while the registry lock is held, so the store sees the value just set. The result
// tells whether the address is known.
bool ClientManager::set_client_type(uint32_t client_ip, uint32_t value) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = clients_.find(client_ip);
    if (it == clients_.end()) {
        return false;
    }
    it->second.client_type = value;
    if (store_) {
        std::lock_guard<std::mutex> order(store_write_mutex_);
        store_->update(it->second);
    }
    return true;
}

// Registers a card at an address and returns 0, or 1 with a message for the user and, if `holder`
// is given, the card or address that stands in the way. The decision is made under the lock before
// any record takes the card; the write to the store follows with the lock let go.
uint32_t ClientManager::register_card_address(const uint8_t* mac, uint32_t address, std::string& message,
                                              RegistrationHolder* holder) {
    const cs::ClientMac card = cs::ClientMac::from_bytes(mac);
    const std::string dotted = base::format_ipv4(address);
    std::shared_ptr<cs::ClientStore> store;
    message.clear();
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        // A refused registration changes nothing: every record stays as it was, the card's own
        // among them, until the answer can be a clean one.
        auto it = clients_.find(address);
        if (it == clients_.end()) {
            message = "没有找到对应的IP(" + dotted + ")，请检查！";
            return 1;
        }
        // Another PC's card holds the address, or DHCP lent it to another card and the loan lasts:
        // the operator frees or edits the slot on the console, the way a PC moves to a new card.
        take_back_untaken_loans_locked();
        // The card is another record's PC: a screen anyone can speak for does not move it.
        const auto own = card.is_zero() ? clients_.cend() : registered_record_locked(card);
        if (!registration_takes_locked(it->second, card, own)) {
            // Two refusals are told apart: another card holds the address, or this card has its
            // record elsewhere. In the second case `own` is a real row, because a slot that is
            // free or already carries the card is turned down only when `own` names a different
            // address.
            if (!it->second.client_mac.is_zero() && it->second.client_mac != card) {
                if (holder) holder->address_card = it->second.client_mac;
                message = "IP(" + dotted + ")，已经被分配，请检查！";
            } else {
                if (holder) holder->card_record = own->first;
                message =
                    "网卡(" + card.text() + ")已经注册在IP(" + base::format_ipv4(own->first) + ")，请检查！";
            }
            return 1;
        }
        // The card's own record, or the address takes the card: either way the PC leaves its loan.
        const bool takes_card = own == clients_.cend();
        if (takes_card) {
            // The flag has to be cleared before give_back_loans_locked runs below, which would
            // otherwise free this same slot if it was lent to this card.
            it->second.dhcp_assigned = 0;
            set_card_locked(it->second, card);
            untaken_loans_.erase(address);
        }
        give_back_loans_locked(card);
        note_registration_locked(address);
        publish_registration_changes_locked();
        // A card that was already registered here leaves its row unchanged, so only a newly taken
        // address is written.
        if (takes_card) store = store_;
    }
    if (store) write_through(*store, address, false);
    // The search starts at the address just used, so the next PC is offered its neighbour: after
    // .20 comes .21 if that is free.
    select_next_free_slot(address);
    return 0;
}

// Changes the row in the table only and starts no write; an unknown address is ignored.
void ClientManager::set_startup_system_id(uint32_t client_ip, uint32_t disk_id) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = clients_.find(client_ip);
    if (it != clients_.end()) {
        it->second.client_startup_system_id = disk_id;
    }
}

bool ClientManager::set_net_card_speed(uint32_t client_ip, uint32_t speed) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    auto it = clients_.find(client_ip);
    if (it == clients_.end()) {
        return false;
    }
    it->second.net_card_speed = speed;
    return true;
}

// Looks through the disk slots of the whole table, loans and disabled clients included. An id of 0
// would match any record with an unused slot, so ask for a real image.
bool ClientManager::is_image_used(uint32_t image_id) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (const auto& [ip, record] : clients_) {
        for (const cs::DiskSlot& slot : record.disks) {
            if (slot.image_id == image_id) {
                return true;
            }
        }
    }
    return false;
}

bool ClientManager::is_node_used(uint32_t image_id, uint32_t node_id) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (const auto& [ip, record] : clients_) {
        for (const cs::DiskSlot& slot : record.disks) {
            // Both ids have to match in the same slot; the image in one slot and the node number
            // in another do not count.
            if (slot.image_id == image_id && slot.node_id == node_id) {
                return true;
            }
        }
    }
    return false;
}

// Remembers the first free slot at or above the address, or else the nearest one below it; address
// 0 asks for the lowest free slot. With .5 and .30 free, a start at .20 gives .30 and a start at
// .40 gives .30 too. If nothing is free or the address has no row, 0 is left.
void ClientManager::select_next_free_slot(uint32_t address) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    current_free_slot_ = 0;
    if (address == 0) {
        for (const auto& [ip, record] : clients_) {
            if (record.client_mac.is_zero()) {
                current_free_slot_ = ip;
                return;
            }
        }
        return;
    }
    auto start = clients_.find(address);
    if (start == clients_.end()) {
        return;
    }
    for (auto it = start; it != clients_.end(); ++it) {
        if (it->second.client_mac.is_zero()) {
            current_free_slot_ = it->first;
            return;
        }
    }
    // Nothing free up to the highest address: the nearest free slot below.
    for (auto it = std::make_reverse_iterator(start); it != clients_.rend(); ++it) {
        // The reverse walk begins one row below the start, which the loop above has already looked
        // at.
        if (it->second.client_mac.is_zero()) {
            current_free_slot_ = it->first;
            return;
        }
    }
}

uint32_t ClientManager::current_free_slot() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return current_free_slot_;
}

// The one rule for both listing slots and registering, so the screen offers what a registration
// would accept. A card with its own record fits only there. Another card may take a free slot, a
// slot that already carries it, or a slot whose loan to someone else has lapsed.
bool ClientManager::registration_takes_locked(const ClientInfo& slot, const cs::ClientMac& card,
                                              std::map<uint32_t, ClientInfo>::const_iterator own) const {
    if (own != clients_.cend()) return own->first == slot.client_ip;
    if (slot.client_mac.is_zero() || slot.client_mac == card) return true;
    // Another card's loan it never took up is gone once its period is over.
    const auto loan = untaken_loans_.find(slot.client_ip);
    // The exact opposite of the age test in take_back_untaken_loans_locked, so a slot listed as
    // lapsed is really taken back when a registration asks for it. This method only judges and
    // leaves the loan in place.
    return slot.dhcp_assigned == 1 && loan != untaken_loans_.end() && loan->second.card == slot.client_mac &&
           ustd::Clock::tick_count() - loan->second.lent_at >= dhcp_loan_ms_;
}

// Lists what a card may register at. A card with a record gets that one row; otherwise the slot
// lent to it comes first and the rest follow in rising address order. The pointers lead into the
// table and hold only while the caller keeps the lock.
std::vector<const ClientManager::ClientInfo*> ClientManager::free_slots_locked(const cs::ClientMac& card) const {
    std::vector<const ClientInfo*> slots;
    const auto own = card.is_zero() ? clients_.cend() : registered_record_locked(card);
    // For a zero card `own` is already the end, so it passes through here and no loan is looked
    // for.
    const auto place = own != clients_.cend() || card.is_zero() ? own : lent_slot_locked(card);
    const ClientInfo* first = place != clients_.cend() ? &place->second : nullptr;
    if (first != nullptr) slots.push_back(first);
    if (own != clients_.cend()) return slots;
    for (const auto& [ip, record] : clients_) {
        // Comparing the objects' addresses keeps the loan that leads the list from being listed a
        // second time.
        if (&record != first && registration_takes_locked(record, card, own)) slots.push_back(&record);
    }
    return slots;
}

void ClientManager::add_entry(FreeSlotPage& out, const ClientInfo& record) {
    out.entries.push_back(FreeSlotEntry{record.client_ip, record.name()});
}

namespace {

// Where `reference` stands among the listed slots: its index, or, when it is not listed (taken
// since), the number of listed slots below its address.
size_t position_of(const std::vector<const cs::ClientInfo*>& slots, uint32_t reference) {
    size_t below = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i]->client_ip == reference) return i;
        // The count goes on after a higher address, because the card's own loan may lead the list
        // out of order: for .50, .10, .20 and the reference .15 the result is 1.
        if (slots[i]->client_ip < reference) ++below;
    }
    return below;
}

}  // namespace

// Fills the page that holds the selected slot. A card with a record or loan gets its own place
// selected, another card the remembered free slot, chosen anew if it has been taken. When there is
// nothing to offer, the reason is logged and `out` stays as the caller passed it.
void ClientManager::get_current_client_infor(FreeSlotPage& out, const cs::ClientMac& card) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::vector<const ClientInfo*> slots = free_slots_locked(card);
    const auto own = card.is_zero() ? clients_.cend() : registered_record_locked(card);
    // The front of the list is the card's own place only if the card has a record or the front
    // slot carries it; otherwise it is simply the lowest slot on offer.
    const bool own_place =
        !slots.empty() && !card.is_zero() && (own != clients_.cend() || slots.front()->client_mac == card);
    uint32_t selected = own_place ? slots.front()->client_ip : current_free_slot_;
    auto it = clients_.find(selected);
    // A selected slot that a console or a registration has taken since is chosen again too, so
    // the screen never pages past the last free slot looking for it.
    if (!own_place && (selected == 0 || it == clients_.end() || !registration_takes_locked(it->second, card, own))) {
        select_next_free_slot(0);
        selected = current_free_slot_;
    }
    // select_next_free_slot sees only rows without a card, while the list also has slots whose
    // loan has lapsed, so the list may still offer one when the search found none.
    if (selected == 0 && !slots.empty()) selected = slots.front()->client_ip;  // a lapsed loan only
    if (selected == 0) {
        // The operator adds free slots (records without a card) on the console.
        if (clients_.empty()) {
            USTD_LOG(ustd::log::kWarning,
                     "find free IP failed: no free address slot for card %s, the client table is empty",
                     card.text().c_str());
        } else {
            USTD_LOG(
                ustd::log::kWarning,
                "find free IP failed: no free address slot for card %s among the %zu records %s-%s of the "
                "client table",
                card.text().c_str(), clients_.size(), base::format_ipv4(clients_.begin()->first).c_str(),
                base::format_ipv4(clients_.rbegin()->first).c_str());
        }
        return;
    }
    uint32_t page = 1;
    uint32_t on_page = 0;
    bool holds_current = false;
    out.entries.clear();
    for (const ClientInfo* slot : slots) {
        if (out.entries.size() < kSlotsPerPage) {
            add_entry(out, *slot);
            if (slot->client_ip == selected) {
                holds_current = true;
            }
        }
        ++on_page;
        // A full page without the selected slot is thrown away and the next one begun. With ten to
        // a page, 25 slots and the selected one at position 12, positions 0 to 9 are dropped and
        // 10 to 19 stay as page 2. Later slots find the page full and are only passed over.
        if (on_page == kSlotsPerPage && !holds_current) {
            out.entries.clear();
            on_page = 0;
            ++page;
        }
    }
    out.total = static_cast<uint32_t>(slots.size());
    out.page = page;
    out.selected = selected;
}

// The total counts the whole list and not the page. With no slot to offer the page is still 1 and
// the selection 0.
void ClientManager::get_first_page(FreeSlotPage& out, const cs::ClientMac& card) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::vector<const ClientInfo*> slots = free_slots_locked(card);
    out.entries.clear();
    for (size_t i = 0; i < slots.size() && i < kSlotsPerPage; ++i) {
        add_entry(out, *slots[i]);
    }
    out.total = static_cast<uint32_t>(slots.size());
    out.page = 1;
    out.selected = out.entries.empty() ? 0 : out.entries.front().client_ip;
}

void ClientManager::get_last_page(FreeSlotPage& out, const cs::ClientMac& card) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::vector<const ClientInfo*> slots = free_slots_locked(card);
    // Rounds up: with ten to a page 21 slots make three pages, the last starting at position 20
    // with one entry, while 20 slots make two.
    uint32_t pages = static_cast<uint32_t>((slots.size() + kSlotsPerPage - 1) / kSlotsPerPage);
    if (pages == 0) {
        pages = 1;
    }
    out.entries.clear();
    for (size_t i = (pages - 1) * kSlotsPerPage; i < slots.size(); ++i) {
        add_entry(out, *slots[i]);
    }
    out.total = static_cast<uint32_t>(slots.size());
    out.page = pages;
    out.selected = out.entries.empty() ? 0 : out.entries.front().client_ip;
}

// Shows the slots just before the reference as a sliding window and not a fixed page. With ten to
// a page and the reference at position 20, positions 0 to 19 go in, the ring keeps 10 to 19 and
// the page number is 3 minus 1. With the reference at 12 the ring keeps 2 to 11 and the page is 1.
void ClientManager::get_previous_page(uint32_t reference, bool select_last, FreeSlotPage& out,
                                      const cs::ClientMac& card) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::vector<const ClientInfo*> slots = free_slots_locked(card);
    const size_t reference_at = position_of(slots, reference);
    std::deque<size_t> ring;  // the last ten that went in, by position
    size_t went_in = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        // The second half of the test fills the first page even when the reference stands within
        // it.
        if (i < reference_at || i < kSlotsPerPage) {
            ring.push_back(i);
            ++went_in;
        }
        if (ring.size() > kSlotsPerPage) {
            ring.pop_front();
        }
    }
    out.entries.clear();
    for (size_t i : ring) {
        add_entry(out, *slots[i]);
    }
    out.total = static_cast<uint32_t>(slots.size());
    if (went_in > kSlotsPerPage) {
        // The last entry is the one next to the reference, for moving up one line; the first entry
        // is for turning a whole page.
        out.selected = select_last ? out.entries.back().client_ip : out.entries.front().client_ip;
        const uint32_t reference_page = static_cast<uint32_t>(reference_at / kSlotsPerPage) + 1;
        out.page = reference_page > 1 ? reference_page - 1 : 1;
        return;
    }
    out.page = 1;
    out.selected = 0;
    // The first page may run past the reference, so its last entry would be wrong here. With the
    // reference at position 3 the loop ends on position 2; with the reference at position 0 the
    // selection stays 0.
    if (select_last) {
        for (size_t i : ring) {
            if (i < reference_at) out.selected = slots[i]->client_ip;
        }
    } else if (!out.entries.empty()) {
        out.selected = out.entries.front().client_ip;
    }
}

// Lists the slots that follow the reference in the card's list and selects the first of them.
// `total` counts the whole list, while `page` is worked out from where the reference stands.
void ClientManager::get_next_page(uint32_t reference, FreeSlotPage& out, const cs::ClientMac& card) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::vector<const ClientInfo*> slots = free_slots_locked(card);
    uint32_t page = 1;
    uint32_t counted = 0;
    bool met = false;
    out.entries.clear();
    for (const ClientInfo* slot : slots) {
        if (met) {
            if (out.entries.size() < kSlotsPerPage) {
                add_entry(out, *slot);
            }
            continue;
        }
        ++counted;
        if (slot->client_ip == reference) {
            met = true;
        }
        // With ten to a page a reference that is the tenth slot gives page 2, while one that is
        // the fourth leaves page 1, although the entries then start at the fifth.
        if (counted % kSlotsPerPage == 0) {
            ++page;
        }
    }
    out.total = static_cast<uint32_t>(slots.size());
    out.page = page;
    // The last slot and a reference that is not in the list both leave the page empty and go on to
    // the rows of the table below.
    if (!out.entries.empty()) {
        out.selected = out.entries.front().client_ip;
        return;
    }
    // No free slot after the reference: the reference's record and up to nine below it, free or
    // not, lowest first.
    out.selected = 0;
    auto at = clients_.find(reference);
    if (at == clients_.end()) {
        return;
    }
    std::vector<const ClientInfo*> picked;
    // Stepping one past the reference makes the reverse walk begin with the reference itself, so
    // at least one row is picked and front() below is valid.
    for (auto it = std::make_reverse_iterator(std::next(at)); it != clients_.rend() && picked.size() < kSlotsPerPage;
         ++it) {
        picked.push_back(&it->second);
    }
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        add_entry(out, **it);
    }
    out.selected = out.entries.front().client_ip;
}

// Messages have a lock of their own, so reading one does not wait for a registry change that is
// busy with the store. A null pointer sets nothing.
void ClientManager::set_boot_message(const uint8_t* mac, uint32_t index) {
    if (mac == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(boot_message_mutex_);
    boot_messages_.emplace(cs::ClientMac::from_bytes(mac), index);
}

// Reading leaves the message in place, so a repeated request gets the same text. On false `text`
// is not touched.
bool ClientManager::get_boot_message(const uint8_t* mac, std::string& text) const {
    if (mac == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(boot_message_mutex_);
    auto it = boot_messages_.find(cs::ClientMac::from_bytes(mac));
    if (it == boot_messages_.end()) {
        return false;
    }
    text = boot_message_text(it->second);
    return true;
}

const char* ClientManager::boot_message_text(uint32_t index) {
    if (index >= sizeof(kBootMessages) / sizeof(kBootMessages[0])) {
        return kBootMessages[0];
    }
    return kBootMessages[index];
}

namespace {

// A record's card as the registered set names it (ustd::RegisteredPcs::Cards).
uint64_t registered_card(const cs::ClientMac& card) {
    uint64_t number = 0;
    // The first byte ends up highest: 00-1A-2B-3C-4D-5E gives 0x001A2B3C4D5E, and the upper 16
    // bits stay 0.
    for (const uint8_t byte : card.bytes()) number = number << 8 | byte;
    return number;
}

}  // namespace

// Works out the registered set from the whole table, for use after a load or a replacement, when
// single changes were not noted. Free and lent slots are left out. An equal set raises no change,
// so readers are not given the same set twice.
void ClientManager::publish_registered_locked() {
    ustd::RegisteredPcs::Cards registered;
    registered.reserve(clients_.size());
    for (const auto& [ip, record] : clients_) {
        if (!record.is_free_slot()) registered.emplace(ip, registered_card(record.client_mac));
    }
    if (registered != registered_) {
        registered_ = std::move(registered);
        registered_changed_ = true;
    }
    publish_registration_changes_locked();
}

// Brings the registered set in line with one address and has to be called after its row was
// changed, freed or erased. It publishes nothing itself.
void ClientManager::note_registration_locked(uint32_t client_ip) {
    const auto it = clients_.find(client_ip);
    bool changed = false;
    if (it != clients_.end() && !it->second.is_free_slot()) {
        const uint64_t card = registered_card(it->second.client_mac);
        const auto [entry, fresh] = registered_.try_emplace(client_ip, card);
        // try_emplace leaves a card already there in place, so the old value can still be compared
        // before the next line overwrites it.
        changed = fresh || entry->second != card;
        entry->second = card;
    } else {
        changed = registered_.erase(client_ip) != 0;
    }
    // The flag adds up over a batch: an unchanged row must not hide the change of an earlier one.
    registered_changed_ = registered_changed_ || changed;
}

// Called at the end of an operation, so a list with a hundred changed PCs gives one new set and an
// unchanged list gives none.
void ClientManager::publish_registration_changes_locked() {
    if (!registered_changed_) return;
    // A copy: the registry keeps following its records while tables read the published set.
    ustd::RegisteredPcs::publish_cards(registered_);
    registered_changed_ = false;
}
