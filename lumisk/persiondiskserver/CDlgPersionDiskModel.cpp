/*
 * Keeps the operator's edits apart from the data model until Ok has sent them. ShowParams and
 * RefreshRows read the data model; SetMarks and Delete write only pending_marks_ and
 * pending_deletions_, which EffectiveMark and RefreshRows lay over the stored users. Ok sends the
 * parameters, the marks and the deletions in that order through PdsPageLink. The rows are rebuilt
 * only in RefreshRows, so it has to run after a mark or a deletion before Rows shows the change.
 */
#include "persiondiskserver/CDlgPersionDiskModel.h"

#include <ctime>
#include <cstdio>

#include "platform/gbk_scan.h"

namespace cy::bv {
namespace {

// ParamInfo's numbers as the data model keeps them.
enum { kEnabled, kDriveLetter, kUserSpace, kCleanEnabled, kCleanDays, kWord5 };

std::string dotted(uint32_t ip) {
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ip >> 24), static_cast<int>(ip >> 16 & 0xFF),
                  static_cast<int>(ip >> 8 & 0xFF), static_cast<int>(ip & 0xFF));
    return text;
}

std::string local_time(uint32_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%s%02d%s%02d %02d%s%02d%s%02d", tm.tm_year + 1900, "-", tm.tm_mon + 1, "-",
                  tm.tm_mday, tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec);
    return text;
}

}  // namespace

CDlgPersionDiskModel::CDlgPersionDiskModel(DataMgr& model, PdsPageLink& link) : model_(model), link_(link) {}

void CDlgPersionDiskModel::Open() {
    RefreshRows();
    // The stored rows stay until the answer comes; with no link the page's OK tells why.
    static_cast<void>(link_.query_user_info());
}

// kClosed here means only that the query left; the rows change later, when the answer is in the
// data model and RefreshRows runs again.
CDlgPersionDiskModel::OkResult CDlgPersionDiskModel::Refresh() {
    return link_.query_user_info() ? OkResult::kClosed : OkResult::kNotConnected;
}

PdsPageParams CDlgPersionDiskModel::ShowParams() const {
    const PdsParamInfo p = model_.get_pds_param_info();
    PdsPageParams shown;
    shown.enabled = p.values[kEnabled] != 0;
    if (p.values[kDriveLetter] >= 'C' && p.values[kDriveLetter] <= 'Z') shown.drive_letter = p.values[kDriveLetter];
    for (uint32_t mb : {512u, 1024u, 2048u, 4096u, 8192u})
        if (p.values[kUserSpace] == mb) shown.user_space_mb = mb;
    shown.server_dir = p.text1;
    shown.clean_enabled = p.values[kCleanEnabled] != 0;
    shown.clean_days = std::to_string(static_cast<int>(p.values[kCleanDays]));
    return shown;
}

uint32_t CDlgPersionDiskModel::EffectiveMark(const std::string& key, const PdsUserInfo& user) const {
    // The test is for an entry, not for its value: with a stored 1, a pending 0 is an unmark not
    // yet sent and has to win.
    const auto pending = pending_marks_.find(key);
    return pending != pending_marks_.end() ? pending->second : user.clear_type;
}

void CDlgPersionDiskModel::FillRow(PdsPageRow& row, const PdsUserInfo& user) const {
    row.cells[0] = user.text2;
    row.cells[1] = user.text4;
    row.cells[2] = user.text5;
    row.cells[3] = dotted(user.value2);
    row.cells[4] = local_time(user.value3);
    row.cells[5] = EffectiveMark(row.user_key, user) == 1 ? "永不清理" : "";
}

void CDlgPersionDiskModel::RefreshRows() {
    std::map<std::string, PdsUserInfo> users;
    model_.get_pds_user_map(users);
    if (users.empty()) {
        rows_.clear();
        return;
    }
    std::vector<PdsPageRow> kept;
    // Rows already shown keep their order, so a refresh does not shuffle the list; users without a
    // row follow in key order.
    for (PdsPageRow& row : rows_) {
        const auto user = users.find(row.user_key);
        if (user == users.end() || pending_deletions_.count(row.user_key)) continue;
        FillRow(row, user->second);
        kept.push_back(std::move(row));
        // What is left in users after this loop has no row yet. A user pending deletion is skipped
        // before this erase and stays in users, so the second loop needs its own check.
        users.erase(user);
    }
    for (const auto& [key, user] : users) {
        if (pending_deletions_.count(key)) continue;
        PdsPageRow row;
        row.user_key = key;
        FillRow(row, user);
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
}

PdsMenuOffer CDlgPersionDiskModel::MenuFor(const std::vector<std::string>& selected_keys) const {
    PdsMenuOffer offer;
    if (selected_keys.empty()) {
        // With nothing selected both commands are offered, but selection stays false, which leaves
        // them disabled.
        offer.mark = offer.unmark = true;
        return offer;
    }
    offer.selection = true;
    for (const std::string& key : selected_keys) {
        PdsUserInfo user;
        if (!model_.get_pds_user(key, user)) continue;
        (EffectiveMark(key, user) == 1 ? offer.unmark : offer.mark) = true;
    }
    return offer;
}

bool CDlgPersionDiskModel::SetMarks(const std::vector<std::string>& keys, uint32_t mark) {
    bool changed = false;
    for (const std::string& key : keys) {
        PdsUserInfo user;
        if (!model_.get_pds_user(key, user)) continue;
        // Only 1 counts as marked, so unmarking a user whose clear type is 0 or 2 records nothing.
        // A mark taken back before OK leaves an entry with 0, which Ok still sends.
        if ((EffectiveMark(key, user) == 1) == (mark == 1)) continue;
        pending_marks_[key] = mark;
        changed = true;
    }
    return changed;
}

bool CDlgPersionDiskModel::Delete(const std::vector<std::string>& keys) {
    bool changed = false;
    for (const std::string& key : keys) {
        PdsUserInfo user;
        if (!model_.get_pds_user(key, user)) continue;
        // The data model keeps the user until Ok has sent the deletion. A pending mark on the same
        // user stays too and is sent first.
        pending_deletions_[key] = key;
        changed = true;
    }
    return changed;
}

bool CDlgPersionDiskModel::FolderMalformed(const std::string& folder) {
    const size_t dot = folder.rfind('.');
    if (dot == std::string::npos || dot + 1 >= folder.size()) return false;
    // The second byte of a GBK character can have the backslash's value, 0x5C, so a plain byte
    // search could stop inside a character; '.' is never a second byte, so rfind will do for it.
    // "D:\data.old" is malformed; "D:\a.b\c" is not, as its last '.' comes before the last
    // backslash.
    const size_t slash = platform::gbk::find_last_of(folder, "\\");
    return slash != std::string::npos && dot > slash;
}

const char* CDlgPersionDiskModel::MessageOf(OkResult result) {
    switch (result) {
        case OkResult::kNotConnected:
            return "与澄屿大师个人磁盘服务器无法正常建立连接，请确认是否在局域网内运行了个人磁盘服务端程序！";
        case OkResult::kLoginFailed:
            return "登录澄屿大师个人磁盘服务器失败，请确认个人磁盘服务端程序是否正确启动或者重启控制台！";
        case OkResult::kFolderEmpty: return "个人磁盘服务端存放目录不能为空，请填写！";
        case OkResult::kFolderMalformed: return "个人磁盘服务端存放目录格式不正确，请重新填写！";
        default: return "";
    }
}

CDlgPersionDiskModel::OkResult CDlgPersionDiskModel::Ok(const PdsPageParams& params) {
    const uint32_t state = model_.get_pds_link_state();
    if (state == 0) return OkResult::kNotConnected;
    // 3 is set after an accepted log-in; 1 (connected, log-in not yet answered) and 2 (log-in
    // refused) both end here.
    if (state != 3) return OkResult::kLoginFailed;
    if (params.enabled) {
        if (params.server_dir.empty()) return OkResult::kFolderEmpty;
        if (FolderMalformed(params.server_dir)) return OkResult::kFolderMalformed;
    }
    // word5 and text2 go back as the server's last answer carried them: the page does not
    // know them, and sending 0 and empty would overwrite the server's values.
    PdsParamInfo record = model_.get_pds_param_info();
    record.values[kEnabled] = params.enabled ? 1 : 0;
    record.values[kDriveLetter] = params.drive_letter;
    record.values[kUserSpace] = params.user_space_mb;
    record.text1 = params.server_dir;
    record.values[kCleanEnabled] = params.clean_enabled ? 1 : 0;
    // Only leading digits count: "15" gives 15, "7x" gives 7, and an empty text or "-5" gives 0.
    uint32_t days = 0;
    for (char c : params.clean_days) {
        if (c < '0' || c > '9') break;
        days = days * 10 + static_cast<uint32_t>(c - '0');
    }
    record.values[kCleanDays] = days;
    // Each part is stored once it left; what did not stays pending for the next OK (the
    // parameters go again whole, which the server takes as the same values).
    if (!link_.update_param_info(record)) return OkResult::kNotConnected;
    model_.set_pds_param_info(record);

    if (!pending_marks_.empty()) {
        std::vector<PdsUserClearType> marks;
        for (const auto& [key, mark] : pending_marks_) marks.push_back({key, mark});
        if (!link_.update_user_clear_type(marks)) return OkResult::kNotConnected;
        model_.update_pds_user_clear_type(marks);
        pending_marks_.clear();
    }
    // When the marks left but the deletions cannot, pending_marks_ is already empty, so the next
    // OK sends only the parameters and the deletions.
    if (!pending_deletions_.empty()) {
        std::vector<std::string> keys;
        for (const auto& [key, unused] : pending_deletions_) keys.push_back(key);
        if (!link_.delete_user_info_list(keys)) return OkResult::kNotConnected;
        model_.delete_pds_users(keys);
        pending_deletions_.clear();
    }
    return OkResult::kClosed;
}

}  // namespace cy::bv
