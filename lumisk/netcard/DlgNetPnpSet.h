#pragma once
// "网卡设置": two tabs for one card of one driver store, "网卡高级设置" (the driver's
// advanced parameters, saved on OK as lines appended to the card's total registry file, then
// the server reloads its store) and "网卡驱动信息" (the driver files with their versions).
// Escape asks before it closes the dialog. UI thread only.

#include <map>
#include <string>

#include "controls/CTabConfigDlg.h"
#include "netcard/NetPnpAdvEdit.h"
#include "netcard/NetPnpPageHooks.h"
#include "netcard/NetPnpPresenter.h"
#include "netcard/PnpAdvParams.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace netcard {

class DlgNetPnpHighSet : public lumisk::controls::TabPage {
    Q_OBJECT
public:
    DlgNetPnpHighSet(PnpIndexStore* store, std::string hwid, NetPnpRequests& requests, NetPnpPageHooks hooks,
                     QWidget* parent = nullptr);

    // Moves to a row: the current row is checked first; false (and the row kept) when its
    // value is refused.
    bool SelectRow(int row);
    // Checks the current row's value (range and step) as a move to another row does; false,
    // with the message shown and the value put back, when it is refused.
    bool CheckCurrent();
    // Stores the current row's change and appends every change to the registry file.
    bool Save();
    // One spin click (+1 down, -1 up).
    void Spin(int delta);
    // The container's "确定": a value typed into the edit is checked before anything is
    // written (a refused one keeps the dialog open), then the changes are saved and the
    // server reloads its store. A failed save names the file and keeps the dialog open.
    bool apply() override;

    QListWidget& Params() { return *list_; }
    QLineEdit& ValueEdit() { return *edit_; }
    QComboBox& ValueCombo() { return *combo_; }
    const std::map<std::string, int>& Changes() const { return changes_; }
    const std::string& RegFilePath() const { return reg_path_; }

private:
    PnpAdvParam* CurrentParam();
    void ShowRow(int row);
    bool ValidateCurrent();
    void StoreChange();

    NetPnpRequests& requests_;
    NetPnpPageHooks hooks_;
    std::string reg_path_;
    PnpAdvParams model_;
    std::map<std::string, int> changes_;
    std::vector<std::string> row_names_;  // parameter name of each row
    int row_ = 0;
    NumericRange range_;
    int edited_ = 0;
    int shown_ = 0;
    QListWidget* list_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QComboBox* combo_ = nullptr;
};

class DlgNetPnpDriversInfo : public lumisk::controls::TabPage {
    Q_OBJECT
public:
    DlgNetPnpDriversInfo(PnpIndexStore* store, const std::string& hwid, QWidget* parent = nullptr);
    QTableWidget& Files() { return *files_; }
    QLabel& CardName() { return *name_; }
    QLabel& Provider() { return *provider_; }
    QLabel& Date() { return *date_; }
    QPushButton& Folder() { return *folder_; }

private:
    QTableWidget* files_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* provider_ = nullptr;
    QLabel* date_ = nullptr;
    QLabel* missing_ = nullptr;
    QPushButton* folder_ = nullptr;
};

// The shortened form of a long path for a button caption (at most 58 bytes kept whole).
std::string ShortenPath(const std::string& path);

class DlgNetPnpSet : public lumisk::controls::CTabConfigDlg {
    Q_OBJECT
public:
    DlgNetPnpSet(PnpIndexStore* store, const std::string& hwid, NetPnpRequests& requests, NetPnpPageHooks hooks,
                 int first_tab, QWidget* parent = nullptr);
    DlgNetPnpHighSet& HighSet() { return *high_; }
    DlgNetPnpDriversInfo& DriversInfo() { return *info_; }

private:
    DlgNetPnpHighSet* high_ = nullptr;
    DlgNetPnpDriversInfo* info_ = nullptr;
};

}  // namespace netcard
