#pragma once
// ClientManager: the control server's registry of the café's diskless client PCs, one record
// per client address. It is loaded once from its store at start and writes every change through
// to it; it answers the DHCP server's two look-ups, lists free address slots for the boot-time
// registration screen, and serves the console, client-agent and server-to-server services.
//
// Threads: DHCP and diskless UDP completion threads, the disk-server link and the task threads of
// the console, client-agent and server-to-server services call it at once. Every public method
// may be called from any thread unless it says otherwise: each takes the registry lock (recursive,
// so a caller that holds it through lock() may call the look-ups again) for its whole run and
// hands out copies only. The boot-message table has a mutex of its own, taken inside the registry
// lock by the DHCP look-up and alone by the boot-message query; nothing takes the registry lock
// while holding it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clients/boot_handler_registrar.h"
#include "clients/client_info.h"
#include "clients/client_mac.h"
#include "clients/client_store.h"
#include "clients/dhcp/dhcp_lookups.h"
#include "clients/pnp/pnp_store_init.h"
#include "ustd/registered_pcs.h"

namespace cs {

// What a console said of the client rows it sends. A console that tells loans from PCs (`told`)
// names the rows it sends back as a loan was listed: such a row never carries its card into the
// registry (the slot keeps the card it holds now: still lent, lent to another card, free or a
// PC's since), and every other row is the operator's entry, stored with its card (the editor's
// save of a loan's row enters that PC). A console that does not tell is judged as
// ClientManager::update_client_infor_list judges a sender.
struct ListedLoans {
    bool told = false;
    std::set<uint32_t> addresses;  // by the address the row is sent under
};

}  // namespace cs

class ClientManager {
public:
    using ClientInfo = cs::ClientInfo;

    // Boot-message indexes; the texts are in boot_message_text().
    enum BootMessage : uint32_t {
        kUnknownError = 0,
        kBuildModeOff = 1,
        kClientDisabled = 2,
        kNoSystemImage = 3,
        kNotMainServer = 4,
    };

    // Results of find_dhcp_ip_info.
    enum DhcpResult : int { kDhcpUnknown = 0, kDhcpAnswer = 1, kDhcpNoAnswer = 2 };
    // A free slot lent at a DISCOVER waits this long for the card's REQUEST: a boot ROM asks
    // within a second or two of the OFFER, a forged DISCOVER never does.
    static constexpr uint32_t kDhcpLoanMs = 10000;

    // One line of the registration screen's list of free address slots.
    struct FreeSlotEntry {
        uint32_t client_ip = 0;
        std::string client_name;
        bool operator==(const FreeSlotEntry&) const = default;
    };
    // A page of free address slots (pages of 10, numbered from 1).
    struct FreeSlotPage {
        uint32_t total = 0;     // number of free slots
        uint32_t page = 0;
        uint32_t selected = 0;  // address shown as selected; 0 = none
        std::vector<FreeSlotEntry> entries;
    };

    static constexpr uint32_t kSlotsPerPage = 10;

    // The process's registry, created on first call and never freed. Any thread.
    static ClientManager* instance();

    // A registry of its own (tests); the server uses instance().
    ClientManager();
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    // The parts the registry works with. Start-up thread only, before init(). The store is
    // required; the DHCP slots and the driver store are skipped while not set.
    void set_store(std::shared_ptr<cs::ClientStore> store);
    void set_dhcp_slots(cs::dhcp::DhcpLookupSlots* slots);
    void set_pnp_store(pnp::PnpStoreInit* pnp);
    void set_boot_handlers(cs::BootHandlerRegistrar* handlers);
    // Step 4 of init: the boot-time request handlers registered with the diskless UDP service.
    void register_handlers();

    // Start: loads the registry from the store, starts the driver store and installs the DHCP
    // look-ups. false (logged) when the store or the driver store fails. Start-up thread only.
    bool init();

    // DHCP look-up for an unknown card: lends it the free slot with the highest address (in
    // memory only) and answers it with boot file "cy2.com". 1 = slot given, 0 = none free. A
    // loan the card has not taken up with a REQUEST within the loan period is taken back first.
    int find_free_dhcp_ip_info(const uint8_t* mac, DHCPGetDiscoverInfo& answer);
    // DHCP look-up of a REQUEST: find_dhcp_ip_info, and a lent slot stays the card's until the
    // next restart.
    int find_request_dhcp_ip_info(const uint8_t* mac, DHCPGetDiscoverInfo& answer);
    // How long a lent slot waits for the card's REQUEST (kDhcpLoanMs unless set). Any thread.
    void set_dhcp_loan_ms(uint32_t ms);
    // DHCP look-up for a known card: kDhcpUnknown, kDhcpAnswer (with the boot file chosen) or
    // kDhcpNoAnswer (the client is disabled). The card's first record in address order that is
    // no loan answers; only a card without one answers as the slot lent to it.
    int find_dhcp_ip_info(const uint8_t* mac, DHCPGetDiscoverInfo& answer);

    bool find_client_infor_by_ip(uint32_t client_ip, ClientInfo& out) const;
    // The record that holds that card: the first in address order that is no loan, else the slot
    // lent to it.
    bool find_client_infor_by_mac(const uint8_t* mac, ClientInfo& out) const;
    bool find_client_infor_by_mac(const cs::ClientMac& mac, ClientInfo& out) const;
    // Appends a copy of every record in address order.
    void get_all_client_infor(std::vector<ClientInfo>& out) const;

    // Inserts a record with a new address or replaces the stored one; written through after the
    // registry lock is released, and only when the record differs from the one held. A record
    // that is no loan takes its card out of any loan.
    void save_client_infor(const ClientInfo& record);
    // Adds or replaces clients sent by a console or the main server. A replaced client keeps its
    // run-time values (on-line times, admin mode, servers, start-up system, on-line status,
    // network-card speed). A sent record is the operator's (stored with its card, and the card's
    // loans go back) unless it shows a loan back: the slot lent to the card it carries, under the
    // slot's own name; that one stays lent.
    void update_client_infor_list(const std::vector<ClientInfo>& records);
    // Makes the registry the main server's client list, whole (a secondary server's table is the
    // main server's): a client the list does not hold goes, row and all; the others are added or
    // replaced as update_client_infor_list does, every row in one write. The list is the main
    // server's table, so it holds no loan: a slot this server lent a card (while it stood in for
    // the main server) stays lent while the list keeps that slot free and holds the card nowhere.
    // A list with an address twice, or address 0 or 255.255.255.255, is refused whole with a log
    // line naming the entry; a list the store cannot write changes nothing either. false when refused.
    bool replace_client_infor_list(const std::vector<ClientInfo>& records);
    // What a console said of the rows it sends (cs::ListedLoans).
    using ListedLoans = cs::ListedLoans;
    // Adds or replaces clients a console sent, judged by what it said of them.
    void add_console_clients(const std::vector<ClientInfo>& records, const ListedLoans& listed);
    // As add_console_clients, after moving each client whose address changed (pairs of old
    // address and record): the old record and its stored row go first.
    void modify_client_infor_list(const std::vector<std::pair<uint32_t, ClientInfo>>& records,
                                  const ListedLoans& listed = ListedLoans());
    // Removes the clients of these addresses and their stored rows.
    void delete_client_infors(const std::vector<uint32_t>& addresses);

    // Sets the admin mode of a known client and writes it through; false when unknown.
    bool set_client_type(uint32_t client_ip, uint32_t value);
    // What holds the address or the card of a refused registration, for the caller's log line.
    struct RegistrationHolder {
        cs::ClientMac address_card;  // another PC's card holding the address asked; zero when none
        uint32_t card_record = 0;    // the address the card is registered at; 0 when nowhere else
    };
    // Registration of a card under an address from the registration screen: the address's record
    // takes the card (written through), a free slot lent to the card goes back (in memory) and the
    // next free slot is selected; 0 with an empty message. The card's own record asked again is 0
    // and only gives its loans back. The screen has no credential, so it never takes what another
    // record holds: 1 with the message, and nothing changed, when the address has no record,
    // another PC's card holds it or DHCP lent it to another card (while the loan lasts), or the
    // card is registered at another address (the operator moves a PC on the console). `holder`
    // says which.
    uint32_t register_card_address(const uint8_t* mac, uint32_t address, std::string& message,
                                   RegistrationHolder* holder = nullptr);
    // Sets the start-up system of a known client, in memory only.
    void set_startup_system_id(uint32_t client_ip, uint32_t disk_id);
    // Stores the network-card speed the client's task agent reported, in memory only; false when
    // the address is unknown.
    bool set_net_card_speed(uint32_t client_ip, uint32_t speed);

    // Whether some slot of some client uses that image / exactly that node of it.
    bool is_image_used(uint32_t image_id) const;
    bool is_node_used(uint32_t image_id, uint32_t node_id) const;

    // Selects the slot no card holds at or after `address` (or the nearest below it), or with 0
    // the first such slot; 0 when none.
    void select_next_free_slot(uint32_t address);
    uint32_t current_free_slot() const;

    // Pages of the registration screen of `card`: the slots its registration takes
    // (register_card_address asks the same question), its own place first (its record, which is
    // then the only one; else the slot lent to it), then the slots no card holds (a loan whose
    // card never took it up counts as free once its period is over), in address order. A zero
    // card is a new card without a loan. The current page preselects the card's own place, else
    // the selected free slot; it names the card in its Warning when nothing is free.
    void get_current_client_infor(FreeSlotPage& out, const cs::ClientMac& card = cs::ClientMac());
    void get_first_page(FreeSlotPage& out, const cs::ClientMac& card = cs::ClientMac()) const;
    void get_last_page(FreeSlotPage& out, const cs::ClientMac& card = cs::ClientMac()) const;
    // The ten slots listed before `reference`; selects the last of them when `select_last`.
    void get_previous_page(uint32_t reference, bool select_last, FreeSlotPage& out,
                           const cs::ClientMac& card = cs::ClientMac()) const;
    // The slots listed after `reference`.
    void get_next_page(uint32_t reference, FreeSlotPage& out, const cs::ClientMac& card = cs::ClientMac()) const;

    // Remembers why a card was sent the error boot file; a card keeps its first message.
    void set_boot_message(const uint8_t* mac, uint32_t index);
    // Copies the text of the card's message; false (text untouched) when it has none.
    bool get_boot_message(const uint8_t* mac, std::string& text) const;
    // The text of a message index ("未知错误" for an index beyond the table).
    static const char* boot_message_text(uint32_t index);

    // The registry lock, for callers that must keep several calls together. Any thread.
    std::recursive_mutex& lock() const { return mutex_; }

private:
    static void fill_answer(const ClientInfo& record, DHCPGetDiscoverInfo& answer);
    static void set_boot_file(DHCPGetDiscoverInfo& answer, const char* name);
    // The record a registered card answers as: the first in address order holding it that DHCP
    // did not only lend; end() when none. Registry lock held.
    std::map<uint32_t, ClientInfo>::const_iterator registered_record_locked(const cs::ClientMac& card) const;
    // The first slot in address order DHCP lent to the card; end() when none. Registry lock held.
    std::map<uint32_t, ClientInfo>::const_iterator lent_slot_locked(const cs::ClientMac& card) const;
    // The index of cards: every card a record holds (registered or lent) and the addresses of those
    // records, ascending. Each change of a record's card, and each record added or removed, goes
    // through the functions below, so that no look-up by card walks the table. Registry lock held.
    // The first record holding the card whose dhcp_assigned is that value; end() when none.
    std::map<uint32_t, ClientInfo>::const_iterator first_holder_locked(const cs::ClientMac& card,
                                                                       uint32_t dhcp_assigned) const;
    // The addresses whose records hold the card, ascending; none for the zero card.
    const std::set<uint32_t>& rows_of_card_locked(const cs::ClientMac& card) const;
    // A record of the table takes another card (the zero card: none).
    void set_card_locked(ClientInfo& record, const cs::ClientMac& card);
    void unindex_card_locked(uint32_t client_ip, const cs::ClientMac& card);
    // Inserts the record, or replaces the one of its address.
    void put_record_locked(const ClientInfo& record);
    // Removes the address's record; nothing when there is none.
    void erase_record_locked(uint32_t client_ip);
    // After the table was loaded or replaced whole.
    void rebuild_card_index_locked();
    // Every slot lent to the card is free again (in memory; a loan is never stored): a record
    // that is no loan holds the card now. Registry lock held.
    void give_back_loans_locked(const cs::ClientMac& card);
    // Start: a Warning for each card more than one row holds (an earlier version could store
    // that), naming the rows and the one the card answers as. Registry lock held.
    void report_shared_cards_locked() const;
    // Removes the address's row (true when there is no store); registry lock held.
    bool remove_row_locked(uint32_t client_ip);
    // Records of a list change waiting to be stored together, by address: the record as it will
    // stand and whether its address is new to the registry.
    struct PendingRecord {
        ClientInfo record;
        bool is_new = false;
    };
    using PendingRecords = std::map<uint32_t, PendingRecord>;
    // The values a client reported at run time, which a sender does not know, from the stored
    // record into the sent one.
    static void keep_run_time_values(const ClientInfo& stored, ClientInfo& record);
    // Adds a sent record to `pending`, keeping the run-time values of the record it replaces
    // (one pending for its address, else the registry's) and judging its card by what the
    // console said (nullptr: a sender that does not tell loans); registry lock held.
    void update_one_locked(ClientInfo record, PendingRecords& pending,
                           const ListedLoans* listed = nullptr) const;
    // Stores the pending records that differ from the registry's in one write, then takes them
    // into the registry; on a failed write the registry keeps its stored records. Empties
    // `pending`; registry lock held.
    void store_pending_locked(PendingRecords& pending);
    // Writes the address's record as it now stands (nothing when it is gone); the caller may hold
    // the registry lock.
    void write_through(cs::ClientStore& store, uint32_t client_ip, bool is_new);
    // Whether a registration of `card` takes the slot: no other card holds it (a loan not taken
    // up counts as gone once its period is over) and the card has no record elsewhere (`own`,
    // its registered record or end()). Registry lock held.
    bool registration_takes_locked(const ClientInfo& slot, const cs::ClientMac& card,
                                   std::map<uint32_t, ClientInfo>::const_iterator own) const;
    // The slots the screen of `card` lists, in the order of the pages. Registry lock held.
    std::vector<const ClientInfo*> free_slots_locked(const cs::ClientMac& card) const;
    // The Warning that no slot is free for a new card, naming the loans; at most one a minute.
    void report_no_free_slot_locked(const cs::ClientMac& card);
    // Frees the slots lent longer than the loan period ago that their card never asked for.
    void take_back_untaken_loans_locked();
    static void add_entry(FreeSlotPage& out, const ClientInfo& record);
    // The registered set (ustd::RegisteredPcs: the addresses whose records hold a card, with it) follows
    // each change of a record; a save that changes neither card nor address costs a look-up and
    // publishes nothing, and a batch of records publishes once. All with the registry lock held.
    // Rebuilds the set from every record and publishes it when it changed (start-up).
    void publish_registered_locked();
    // The address's record (or its absence) as it now stands enters the set.
    void note_registration_locked(uint32_t client_ip);
    // Publishes the set when a note changed it since the last publish.
    void publish_registration_changes_locked();

    mutable std::recursive_mutex mutex_;
    std::map<uint32_t, ClientInfo> clients_;  // guarded by mutex_
    // guarded by mutex_; each card a record of clients_ holds -> the addresses holding it
    std::map<cs::ClientMac, std::set<uint32_t>> card_rows_;
    ustd::RegisteredPcs::Cards registered_;   // guarded by mutex_; as the records stand, with their cards
    bool registered_changed_ = false;         // guarded by mutex_; registered_ not published yet
    uint32_t current_free_slot_ = 0;          // guarded by mutex_
    struct Loan {
        cs::ClientMac card;
        uint32_t lent_at = 0;  // ustd::Clock tick
    };
    std::map<uint32_t, Loan> untaken_loans_;  // guarded by mutex_; slot address -> loan without a REQUEST yet
    uint32_t dhcp_loan_ms_ = kDhcpLoanMs;     // guarded by mutex_
    static constexpr uint32_t kNoFreeSlotReportMs = 60000;
    bool no_free_slot_reported_ = false;      // guarded by mutex_
    uint32_t no_free_slot_reported_at_ = 0;   // guarded by mutex_; ustd::Clock tick

    std::shared_ptr<cs::ClientStore> store_;
    // Every row write is made under it, taken inside the registry lock: a write-through (made
    // after the registry lock is let go) is never overtaken by the row of a later change.
    std::mutex store_write_mutex_;
    cs::dhcp::DhcpLookupSlots* dhcp_slots_ = nullptr;
    pnp::PnpStoreInit* pnp_ = nullptr;
    cs::BootHandlerRegistrar* boot_handlers_ = nullptr;

    mutable std::mutex boot_message_mutex_;
    std::map<cs::ClientMac, uint32_t> boot_messages_;  // guarded by boot_message_mutex_
};
