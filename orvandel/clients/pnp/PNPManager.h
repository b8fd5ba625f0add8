#pragma once
// The network-card driver store. The official store PNP is only read; a device a client asks
// for is copied from it into the local store LPNP (a package folder named after the device's
// ids, a combined registry file, new ids from 10001) and every answer comes from LPNP. The
// same object loads and caches the files clients read piece by piece: from LPNP, else from the
// client's own folder PNP\<address>, else from PNP; "Boot\cy0.com" is held unscrambled.
//
// What clients can grow is bounded: the local store holds at most kMaxLocalPackages copies. A
// copy serves every PC with the same card and counts once. A PC answered with a copy holds it
// (a hold): until kHoldMs after that PC's answer or its last read of a file of it; one address
// holds at most kMaxHeldPerClient copies at a time, past them it is still answered but holds
// nothing more. A copy that finds the store full takes the place of the copy that gives way by
// the fair shares (ustd/fair_shares.h). Claims: the copies, each of the claimant (ustd/claimants.h)
// of the address it was made for (a copy loaded from disk: of the first address answered with it or
// reading it since the start, else of none). Proof: a hold running on it, or a read of a file of it within
// kHoldMs; a held copy is entered proven, not exempt, so that holds one PC takes under many addresses still
// give way by the rule. Grace kCopyGraceMs, allowance kMaxHeldPerClient. Nothing giving way, the request is
// refused (logged) and nothing is dropped. A dropped copy's folder is renamed away under index_lock_ and
// removed after it is let go. A copy can be made again from the official store at any time; the drivers the
// console imported (no copy's folder and registry file names) are never dropped and do not
// count. Holds and reads are known in memory only: after a restart no copy is held. At most
// kMaxRememberedPerClient devices remembered without a driver for one client and
// kMaxRememberedTotal in all, and those are never written to the index files.
//
// Every name from a client or an index file is confined to its store folder and found there
// without regard to case; a refused name is logged and answered as missing. The cache is capped
// per file and in total (the oldest file is dropped); a client-specific file is keyed by
// (name, client).
//
// A copy is entered in the index files and answered only when every file it lists was written
// (its drivers, its registry files and the combined registry file); otherwise its folder is
// removed and the PC is answered as having no driver, so that its next request makes a whole
// copy.
//
// Threads: the look-ups run on the UDP pool's threads, several at once, the console calls on
// the console service's thread. index_lock_ guards the six contexts; cache_lock_ guards the
// cache. copy_lock_ makes copies one at a time; a copy's files are written under it alone, so
// answers from the local store never wait for a copy's files. The order is copy_lock_, then
// cache_lock_ (ReloadPNPInformation), then index_lock_; nothing takes them the other way round.
// state_lock_ (the copies' claims, holds and reads) is taken last, so a file read never waits
// for a copy being made.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bsbv/bsbv_client_bodies.h"
#include "clients/pnp/PNPFileInformation.h"
#include "clients/pnp/PNPRequests.h"
#include "clients/pnp/pnp_store_init.h"
#include "pnpidx/PNPInformationLoader.h"
#include "ustd/fair_shares.h"
#include "ustd/followed_claimants.h"

namespace pnp {

class PNPManager : public PnpStoreInit {
public:
    static constexpr size_t kMaxCacheBytes = 256u << 20;
    static constexpr size_t kRegBlockBytes = 10240;
    static constexpr uint32_t kMaxHeldPerClient = 8;
    static constexpr uint32_t kHoldMs = 5 * 60 * 1000;
    // A boot loader reads its driver's files right after the answer: the round trip and the
    // answer's turn at the port take far less.
    static constexpr int64_t kCopyGraceMs = 1000;
    static constexpr size_t kMaxLocalPackages = 512;
    static constexpr size_t kMaxRememberedPerClient = 32;
    static constexpr size_t kMaxRememberedTotal = 4096;

    // The process's store over the program folder. Any thread.
    static PNPManager& instance();

    explicit PNPManager(std::string program_folder = {});
    ~PNPManager() override = default;

    // Start-up thread: loads the six contexts (the program folder of the constructor, else the
    // program's own folder).
    bool Init() override;
    // 1 with the answer fields filled, 0 when no driver; changed true when the local store's
    // device list changed (a package copied or a device remembered). A card that must first be
    // copied from the official store is copied here, unless may_copy is false: then nothing is
    // done and kCopyNeeded is returned (the caller asks again where a copy may take long).
    static constexpr int kCopyNeeded = 2;
    int GetPnpDevInfo(PNPDevRequest& request, bool& changed, bool may_copy = true);
    bool GetPnpFileInfor(PNPFileRequest& request);
    bool GetPnpFileData(PNPReadRequest& request);
    // Console thread: empties the cache and reads the local store's indexes again.
    bool ReloadPNPInformation();
    // The local store's devices, 5.1 32-bit first, each in key order.
    bool CollectLocalDevices(std::vector<pkt::bsbv::ClientPnpItem>& list);

    // Official context index of a client system; -1 when it has no store.
    static int CalcSystemTypeToItemIndex(uint16_t major, uint16_t minor, uint16_t bits);
    // Tests: the loader (its write step).
    pnpidx::PNPInformationLoader& loader() { return loader_; }
    // Tests: the step that copies one driver file into a copy's folder (ustd::copy_file when
    // unset). Before the first request.
    using CopyStep = std::function<bool(const std::string& source, const std::string& target)>;
    void set_copy_step(CopyStep step);

private:
    using Key = pnpidx::PNPDeviceKey;
    using FirstIndex = std::map<Key, pnpidx::PNPFirstIndexInfo>;
    struct CachedFile {
        uint32_t client = 0;  // 0: the shared file of that name
        std::shared_ptr<const PNPFileInformation> file;
    };

    static std::optional<Key> MatchPNPDevInformation(const FirstIndex& index, const Key& key, int mode);
    // What is known of a copy in memory, keyed by fetch_key(context, tag).
    struct CopyState {
        uint32_t made_for = 0;     // the address whose claim it is; 0: none yet (loaded from disk)
        bool fetched = false;      // a file of it was read since the start
        int64_t alive_until = 0;   // steady ms: its claim is proven until then
        std::map<uint32_t, int64_t> holds;  // address -> steady ms its hold ends
    };
    // Where a copy of the local store is: its context and package id.
    struct CopyPlace {
        size_t context = 0;
        uint32_t id = 0;
    };

    enum class Found { kAnswered, kNoDriver, kCopy };
    // What a copy takes from the official store, read under index_lock_ and copied outside it.
    struct CopyPlan {
        int index = 0;  // the official context
        Key key;
        std::string tag;      // the copy's folder name
        std::string package;  // its folder
        std::string official_folder;
        std::string card_name;
        pnpidx::PNPSecondIndexInfo official;
        uint32_t official_id = 0;  // its package in the official context
    };
    // The answer from the local store (kAnswered, the fields filled); an unknown card is
    // remembered (kNoDriver); kCopy when the official store has the card. Under index_lock_.
    Found LookUpDevice(PNPDevRequest& request, bool& changed);
    // Copies the card and answers from the copy; the folders of copies dropped for it go to
    // `dropped`. Takes copy_lock_ and index_lock_.
    int CopyAndAnswer(PNPDevRequest& request, bool& changed, std::vector<std::string>& dropped);
    bool PlanCopy(int index, const Key& key, CopyPlan& plan);  // under index_lock_
    // Writes the copy's files into its folder and lists them in `entry`; true when every file
    // was written. A file the official store does not hold is left out of the copy and its list;
    // false when it holds none of them. Under copy_lock_, outside index_lock_.
    bool CopyFiles(const CopyPlan& plan, pnpidx::PNPSecondIndexInfo& entry);
    // Enters a whole copy in the local store's index files. Under index_lock_.
    bool EnterCopy(const CopyPlan& plan, pnpidx::PNPSecondIndexInfo entry, uint32_t client);
    // Renames a copy's folder away into `dropped` (removed in place when it cannot be renamed).
    // Under index_lock_.
    void SetAside(const std::string& folder, const std::string& tag, std::vector<std::string>& dropped);
    // The local store's copies by key (the console's own drivers are not among them), each entered
    // as a claim: a claim whose holds and reads lapsed is unproven again, and registrations follow
    // the client table. Under index_lock_ and state_lock_.
    std::map<std::string, CopyPlace> ClaimLocalCopies(int64_t now);
    // The claimants as they stand at now, followed by shares_. Under state_lock_.
    const ustd::Claimants& FollowClaimants(int64_t now);
    // Enters the copy as a claim of `client` when it is nobody's yet. Under state_lock_.
    void Claim(const std::string& key, CopyState& state, uint32_t client, int64_t now);
    // Drops the copies that give way to the client's when the store is full; false when none
    // gives way or one could not be dropped. The dropped copies' folders, renamed away, go to
    // `dropped`. Under index_lock_.
    bool MakeRoomForCopy(uint32_t client, std::vector<std::string>& dropped);
    // The client answered with a copy holds it, within its share. Under index_lock_.
    void HoldCopy(size_t context, const std::string& tag, uint32_t client);
    bool DropCopy(size_t context, uint32_t id, bool fetched, const std::string& why,
                  std::vector<std::string>& dropped);  // under index_lock_
    // Removes folders renamed away; outside index_lock_ (it may take long).
    static void RemoveDroppedFolders(const std::vector<std::string>& folders);
    // A file of the local store was read: its copy counts as fetched, and the reader's hold on
    // it, if any, runs kHoldMs from now.
    void NoteFetched(const std::string& name, uint32_t client);
    // The folder name of a copy's package, or "" for the console's own drivers.
    static std::string copy_tag(const pnpidx::PNPSecondIndexInfo& package);
    static std::string fetch_key(size_t context, const std::string& tag);
    // Writes the combined registry file of a copy's folder; false when it is not whole.
    bool PackageRegFile(const std::vector<std::string>& reg_files, const std::string& folder, const std::string& tag);
    std::shared_ptr<const PNPFileInformation> FindCachedFile(const std::string& name, uint32_t client,
                                                             bool remove);      // under cache_lock_
    void add_to_cache(std::shared_ptr<const PNPFileInformation> file, uint32_t client);  // under cache_lock_
    std::string client_folder(uint32_t client) const;

    std::mutex copy_lock_;
    CopyStep copy_step_;  // guarded by copy_lock_
    std::set<std::pair<int, uint32_t>> lacking_logged_;  // guarded by copy_lock_: (official context, package)
    std::recursive_mutex index_lock_;
    pnpidx::PNPInfoContextEx contexts_[pnpidx::PNPInformationLoader::kContexts];  // guarded by index_lock_
    uint64_t dropped_count_ = 0;  // guarded by index_lock_: names the folders renamed away
    std::mutex state_lock_;
    // Guarded by state_lock_: "<system>\\<tag>" (upper case) -> what is known of that copy.
    std::map<std::string, CopyState> states_;
    // Who counts as one PC in shares_ (ustd/claimants.h); guarded by state_lock_.
    ustd::FollowedClaimants claimants_{ustd::FollowedClaimants::kPerRequestReadMs};
    // The copies as claims of their addresses' claimants; guarded by state_lock_.
    ustd::FairShares<std::string, uint64_t> shares_{
        ustd::ShareRules{.grace_ms = kCopyGraceMs, .allowance = kMaxHeldPerClient}};
    std::string program_folder_;                                                   // set before Init
    pnpidx::PNPInformationLoader loader_;
    std::recursive_mutex cache_lock_;
    std::list<CachedFile> cache_;  // guarded by cache_lock_; oldest first
    size_t cache_bytes_ = 0;       // guarded by cache_lock_
};

}  // namespace pnp
