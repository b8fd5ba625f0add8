#include "clients/pnp/PNPManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>

#include "base/file_util.h"
#include "base/net_util.h"
#include "config/exe_location.h"
#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace pnp {

namespace {

using pnpidx::PNPInformationLoader;

constexpr uint32_t kSystemCodes[3] = {51, 61, 63};
constexpr uint32_t kFirstLocalId = 10000;  // new ids go above it
// A dropped copy's folder is renamed to this prefix, the tag and a number, then removed.
constexpr const char* kDroppedPrefix = "~dropped-";

std::string without_spaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

// The part after the last separator (GBK-aware); the whole name without one.
std::string file_part(const std::string& name) {
    const size_t at = platform::gbk::find_last_of(name, "\\/");
    return at == std::string::npos ? name : name.substr(at + 1);
}

// The folder name of a copy: the device's ids in upper-case hex ("%04X%04X%02X").
bool is_tag(const std::string& text) {
    return text.size() >= 10 && text.size() <= 18 &&
           text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An existing folder that is not a link.
bool real_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

PNPManager& PNPManager::instance() {
    static PNPManager* store = new PNPManager();
    return *store;
}

PNPManager::PNPManager(std::string program_folder) : program_folder_(std::move(program_folder)) {}

bool PNPManager::Init() {
    if (program_folder_.empty()) program_folder_ = cybs::config::exe_dir();
    std::vector<std::string> left;
    bool loaded = false;
    {
        std::lock_guard<std::recursive_mutex> index(index_lock_);
        loaded = loader_.Init(contexts_, program_folder_);
        // Folders of copies dropped by a run that stopped before it had removed them.
        for (size_t i = 1; i < PNPInformationLoader::kContexts && loaded; i += 2) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(contexts_[i].folder, error)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(kDroppedPrefix, 0) == 0) left.push_back(entry.path().string());
            }
        }
    }
    RemoveDroppedFolders(left);
    return loaded;
}

int PNPManager::CalcSystemTypeToItemIndex(uint16_t major, uint16_t minor, uint16_t bits) {
    USTD_LOG(ustd::log::kDebug, "client System: nSys:%d,nSub:%d,nBits:%d", major, minor, bits);
    if (major == 5 && minor == 1 && bits == 32) return 0;
    if (major == 6 && minor == 1 && bits == 32) return 2;
    if (major == 6 && minor == 1 && bits == 64) return 4;
    return -1;
}

std::optional<PNPManager::Key> PNPManager::MatchPNPDevInformation(const FirstIndex& index, const Key& key, int mode) {
    Key tried = key;
    if (mode == 1 || mode == 3) tried.RevisionID = 0;
    if (mode == 2 || mode == 3) tried.SubVenDevID = 0;
    if (index.count(tried) != 0) return tried;
    USTD_LOG(ustd::log::kDebug, "Fail to VenDevID=%u,SubVenDevID=%u,RevisionID=%u!", tried.VenDevID,
             tried.SubVenDevID, tried.RevisionID);
    return std::nullopt;
}

int PNPManager::GetPnpDevInfo(PNPDevRequest& request, bool& changed, bool may_copy) {
    {
        std::lock_guard<std::recursive_mutex> index_guard(index_lock_);
        const Found found = LookUpDevice(request, changed);
        if (found != Found::kCopy) return found == Found::kAnswered ? 1 : 0;
    }
    if (!may_copy) return kCopyNeeded;
    std::vector<std::string> dropped;
    const int result = CopyAndAnswer(request, changed, dropped);
    // Removing a package's files takes long: the other requests do not wait for it.
    RemoveDroppedFolders(dropped);
    return result;
}

void PNPManager::set_copy_step(CopyStep step) {
    std::lock_guard<std::mutex> guard(copy_lock_);
    copy_step_ = std::move(step);
}

void PNPManager::RemoveDroppedFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        if (error) {
            USTD_LOG(ustd::log::kWarning, "folder of a dropped driver copy %s not removed: %s",
                     platform::log_name(folder).c_str(), error.message().c_str());
        }
    }
}

PNPManager::Found PNPManager::LookUpDevice(PNPDevRequest& request, bool& changed) {
    const int index = CalcSystemTypeToItemIndex(request.major, request.minor, request.bits);
    if (index < 0) return Found::kNoDriver;
    USTD_LOG(ustd::log::kDebug, "system index :%u vendev:%u,sub_vendev:%u,revision:%u.",
             static_cast<unsigned>(index), request.VenDevID, request.SubVenDevID, request.RevisionID);
    const Key requested{request.VenDevID, request.SubVenDevID, request.RevisionID};
    pnpidx::PNPInfoContextEx& local = contexts_[index + 1];
    std::optional<Key> key;
    for (int mode = 0; mode < 4 && !key; ++mode) key = MatchPNPDevInformation(local.first_index, requested, mode);
    if (key) {
        auto first = local.first_index.find(*key);
        if (first == local.first_index.end()) return Found::kNoDriver;
        first->second.requester = request.client;
        auto second = local.second_index.find(first->second.second_id);
        if (second == local.second_index.end()) return Found::kNoDriver;
        request.card_name += first->second.card_name;
        const std::string prefix = std::string(PNPInformationLoader::kSystem[index + 1]) + "\\";
        if (!second->second.reg_files.empty()) request.reg_files.push_back(prefix + second->second.reg_files.front());
        PNPFileGroup group;
        group.server_name = second->second.server_name;
        group.group_name = second->second.group_name;
        for (const std::string& f : second->second.sys_files) group.files.push_back(prefix + f);
        request.file_groups.push_back(std::move(group));
        HoldCopy(static_cast<size_t>(index + 1), copy_tag(second->second), request.client);
        return Found::kAnswered;
    }
    for (int mode = 0; mode < 4; ++mode) {
        if (MatchPNPDevInformation(contexts_[index].first_index, requested, mode)) return Found::kCopy;
    }
    // Remembered without a driver (in memory only) until the next reload, within bounds.
    size_t mine = 0;
    size_t all = 0;
    for (size_t i = 1; i < PNPInformationLoader::kContexts; i += 2) {
        for (const auto& [k, info] : contexts_[i].first_index) {
            if (info.second_id != pnpidx::kNoDriver) continue;
            ++all;
            if (info.requester == request.client) ++mine;
        }
    }
    if (mine < kMaxRememberedPerClient && all < kMaxRememberedTotal) {
        local.first_index[requested] = pnpidx::PNPFirstIndexInfo{std::string(), pnpidx::kNoDriver, request.client};
        changed = true;
    }
    USTD_LOG_PEER(base::format_ipv4(request.client).c_str(), ustd::log::kDebug, "Failed to match any item");
    return Found::kNoDriver;
}

int PNPManager::CopyAndAnswer(PNPDevRequest& request, bool& changed, std::vector<std::string>& dropped) {
    // Copies are made one at a time; their files are written outside index_lock_, so answers from
    // the local store and file reads go on meanwhile. Only a copy adds a package, so the room
    // made before the files are written is still there after (checked again all the same: a
    // reload may have read more packages).
    std::lock_guard<std::mutex> copy_guard(copy_lock_);
    const int index = CalcSystemTypeToItemIndex(request.major, request.minor, request.bits);
    const Key requested{request.VenDevID, request.SubVenDevID, request.RevisionID};
    CopyPlan plan;
    {
        std::lock_guard<std::recursive_mutex> index_guard(index_lock_);
        // The request before this one may have made the same copy meanwhile.
        const Found found = LookUpDevice(request, changed);
        if (found != Found::kCopy) return found == Found::kAnswered ? 1 : 0;
        const bool planned = MakeRoomForCopy(request.client, dropped) && PlanCopy(index, requested, plan);
        changed = changed || !dropped.empty();  // a dropped copy leaves the device list
        if (!planned) return 0;
    }
    pnpidx::PNPSecondIndexInfo entry;
    const bool whole = CopyFiles(plan, entry);
    std::lock_guard<std::recursive_mutex> index_guard(index_lock_);
    if (whole && MakeRoomForCopy(request.client, dropped) && EnterCopy(plan, std::move(entry), request.client)) {
        changed = true;
        return LookUpDevice(request, changed) == Found::kAnswered ? 1 : 0;
    }
    // No index names it: its folder goes, and the card's next request makes a whole copy.
    USTD_LOG_PEER(base::format_ipv4(request.client).c_str(), ustd::log::kWarning,
                  "driver copy %s of %s not made; the PC is answered without a driver for now", plan.tag.c_str(),
                  PNPInformationLoader::kSystem[index + 1]);
    SetAside(plan.package, plan.tag, dropped);
    return 0;
}

std::string PNPManager::copy_tag(const pnpidx::PNPSecondIndexInfo& package) {
    // A copy lists "<tag>\\total_<tag>.reg.reg" first; the tag is the device's ids in hex.
    if (package.reg_files.empty()) return {};
    const std::string& first = package.reg_files.front();
    const std::string tag = first.substr(0, first.find('\\'));
    if (!is_tag(tag)) return {};
    return first == tag + "\\total_" + tag + ".reg.reg" ? tag : std::string();
}

std::string PNPManager::fetch_key(size_t context, const std::string& tag) {
    return upper(std::string(PNPInformationLoader::kSystem[context]) + "\\" + tag);
}

void PNPManager::NoteFetched(const std::string& name, uint32_t client) {
    // "<system>\\<tag>\\<file>": a file of a copy's package folder.
    const size_t first = name.find('\\');
    if (first == std::string::npos) return;
    const size_t second = name.find('\\', first + 1);
    if (second == std::string::npos) return;
    std::string key = upper(name.substr(0, second));
    if (!is_tag(key.substr(first + 1))) return;
    const int64_t now = ustd::Clock::steady_ms();
    std::lock_guard<std::mutex> guard(state_lock_);
    auto state = states_.find(key);
    if (state == states_.end()) {
        // A copy loaded from disk that nobody was answered with since: bounded by what lies there.
        if (states_.size() >= kMaxLocalPackages * 4) return;
        state = states_.emplace(std::move(key), CopyState{}).first;
    }
    state->second.fetched = true;
    auto hold = state->second.holds.find(client);
    if (hold != state->second.holds.end() && hold->second > now) hold->second = now + kHoldMs;
    // A read proves the copy's claim.
    Claim(state->first, state->second, client, now);
    state->second.alive_until = std::max(state->second.alive_until, now + int64_t{kHoldMs});
    shares_.prove(state->first);
}

void PNPManager::Claim(const std::string& key, CopyState& state, uint32_t client, int64_t now) {
    if (state.made_for != 0 || client == 0) return;
    // A copy loaded from disk is the claim of the first address answered with it or reading it.
    state.made_for = client;
    shares_.remove(key);
    shares_.add_from(key, client, FollowClaimants(now), now);
}

const ustd::Claimants& PNPManager::FollowClaimants(int64_t now) {
    claimants_.refresh(now);
    shares_.follow(claimants_.claimants());
    return claimants_.claimants();
}

void PNPManager::HoldCopy(size_t context, const std::string& tag, uint32_t client) {
    if (tag.empty() || client == 0) return;  // the console's own drivers are never dropped
    const int64_t now = ustd::Clock::steady_ms();
    std::lock_guard<std::mutex> guard(state_lock_);
    size_t held = 0;
    for (auto& [key, state] : states_) {
        std::erase_if(state.holds, [now](const auto& hold) { return hold.second <= now; });
        held += state.holds.count(client);
    }
    const std::string key = fetch_key(context, tag);
    CopyState& state = states_[key];
    Claim(key, state, client, now);
    auto mine = state.holds.find(client);
    if (mine != state.holds.end() || held < kMaxHeldPerClient) {
        // A hold proves the copy's claim while it runs.
        state.holds[client] = now + kHoldMs;
        state.alive_until = std::max(state.alive_until, now + int64_t{kHoldMs});
        shares_.prove(key);
    } else {
        // Answered all the same: the copy stays while another PC holds it or room allows.
        USTD_LOG_PEER(base::format_ipv4(client).c_str(), ustd::log::kInfo,
                      "driver copy %s of %s answered without a hold: the address holds %u copies answered "
                      "within %u s", tag.c_str(), PNPInformationLoader::kSystem[context],
                      static_cast<unsigned>(held), static_cast<unsigned>(kHoldMs / 1000));
    }
}

std::map<std::string, PNPManager::CopyPlace> PNPManager::ClaimLocalCopies(int64_t now) {
    std::map<std::string, CopyPlace> copies;
    for (size_t i = 1; i < PNPInformationLoader::kContexts; i += 2) {
        for (const auto& [id, package] : contexts_[i].second_index) {
            const std::string tag = copy_tag(package);
            if (!tag.empty()) copies.emplace(fetch_key(i, tag), CopyPlace{i, id});
        }
    }
    FollowClaimants(now);
    for (auto state = states_.begin(); state != states_.end();) {
        if (copies.count(state->first) == 0) {  // a name read that is no copy, or a copy gone
            shares_.remove(state->first);
            state = states_.erase(state);
            continue;
        }
        // Nobody answered with it or reading it for kHoldMs: unproven again, from its last sign.
        if (state->second.alive_until <= now && shares_.proven(state->first)) {
            shares_.doubt(state->first, state->second.alive_until - kHoldMs);
        }
        ++state;
    }
    // A copy loaded from disk that nobody was answered with or read since the start: no address's,
    // long unproven.
    for (const auto& [key, place] : copies) {
        if (shares_.contains(key)) continue;
        states_.try_emplace(key);
        shares_.add(key, 0, false, 0);
    }
    return copies;
}

bool PNPManager::MakeRoomForCopy(uint32_t client, std::vector<std::string>& dropped) {
    // Each copy is a whole driver package on disk and the store holds a bounded number; a copy
    // can always be made again from the official store.
    for (;;) {
        CopyPlace victim;
        bool fetched = false;
        std::string why;
        {
            const int64_t now = ustd::Clock::steady_ms();
            std::lock_guard<std::mutex> guard(state_lock_);
            const std::map<std::string, CopyPlace> copies = ClaimLocalCopies(now);
            if (copies.size() < kMaxLocalPackages) return true;
            const ustd::Claimant newcomer = claimants_.of(client);
            const auto verdict = shares_.giving_way({newcomer.key, newcomer.registered}, now);
            if (!verdict) {
                USTD_LOG_PEER(base::format_ipv4(client).c_str(), ustd::log::kWarning,
                              "driver store full: none of its %u copies gives way by the rule of who gives way "
                              "(ustd/fair_shares.h); no copy made",
                              static_cast<unsigned>(copies.size()));
                return false;
            }
            victim = copies.at(verdict->key);  // every claim is a copy's, after ClaimLocalCopies
            fetched = states_.at(verdict->key).fetched;
            // A copy loaded from disk that nobody asked for since the start is no address's.
            const uint32_t made_for = states_.at(verdict->key).made_for;
            const std::string holder = made_for != 0 ? base::format_ipv4(made_for) : "no address";
            why = "to make room, the place of " + holder + " given up for a copy for " +
                  base::format_ipv4(client) + " by the rule of who gives way (ustd/fair_shares.h): " +
                  ustd::why_text(verdict->why);
        }
        if (!DropCopy(victim.context, victim.id, fetched, why, dropped)) return false;
    }
}

bool PNPManager::DropCopy(size_t context, uint32_t id, bool fetched, const std::string& why,
                          std::vector<std::string>& dropped) {
    pnpidx::PNPInfoContextEx& local = contexts_[context];
    auto package = local.second_index.find(id);
    if (package == local.second_index.end()) return false;
    const std::string tag = copy_tag(package->second);
    // Out of the index files first: a crash leaves at most a folder that no index names.
    FirstIndex naming;
    for (auto it = local.first_index.begin(); it != local.first_index.end();) {
        if (it->second.second_id != id) {
            ++it;
            continue;
        }
        naming.insert(*it);
        it = local.first_index.erase(it);
    }
    pnpidx::PNPSecondIndexInfo kept = std::move(package->second);
    local.second_index.erase(package);
    if (!loader_.WriteMemoryToFile(local)) {
        local.second_index[id] = std::move(kept);
        local.first_index.insert(naming.begin(), naming.end());
        USTD_LOG(ustd::log::kError, "driver copy %s of %s not dropped: the index files could not be written",
                 tag.c_str(), PNPInformationLoader::kSystem[context]);
        return false;
    }
    SetAside(local.folder + tag, tag, dropped);
    uint32_t client = 0;
    {
        std::lock_guard<std::mutex> guard(state_lock_);
        const std::string key = fetch_key(context, tag);
        shares_.remove(key);
        auto state = states_.find(key);
        if (state != states_.end()) {
            client = state->second.made_for;
            states_.erase(state);
        }
    }
    USTD_LOG(ustd::log::kInfo, "driver copy %s of %s (copied for %s, %s) dropped %s", tag.c_str(),
             PNPInformationLoader::kSystem[context], base::format_ipv4(client).c_str(),
             fetched ? "fetched" : "never fetched", why.c_str());
    return true;
}

void PNPManager::SetAside(const std::string& folder, const std::string& tag, std::vector<std::string>& dropped) {
    // The folder is renamed away here, under the index lock, and removed once the lock is let go.
    // A rename is whole: a request that copies the same card again after the lock is let go makes
    // a new folder under the tag, and a PC reading the copy's files finds them all under the tag
    // or none (a file it has open stays readable). Where the rename fails, the folder is removed
    // in place, still under the lock.
    const std::string parent = folder.substr(0, folder.size() - tag.size());
    const std::string away = parent + kDroppedPrefix + tag + "-" + std::to_string(++dropped_count_);
    if (::rename(folder.c_str(), away.c_str()) == 0) {
        dropped.push_back(away);
    } else if (errno != ENOENT) {
        RemoveDroppedFolders({folder});
    }
}

bool PNPManager::PlanCopy(int index, const Key& key, CopyPlan& plan) {
    const pnpidx::PNPInfoContextEx& official = contexts_[index];
    if (official.first_index.empty()) {
        USTD_LOG(ustd::log::kInfo, "Official PNP No Found\n");
        return false;
    }
    std::optional<Key> found;
    for (int mode = 0; mode < 4 && !found; ++mode) found = MatchPNPDevInformation(official.first_index, key, mode);
    if (!found) return false;
    const pnpidx::PNPFirstIndexInfo& official_first = official.first_index.at(*found);
    auto official_second = official.second_index.find(official_first.second_id);
    if (official_second == official.second_index.end()) {
        USTD_LOG(ustd::log::kError, "Failed find second file index, id=%u", official_first.second_id);
        return false;
    }
    char tag[32];
    std::snprintf(tag, sizeof tag, "%04X%04X%02X", key.VenDevID, key.SubVenDevID, key.RevisionID);
    plan.index = index;
    plan.key = key;
    plan.tag = tag;
    plan.package = contexts_[index + 1].folder + tag;
    plan.official_folder = official.folder;
    plan.card_name = official_first.card_name;
    plan.official = official_second->second;
    plan.official_id = official_first.second_id;
    return true;
}

bool PNPManager::CopyFiles(const CopyPlan& plan, pnpidx::PNPSecondIndexInfo& entry) {
    const std::string& package = plan.package;
    struct stat st {};
    if (::lstat(package.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(package.c_str());
    if (::mkdir(package.c_str(), 0755) != 0 && (errno != EEXIST || !real_folder(package))) {
        USTD_LOG(ustd::log::kError, "folder of driver copy %s not made: %s", platform::log_name(package).c_str(),
                 std::strerror(errno));
        return false;
    }
    entry.server_name = plan.official.server_name;
    entry.group_name = plan.official.group_name;
    bool whole = true;
    std::string left_out;  // files the official store lists but does not hold
    size_t held = 0;       // files it holds
    auto copy_in = [&](const std::string& listed, std::vector<std::string>& into) {
        const std::string name = file_part(listed);
        std::string source, target, reason;
        if (!platform::resolve_nocase_native(plan.official_folder, listed, &source, &reason)) {
            // Not the store's to give: the copy goes without it, as the PC's driver does.
            left_out += (left_out.empty() ? "" : ", ") + listed + " (" + reason + ")";
            return;
        }
        ++held;
        if (!platform::confine_native(package, name, &target, &reason)) {
            USTD_LOG(ustd::log::kError, "driver file %s of %s not copied: %s", listed.c_str(),
                     platform::log_name(plan.official_folder).c_str(), reason.c_str());
            whole = false;
        } else if (!(copy_step_ ? copy_step_(source, target) : ustd::copy_file(source, target))) {
            USTD_LOG(ustd::log::kError, "driver file %s not copied into %s: %s", platform::log_name(source).c_str(),
                     platform::log_name(package).c_str(), std::strerror(errno));
            whole = false;
        }
        into.push_back(plan.tag + "\\" + name);
    };
    for (const std::string& f : plan.official.sys_files) copy_in(f, entry.sys_files);
    for (const std::string& f : plan.official.reg_files) copy_in(f, entry.reg_files);
    // Once per package of a store: the store stays as it is until the next start.
    if (!left_out.empty() && lacking_logged_.emplace(plan.index, plan.official_id).second) {
        USTD_LOG(ustd::log::kWarning, "driver of %s in %s lists files the store does not hold: %s; %s",
                 plan.card_name.c_str(), platform::log_name(plan.official_folder).c_str(), left_out.c_str(),
                 held == 0 ? "no copy is made until one of them is there" : "its copies are made without them");
    }
    // A copy holding none of the driver's files is no driver: none is made, and the card's next
    // request after the files come makes a whole one.
    if (held == 0) return false;
    whole = whole && PackageRegFile(entry.reg_files, package, plan.tag);
    entry.reg_files.insert(entry.reg_files.begin(), plan.tag + "\\total_" + plan.tag + ".reg.reg");
    return whole;
}

bool PNPManager::EnterCopy(const CopyPlan& plan, pnpidx::PNPSecondIndexInfo entry, uint32_t client) {
    pnpidx::PNPInfoContextEx& local = contexts_[plan.index + 1];
    uint32_t new_id = kFirstLocalId;
    for (const auto& [id, info] : local.second_index) new_id = std::max(new_id, id);
    ++new_id;
    // Entered in memory, written, and taken back when the index files could not be written.
    std::optional<pnpidx::PNPFirstIndexInfo> previous;
    if (auto it = local.first_index.find(plan.key); it != local.first_index.end()) previous = it->second;
    local.first_index[plan.key] = pnpidx::PNPFirstIndexInfo{plan.card_name, new_id, 0};
    local.second_index[new_id] = std::move(entry);
    if (loader_.WriteMemoryToFile(local)) {
        const std::string key = fetch_key(static_cast<size_t>(plan.index + 1), plan.tag);
        std::lock_guard<std::mutex> guard(state_lock_);
        shares_.remove(key);
        states_[key] = CopyState{};
        Claim(key, states_[key], client, ustd::Clock::steady_ms());
        return true;
    }
    local.second_index.erase(new_id);
    if (previous) {
        local.first_index[plan.key] = *previous;
    } else {
        local.first_index.erase(plan.key);
    }
    return false;
}

bool PNPManager::PackageRegFile(const std::vector<std::string>& reg_files, const std::string& folder,
                                const std::string& tag) {
    const std::string combined = folder + "/total_" + tag + ".reg.reg";
    const int out = ::open(combined.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        USTD_LOG(ustd::log::kError, "failed CreateFile,Path=%s:%u", platform::log_name(combined).c_str(),
                 static_cast<unsigned>(errno));
        return false;
    }
    bool whole = true;
    std::vector<char> block(kRegBlockBytes);
    for (const std::string& listed : reg_files) {
        // The copies lie in the package folder under their own names.
        std::string path, reason;
        if (!platform::confine_native(folder, file_part(listed), &path, &reason)) {
            USTD_LOG(ustd::log::kError, "driver file %s refused: %s", platform::escaped_name(listed).c_str(),
                     reason.c_str());
            whole = false;
            continue;
        }
        const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) {
            USTD_LOG(ustd::log::kError, "failed CreateFile,Path=%s:%u", platform::log_name(path).c_str(),
                     static_cast<unsigned>(errno));
            whole = false;
            continue;
        }
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0) {
            USTD_LOG(ustd::log::kError, "failed ReadFile:%u", static_cast<unsigned>(errno));
            whole = false;
        } else {
            struct stat st {};
            if (::fstat(in, &st) == 0 && st.st_size > static_cast<off_t>(kRegBlockBytes)) {
                USTD_LOG(ustd::log::kWarning, "registry file %s has %lld bytes; its first %u are combined",
                         platform::log_name(path).c_str(), static_cast<long long>(st.st_size),
                         static_cast<unsigned>(kRegBlockBytes));
            }
            if (n > 0 && ::write(out, block.data(), static_cast<size_t>(n)) != n) {
                USTD_LOG(ustd::log::kError, "failed WriteFile,Path=%s:%u", platform::log_name(combined).c_str(),
                         static_cast<unsigned>(errno));
                whole = false;
            }
        }
        ::close(in);
    }
    if (::close(out) != 0) {
        USTD_LOG(ustd::log::kError, "failed CloseFile,Path=%s:%u", platform::log_name(combined).c_str(),
                 static_cast<unsigned>(errno));
        whole = false;
    }
    return whole;
}

std::string PNPManager::client_folder(uint32_t client) const {
    const std::string pnp = platform::find_entry_nocase(program_folder_, "PNP");
    if (pnp.empty()) return {};
    const std::string folder = platform::find_entry_nocase(pnp, base::format_ipv4(client));
    return real_folder(folder) ? folder : std::string();
}

std::shared_ptr<const PNPFileInformation> PNPManager::FindCachedFile(const std::string& name, uint32_t client,
                                                                     bool remove) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->client != client || !platform::gbk::iequals(it->file->name(), name)) continue;
        if (!remove) return it->file;
        cache_bytes_ -= it->file->size();
        cache_.erase(it);
        return nullptr;
    }
    return nullptr;
}

void PNPManager::add_to_cache(std::shared_ptr<const PNPFileInformation> file, uint32_t client) {
    cache_bytes_ += file->size();
    cache_.push_back(CachedFile{client, std::move(file)});
    while (cache_bytes_ > kMaxCacheBytes && cache_.size() > 1) {
        cache_bytes_ -= cache_.front().file->size();
        cache_.pop_front();
    }
}

bool PNPManager::GetPnpFileInfor(PNPFileRequest& request) {
    std::lock_guard<std::recursive_mutex> cache_guard(cache_lock_);
    if (without_spaces(request.name) == "Boot\\Boot.com") request.name = "Boot\\cy0.com";
    const std::string own = client_folder(request.client);
    if (own.empty()) {
        if (auto cached = FindCachedFile(request.name, 0, false)) {
            request.size = cached->size();
            return true;
        }
    } else {
        FindCachedFile(request.name, request.client, true);
    }
    const std::string pnp = platform::find_entry_nocase(program_folder_, "PNP");
    const struct {
        std::string root;
        uint32_t client;
    } places[] = {{loader_.store_root("LPNP"), 0}, {own, request.client}, {pnp, 0}};
    std::string last;
    bool unreadable = false;  // a file that is there failed to load (logged as the server's failure)
    for (const auto& place : places) {
        if (place.root.empty()) continue;
        std::string path, reason;
        bool missing = false;
        last = platform::log_name(place.root) + "/" + request.name;  // a GBK line
        if (!platform::resolve_nocase_native(place.root, request.name, &path, &reason, &missing)) {
            if (!missing) {
                USTD_LOG_PEER(base::format_ipv4(request.client).c_str(), ustd::log::kWarning,
                              "driver file name %s refused: %s", request.name.c_str(), reason.c_str());
                return false;
            }
            continue;
        }
        auto file = std::make_shared<PNPFileInformation>();
        bool gone = false;
        if (!file->LoadFileData(path, request.name, &gone)) {
            unreadable = unreadable || !gone;
            continue;
        }
        if (place.client != 0)
            USTD_LOG(ustd::log::kDebug, "ok to load spacial PNP file:[%s]", platform::log_name(path).c_str());
        USTD_LOG(ustd::log::kDebug, "Load file data from dir:[%s]", platform::log_name(path).c_str());
        request.size = file->size();
        if (!FindCachedFile(request.name, place.client, false)) add_to_cache(std::move(file), place.client);
        if (&place == &places[0]) NoteFetched(request.name, request.client);
        return true;
    }
    // A name no folder holds is the PC's mistake; a file that is there and failed to load was
    // logged as the server's own failure already.
    if (!unreadable) {
        const std::string pc = base::format_ipv4(request.client);
        USTD_LOG_PEER(
            pc.c_str(), ustd::log::kWarning,
            "driver file %s asked for by %s is in none of the driver folders (the last looked in: %s)",
            request.name.c_str(), pc.c_str(), last.empty() ? "no driver folder exists" : last.c_str());
    }
    return false;
}

bool PNPManager::GetPnpFileData(PNPReadRequest& request) {
    std::lock_guard<std::recursive_mutex> cache_guard(cache_lock_);
    std::shared_ptr<const PNPFileInformation> file;
    if (!client_folder(request.client).empty()) file = FindCachedFile(request.name, request.client, false);
    if (!file) file = FindCachedFile(request.name, 0, false);
    if (!file) {
        // Dropped by a reload (or the cap) since the client asked for its size: loaded again.
        PNPFileRequest info{request.client, request.name, 0};
        if (!GetPnpFileInfor(info)) return false;
        file = FindCachedFile(info.name, request.client, false);
        if (!file) file = FindCachedFile(info.name, 0, false);
        if (!file) return false;
    }
    request.data.resize(file->available(request.offset, request.length));
    file->ReadData(request.offset, request.data.size(), request.data.data());
    NoteFetched(request.name, request.client);
    return true;
}

bool PNPManager::ReloadPNPInformation() {
    std::lock_guard<std::recursive_mutex> cache_guard(cache_lock_);
    std::lock_guard<std::recursive_mutex> index_guard(index_lock_);
    USTD_LOG(ustd::log::kInfo, "Ask ReLoad LPNP Information!");
    cache_.clear();
    cache_bytes_ = 0;
    std::set<std::string> named;
    for (size_t i = 1; i < PNPInformationLoader::kContexts; i += 2) {
        loader_.ResetContexts(&contexts_[i], 1);
        if (loader_.CreateDocument(&contexts_[i], 1)) loader_.LoadSingleContextElement(contexts_[i]);
        for (const auto& [id, package] : contexts_[i].second_index) {
            const std::string tag = copy_tag(package);
            if (!tag.empty()) named.insert(fetch_key(i, tag));
        }
    }
    // What is known of a copy follows its folder name; copies the files no longer name are forgotten.
    std::lock_guard<std::mutex> guard(state_lock_);
    for (auto state = states_.begin(); state != states_.end();) {
        if (named.count(state->first) != 0) {
            ++state;
            continue;
        }
        shares_.remove(state->first);
        state = states_.erase(state);
    }
    return true;
}

bool PNPManager::CollectLocalDevices(std::vector<pkt::bsbv::ClientPnpItem>& list) {
    std::lock_guard<std::recursive_mutex> index_guard(index_lock_);
    for (size_t system = 0; system < 3; ++system) {
        for (const auto& [key, info] : contexts_[system * 2 + 1].first_index) {
            // In the element's wire order as the console reads it: driver flag, last client that
            // asked, card name, system code, revision, subsystem, vendor/device.
            pkt::bsbv::ClientPnpItem item;
            item.value1 = info.second_id != pnpidx::kNoDriver ? 1 : 0;
            item.value2 = info.requester;
            item.text = info.card_name;
            item.value4 = kSystemCodes[system];
            item.value5 = key.RevisionID;
            item.value6 = key.SubVenDevID;
            item.value7 = key.VenDevID;
            list.push_back(std::move(item));
        }
    }
    return true;
}

}  // namespace pnp
