#pragma once
// The sync, security and game-menu pages of "系统设置" without widgets: what each shows from
// the bar parameters and the client agents' options, and what each save sends and stores. A save
// stores only what has left: false when a request did not leave (no link). The passwords travel in the records as the server keeps them; the console never logs or writes
// them anywhere else. UI thread.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "policy/PolicyRequests.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::policy {

// A task-count text clamped as the edits do it: 0 or empty gives 1, 6 or more gives 5.
uint32_t ClampTaskCount(const std::string& text);

// Sync page: "不限速" (0), then the fixed limits in KB/s shown as "%u MB/s".
std::vector<std::pair<std::string, uint32_t>> SyncSpeedChoices();
// The choice index of a stored limit (0 when not listed).
int SyncSpeedIndex(uint32_t limit);

struct SyncValues {
    uint32_t speed = 0;
    uint32_t task_count = 5;
    bool allow_while_updating = false;
};
SyncValues LoadSync(const pkt::bsbv::BarParamInfoAck& params);
// Sends and stores the bar parameters when a value differs from the page's copy.
bool SaveSync(cy::bv::DataMgr& model, PolicyRequests& requests, const pkt::bsbv::BarParamInfoAck& copy,
              const SyncValues& values);

struct SecurityValues {
    bool remote_login = false;
    std::string remote_password;
    std::string admin_password;
    std::string lock_password;
};
SecurityValues LoadSecurity(cy::bv::DataMgr& model, const pkt::bsbv::BarParamInfoAck& params);
// The message for a password the server cannot store with the bar parameters; "" when both fit.
std::string SecurityTooLong(const SecurityValues& values);
// The bar parameters when changed, then always the whole option list with the lock password.
bool SaveSecurity(cy::bv::DataMgr& model, PolicyRequests& requests, const pkt::bsbv::BarParamInfoAck& copy,
                  const SecurityValues& values);

struct GameMenuValues {
    bool start_menu = true;     // "启动游戏菜单"
    uint32_t default_show = 0;  // 0 mini menu, 1 main menu
    bool run_as_admin = false;
    bool hide_shortcut = false;
    bool random_background = false;
    uint32_t background = 0;    // 0, 1002, 1003, 1004
    bool sync_time = false;
};
// The four background choices in their order.
std::vector<std::pair<std::string, uint32_t>> BackgroundChoices();
GameMenuValues LoadGameMenu(cy::bv::DataMgr& model);
// Sends the whole option list with the seven keys set in their order, changed or not.
bool SaveGameMenu(cy::bv::DataMgr& model, PolicyRequests& requests, const GameMenuValues& values);

}  // namespace lumisk::policy
