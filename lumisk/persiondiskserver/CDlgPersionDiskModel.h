#pragma once
// What the personal-disk page does, without widgets: the parameters as the page shows them,
// the user rows (pending deletions hidden, effective marks shown), mark, unmark and delete
// kept pending until OK, and OK's checks and requests. Cancel is dropping the object. The
// page's widgets show its state and call these operations. UI thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "datamgr/DataMgr.h"

namespace cy::bv {

// The requests of the page on the personal-disk link.
// false: the request did not leave (no link).
class PdsPageLink {
public:
    virtual ~PdsPageLink() = default;
    [[nodiscard]] virtual bool update_param_info(const PdsParamInfo& params) = 0;
    [[nodiscard]] virtual bool update_user_clear_type(const std::vector<PdsUserClearType>& users) = 0;
    [[nodiscard]] virtual bool delete_user_info_list(const std::vector<std::string>& user_keys) = 0;
    [[nodiscard]] virtual bool query_user_info() = 0;
};

struct PdsPageParams {
    bool enabled = false;
    uint32_t drive_letter = 'Z';  // 'C'..'Z'
    uint32_t user_space_mb = 512;  // 512, 1024, 2048, 4096 or 8192
    std::string server_dir;        // GBK
    bool clean_enabled = false;
    std::string clean_days;        // the days edit's text
    bool operator==(const PdsPageParams&) const = default;
};

struct PdsPageRow {
    std::string user_key;  // the row tag
    std::string cells[6];  // name, total, free, address, last log-in, "永不清理" or empty
};

struct PdsMenuOffer {
    bool mark = false;
    bool unmark = false;
    bool selection = false;  // mark, unmark and delete enabled
};

class CDlgPersionDiskModel {
public:
    enum class OkResult { kClosed, kNotConnected, kLoginFailed, kFolderEmpty, kFolderMalformed };

    CDlgPersionDiskModel(DataMgr& model, PdsPageLink& link);

    // The page opens: its parameters and rows, and one user query.
    void Open();
    // The parameters from the data model; a letter or size outside the lists keeps the default.
    PdsPageParams ShowParams() const;
    // Rows from the data model's users (also on 25654).
    void RefreshRows();
    const std::vector<PdsPageRow>& Rows() const { return rows_; }
    // The refresh command: one user query; kNotConnected when it did not leave.
    OkResult Refresh();

    PdsMenuOffer MenuFor(const std::vector<std::string>& selected_keys) const;
    // Each returns true when it changed something (the caller then posts 25654).
    bool Mark(const std::vector<std::string>& keys) { return SetMarks(keys, 1); }
    bool Unmark(const std::vector<std::string>& keys) { return SetMarks(keys, 0); }
    bool Delete(const std::vector<std::string>& keys);

    // OK with the controls' values: checks, then sends everything pending and stores what left;
    // kNotConnected, with what did not leave still pending, when the link went.
    OkResult Ok(const PdsPageParams& params);
    // The message box text of a refusal ("" for kClosed).
    static const char* MessageOf(OkResult result);
    // A folder whose last '.' follows its last '\' and something follows that '.'.
    static bool FolderMalformed(const std::string& folder);

private:
    bool SetMarks(const std::vector<std::string>& keys, uint32_t mark);
    uint32_t EffectiveMark(const std::string& key, const PdsUserInfo& user) const;
    void FillRow(PdsPageRow& row, const PdsUserInfo& user) const;

    DataMgr& model_;
    PdsPageLink& link_;
    std::map<std::string, uint32_t> pending_marks_;  // user key -> clear type
    std::map<std::string, std::string> pending_deletions_;
    std::vector<PdsPageRow> rows_;
};

}  // namespace cy::bv
