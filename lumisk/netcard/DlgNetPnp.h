#pragma once
// "网卡PNP设置": the cards the diskless clients reported, one row per card and system, with the
// driver the local driver store holds for each; view, advanced settings, delete and import.
// The logic is NetPnpPresenter's; this is its window. UI thread only.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netcard/NetPnpPageHooks.h"
#include "netcard/NetPnpPresenter.h"

class QPushButton;
class QMenu;

namespace lumisk::app {
class WindowTimers;
}
namespace lumisk::controls {
class CXListCtrl;
}

namespace netcard {

class CDlgPnpImport;

class DlgNetPnp : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPollTimerId = 0x7FE;
    static constexpr int kPollPeriodMs = 10000;

    // base_folder: the server's folder holding LPNP; cards: copies the server's card list out
    // of the data model; timers: the page's timer source.
    DlgNetPnp(std::string base_folder, NetPnpRequests& requests, std::function<std::vector<NetPnpCard>()> cards,
              lumisk::app::WindowTimers& timers, NetPnpPageHooks hooks, QWidget* parent = nullptr);
    ~DlgNetPnp() override;

    // Runs the page modally, unless the driver stores could not be found under the server's
    // folder: the box has said so, and an empty page would only mislead (Rejected at once).
    int exec() override;

    // Notification 25637 (the card list arrived).
    void MergeClientPnpList();
    // The four buttons.
    void OnViewDetails();
    void OnAdvancedSettings();
    void OnDelete();
    void OnImport();

    lumisk::controls::CXListCtrl& List() { return *list_; }
    NetPnpPresenter& Presenter() { return presenter_; }
    QPushButton* Button(int index) const { return buttons_[index]; }
    // The context menu as it would show for the current selection (ids 1354..1357 as data).
    std::unique_ptr<QMenu> BuildContextMenu();
    // Opens the settings or import dialogs through these instead of exec() (tests).
    std::function<void(QDialog&)> run_dialog;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void RefreshRows();
    void UpdateButtons();
    std::vector<int> SelectedRows() const;
    void OpenSettings(int tab);
    void Run(QDialog& dialog);

    NetPnpPresenter presenter_;
    NetPnpRequests& requests_;
    std::function<std::vector<NetPnpCard>()> cards_;
    lumisk::app::WindowTimers& timers_;
    NetPnpPageHooks hooks_;
    lumisk::controls::CXListCtrl* list_ = nullptr;
    QPushButton* buttons_[4] = {};
    CDlgPnpImport* import_ = nullptr;  // the open import dialog, while it runs modally
    bool merge_held_ = false;          // a card list arrived during an import
    bool stores_loaded_ = false;       // the server's folder holds the driver stores
};

}  // namespace netcard
