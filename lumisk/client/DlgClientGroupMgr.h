#pragma once
// "分组管理": the group list with add, rename and delete, all kept in the manager until OK,
// which GroupManager commits. Its two small editors ask for a name. UI thread.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "client/ClientPrompt.h"
#include "client/GroupManager.h"

namespace lumisk::controls {
class CXListCtrl;
class GbkLineEdit;
}

namespace lumisk::client {

// The add ("添加分组") and rename ("修改分组") editors; the check runs on their OK.
class DlgClientGroupEdit : public QDialog {
    Q_OBJECT
public:
    using Check = std::function<GroupManager::Check(const std::string& name)>;
    DlgClientGroupEdit(bool rename, const std::string& current, Check check, ClientPrompt& prompt, QWidget* parent = nullptr);
    void accept() override;
    const std::string& name() const { return name_; }
    controls::GbkLineEdit& nameBox() { return *box_; }

private:
    Check check_;
    ClientPrompt& prompt_;
    controls::GbkLineEdit* box_;
    std::string name_;
};

class DlgClientGroupMgr : public QDialog {
    Q_OBJECT
public:
    DlgClientGroupMgr(cy::bv::DataMgr& model, ClientRequests& requests, cy::msg::Notifier& bus, ClientPrompt& prompt,
                      QWidget* parent = nullptr);
    void OnAdd();
    void OnModify();
    void OnDelete();
    void accept() override;
    controls::CXListCtrl& list() { return *list_; }
    // The editors as tests script them: given the dialog, return its result after exec.
    std::function<int(DlgClientGroupEdit&)> run_editor = [](DlgClientGroupEdit& d) { return d.exec(); };

private:
    void fill();
    // The manager's row behind the first selected list row.
    std::optional<size_t> selectedGroup() const;

    GroupManager manager_;
    ClientPrompt& prompt_;
    controls::CXListCtrl* list_;
};

}  // namespace lumisk::client
