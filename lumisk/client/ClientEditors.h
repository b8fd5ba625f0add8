#pragma once
// The modal client editors: one client added or changed (DlgClientInfo), many added
// (DlgAddMoreClient), many changed (DlgModifyMoreClient). Each takes copies from the data
// model when it opens, subscribes to nothing, checks its entries on OK through the client
// presenters, sends one request and closes; the server's push shows the result. UI thread.
#include <QDialog>

#include <string>
#include <vector>

#include "client/BatchAdd.h"
#include "client/BatchModify.h"
#include "client/ClientEditorCheck.h"
#include "client/ClientPrompt.h"
#include "client/ClientRequests.h"
#include "client/HostNetwork.h"

class QComboBox;
class QListWidget;

namespace cy::bv {
class DataMgr;
}
namespace lumisk::controls {
class CXListCtrl;
class GbkLineEdit;
class CNumEdit;
}

namespace lumisk::client {

class ClientBootPanel;

struct EditorServices {
    cy::bv::DataMgr* model = nullptr;
    ClientRequests* requests = nullptr;
    ClientPrompt* prompt = nullptr;
    HostNetwork host;
};

class DlgClientInfo : public QDialog {
    Q_OBJECT
public:
    // Add mode without a name; modify mode (1) with the name of the client to change.
    DlgClientInfo(EditorServices services, int mode, const std::string& name, QWidget* parent = nullptr);
    // False when the client to modify was not found (the dialog then only says so).
    bool opened() const { return opened_; }
    int exec() override;
    void accept() override;

    controls::GbkLineEdit& nameBox() { return *name_; }
    QComboBox& groupCombo() { return *group_; }
    controls::GbkLineEdit& addressBox() { return *address_; }
    QComboBox& maskCombo() { return *mask_; }
    controls::GbkLineEdit& gatewayBox() { return *gateway_; }
    controls::GbkLineEdit& macBox() { return *mac_; }
    controls::GbkLineEdit& dns1Box() { return *dns1_; }
    controls::GbkLineEdit& dns2Box() { return *dns2_; }
    ClientBootPanel& panel() { return *panel_; }

private:
    EditorServices services_;
    int mode_;
    Client record_;
    bool opened_ = true;
    controls::GbkLineEdit* name_;
    QComboBox* group_;
    controls::GbkLineEdit* address_;
    QComboBox* mask_;
    controls::GbkLineEdit* gateway_;
    controls::GbkLineEdit* mac_;
    controls::GbkLineEdit* dns1_;
    controls::GbkLineEdit* dns2_;
    ClientBootPanel* panel_;
};

class DlgAddMoreClient : public QDialog {
    Q_OBJECT
public:
    DlgAddMoreClient(EditorServices services, QWidget* parent = nullptr);
    void accept() override;
    void RefreshPreview();
    BatchEntries Entries() const;

    controls::GbkLineEdit& prefixBox() { return *prefix_; }
    controls::GbkLineEdit& suffixBox() { return *suffix_; }
    controls::CNumEdit& firstBox() { return *first_; }
    controls::CNumEdit& lastBox() { return *last_; }
    QComboBox& digitsCombo() { return *digits_; }
    controls::GbkLineEdit& startBox() { return *start_; }
    controls::GbkLineEdit& endBox() { return *end_; }
    QComboBox& maskCombo() { return *mask_; }
    controls::GbkLineEdit& gatewayBox() { return *gateway_; }
    controls::GbkLineEdit& dns1Box() { return *dns1_; }
    QListWidget& preview() { return *preview_; }
    ClientBootPanel& panel() { return *panel_; }

private:
    void refreshEndAddress();

    EditorServices services_;
    controls::GbkLineEdit* prefix_;
    controls::GbkLineEdit* suffix_;
    controls::CNumEdit* first_;
    controls::CNumEdit* last_;
    QComboBox* digits_;
    QComboBox* group_;
    QListWidget* preview_;
    controls::GbkLineEdit* start_;
    controls::GbkLineEdit* end_;
    QComboBox* mask_;
    controls::GbkLineEdit* gateway_;
    controls::GbkLineEdit* dns1_;
    controls::GbkLineEdit* dns2_;
    ClientBootPanel* panel_;
};

class DlgModifyMoreClient : public QDialog {
    Q_OBJECT
public:
    DlgModifyMoreClient(EditorServices services, std::vector<std::string> names, QWidget* parent = nullptr);
    void accept() override;

    controls::CXListCtrl& list() { return *list_; }
    controls::GbkLineEdit& gatewayBox() { return *gateway_; }
    controls::GbkLineEdit& dns1Box() { return *dns1_; }
    QComboBox& maskCombo() { return *mask_; }
    ClientBootPanel& panel() { return *panel_; }

private:
    EditorServices services_;
    std::vector<std::string> names_;
    controls::CXListCtrl* list_;
    QComboBox* mask_;
    controls::GbkLineEdit* gateway_;
    controls::GbkLineEdit* dns1_;
    controls::GbkLineEdit* dns2_;
    ClientBootPanel* panel_;
};

}  // namespace lumisk::client
