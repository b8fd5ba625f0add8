/*
 * Turns the stored bar parameters and client option list into plain page values, and page values
 * back into requests. Each Load function reads a record or the option list and maps missing or
 * unlisted values to a default. Each Save function builds a changed copy, hands it to
 * PolicyRequests and writes it to DataMgr only when the request reports success, so the model
 * never runs ahead of what was sent. The option-based pages share option_number for reading and
 * send_options for writing.
 */
#include "policy/SystemSettings.h"

#include <cstdio>
#include <cstdlib>

#include "common/WireTextLimit.h"
#include "datamgr/DataMgr.h"

namespace lumisk::policy {

namespace {

// In KB/s. Each entry is a multiple of 1024, so the integer division that builds the labels loses
// nothing: 15360 / 1024 gives "15 MB/s".
constexpr uint32_t kSyncLimits[] = {2048, 5120, 10240, 15360, 20480, 30720, 40960, 51200};

// The value of the last record with this exact key; false when none has it.
bool option(const std::vector<pkt::bsbv::BarclientParamItem>& options, const std::string& key, std::string& value) {
    // value stays untouched when no record matches, so a caller's default survives.
    bool found = false;
    for (const auto& item : options) {
        if (item.key == key) {
            value = item.value;
            found = true;
        }
    }
    return found;
}
// A missing key, an empty text and a text without leading digits all give 0, so each caller must
// treat 0 as that option's default.
uint32_t option_number(const std::vector<pkt::bsbv::BarclientParamItem>& options, const std::string& key) {
    std::string value;
    return option(options, key, value) ? static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10)) : 0;
}
const char* flag(bool on) { return on ? "1" : "0"; }

// Sends the stored option list with these keys set (as DataMgr::set_barclient_param sets them)
// and stores the keys only once the list has left.
[[nodiscard]] bool send_options(cy::bv::DataMgr& model, PolicyRequests& requests,
                  const std::vector<std::pair<std::string, std::string>>& changes) {
    // All edits go into this local copy, so a request that fails to leave leaves the model as it
    // was.
    std::vector<pkt::bsbv::BarclientParamItem> options;
    model.get_barclient_params(options);
    for (const auto& [key, value] : changes) {
        // A key the list lacks is appended; a known one keeps its position and only its value
        // changes.
        auto it = options.begin();
        while (it != options.end() && it->key != key) ++it;
        if (it != options.end()) it->value = value;
        else options.push_back({key, value});
    }
    if (!requests.update_barclient_options(options)) return false;
    for (const auto& [key, value] : changes) model.set_barclient_param(key, value);
    return true;
}

}  // namespace

uint32_t ClampTaskCount(const std::string& text) {
    // Texts over nine characters skip the conversion and count as too large, so strtoul never sees
    // a number near its limit. Examples: "3" gives 3, "12" gives 5, and an empty text gives 1.
    const unsigned long n = text.size() > 9 ? 6 : std::strtoul(text.c_str(), nullptr, 10);
    if (n == 0) return 1;
    return n >= 6 ? 5 : static_cast<uint32_t>(n);
}

std::vector<std::pair<std::string, uint32_t>> SyncSpeedChoices() {
    std::vector<std::pair<std::string, uint32_t>> out = {{"不限速", 0}};
    for (uint32_t limit : kSyncLimits) {
        char text[32];
        std::snprintf(text, sizeof text, "%u MB/s", limit / 1024);
        out.emplace_back(text, limit);
    }
    return out;
}

// The index counts the leading unlimited entry, so 10240 gives 3; an unlisted 3000 gives 0.
int SyncSpeedIndex(uint32_t limit) {
    const auto choices = SyncSpeedChoices();
    int index = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].second == limit) index = static_cast<int>(i);
    }
    return index;
}

SyncValues LoadSync(const pkt::bsbv::BarParamInfoAck& params) {
    SyncValues v;
    // Passing through the index turns an unlisted limit into 0, so the page only ever holds a
    // value that it can select.
    v.speed = SyncSpeedChoices()[static_cast<size_t>(SyncSpeedIndex(params.sync_speed))].second;
    // A stored 0 is shown as 5. Saving the untouched page then differs from the copy and sends 5.
    v.task_count = params.sync_task_count == 0 ? 5 : params.sync_task_count;
    v.allow_while_updating = params.sync_enable == 1;
    return v;
}

bool SaveSync(cy::bv::DataMgr& model, PolicyRequests& requests, const pkt::bsbv::BarParamInfoAck& copy,
              const SyncValues& v) {
    const uint32_t enable = v.allow_while_updating ? 1 : 0;
    // Compared with the values the page was loaded from, not with the model; nothing to send
    // counts as success.
    if (v.speed == copy.sync_speed && v.task_count == copy.sync_task_count && enable == copy.sync_enable) return true;
    // A fresh copy: what another page of the same confirmation saved a moment ago survives.
    pkt::bsbv::BarParamInfoAck params = model.get_bar_param_info();
    params.sync_speed = v.speed;
    params.sync_task_count = v.task_count;
    params.sync_enable = enable;
    // Send first, store second: the early return keeps unsent values out of the model.
    if (!requests.update_bar_params(params)) return false;
    model.set_bar_param_info(params);
    return true;
}

SecurityValues LoadSecurity(cy::bv::DataMgr& model, const pkt::bsbv::BarParamInfoAck& params) {
    SecurityValues v;
    v.remote_login = params.bv_remote_login != 0;
    v.remote_password = params.user_local_password;
    v.admin_password = params.ds_admin_pwd;
    std::vector<pkt::bsbv::BarclientParamItem> options;
    model.get_barclient_params(options);
    // The result is ignored on purpose of the default: without this key lock_password stays empty.
    option(options, "bc_screenlock_super_pwd", v.lock_password);
    return v;
}

// Only the two passwords that travel in the bar parameters are measured; the lock password goes
// out through the option list.
std::string SecurityTooLong(const SecurityValues& v) {
    return common::first_too_long({{"控制台远程登录服务端密码", v.remote_password}, {"无盘超管密码", v.admin_password}},
                                  common::kServerTextBytes);
}

bool SaveSecurity(cy::bv::DataMgr& model, PolicyRequests& requests, const pkt::bsbv::BarParamInfoAck& copy,
                  const SecurityValues& v) {
    const uint32_t remote = v.remote_login ? 1 : 0;
    if (remote != copy.bv_remote_login || v.remote_password != copy.user_local_password ||
        v.admin_password != copy.ds_admin_pwd) {
        // Only these three fields are replaced in the current record, so sync settings stored
        // since the page was opened are kept.
        pkt::bsbv::BarParamInfoAck params = model.get_bar_param_info();
        params.bv_remote_login = remote;
        params.user_local_password = v.remote_password;
        params.ds_admin_pwd = v.admin_password;
        if (!requests.update_bar_params(params)) return false;
        model.set_bar_param_info(params);
    }
    // Runs even when the bar parameters were unchanged. A false from here can follow a first half
    // that was already sent and stored.
    return send_options(model, requests, {{"bc_screenlock_super_pwd", v.lock_password}});
}

std::vector<std::pair<std::string, uint32_t>> BackgroundChoices() {
    return {{"经典背景", 0}, {"英雄联盟-兰博", 1002}, {"英雄联盟-发条魔灵", 1003}, {"精品枪械", 1004}};
}

GameMenuValues LoadGameMenu(cy::bv::DataMgr& model) {
    std::vector<pkt::bsbv::BarclientParamItem> options;
    model.get_barclient_params(options);
    GameMenuValues v;
    // The stored key is inverted: 1 means the menu does not start, so a missing key (0) loads as
    // true. SaveGameMenu inverts it back.
    v.start_menu = option_number(options, "bc_start_game_menu_key") != 1;
    v.default_show = option_number(options, "bc_game_menu_default_show_key") == 1 ? 1 : 0;
    v.run_as_admin = option_number(options, "bc_superadmin_start_game_menu_key") != 0;
    v.hide_shortcut = option_number(options, "bc_show_game_menu_shortcut_key") != 0;
    v.random_background = option_number(options, "bc_main_dlg_random_bkg_key") != 0;
    v.background = 0;
    const uint32_t background = option_number(options, "bc_main_dlg_bkg_key");
    // A stored number outside the choices leaves background at 0, so 1001 loads as the first
    // choice.
    for (const auto& choice : BackgroundChoices()) {
        if (choice.second == background) v.background = background;
    }
    v.sync_time = option_number(options, "bc_sync_bar_server_time_key") != 0;
    return v;
}

// Writes each value in the form LoadGameMenu reads; a change to one mapping, above all the
// inverted start key, needs the same change in the other.
bool SaveGameMenu(cy::bv::DataMgr& model, PolicyRequests& requests, const GameMenuValues& v) {
    return send_options(model, requests,
                        {{"bc_start_game_menu_key", flag(!v.start_menu)},
                         {"bc_game_menu_default_show_key", flag(v.default_show != 0)},
                         {"bc_superadmin_start_game_menu_key", flag(v.run_as_admin)},
                         {"bc_show_game_menu_shortcut_key", flag(v.hide_shortcut)},
                         {"bc_main_dlg_random_bkg_key", flag(v.random_background)},
                         {"bc_main_dlg_bkg_key", std::to_string(v.background)},
                         {"bc_sync_bar_server_time_key", flag(v.sync_time)}});
}

}  // namespace lumisk::policy
