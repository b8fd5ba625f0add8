#pragma once
// The console's main window: six navigation buttons (three of them an exclusive section
// group), the three pages, the status bar, the menu, and the connection state. It is the
// window on whose thread notifications are handled (handle_notify). UI thread only.
#include <QMainWindow>

#include <map>
#include <vector>

#include "app/MainWindowServices.h"
#include "app/WindowTimers.h"
#include "controls/FlatButtonGroupMap.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QAction;
class QStackedWidget;

namespace lumisk::controls {
class CFlatButtonEx;
}

namespace lumisk::app {

class CBarserverViewDlg : public QMainWindow {
    Q_OBJECT
public:
    enum Section { kResourceSection = 1, kServerSection = 12, kClientSection = 15 };
    enum Command {
        kCmdResource = 1009, kCmdServer = 1004, kCmdClient = 1027, kCmdSystemSet = 1006, kCmdAbout = 1007,
        kCmdOnlineHelp = 1008,
        kCmdAddLocalPkg = 32800, kCmdImportPkgs = 32801, kCmdRefreshList = 32802, kCmdImages = 32810,
        kCmdNicPnp = 32811, kCmdGroups = 32820, kCmdAddClients = 32821, kCmdDownloadSet = 32830,
        kCmdSyncSet = 32831, kCmdMenuSet = 32832, kCmdSafetySet = 32833, kCmdBackOffice = 32840,
        kCmdPersonalDisk = 32841, kCmdBootTasks = 32842, kCmdShortcuts = 32843, kCmdDailyUpdates = 32851,
        kCmdOnlineService = 32852, kCmdNotices = 32853, kCmdForum = 32854, kCmdAboutMenu = 32855,
        kCmdSafetyCentre = 32856,
    };
    static constexpr int kQuitTimer = 5;
    static constexpr int kQuitDelayMs = 5000;

    CBarserverViewDlg(MainWindowServices services, WindowTimers& timers, const QString& images_dir,
                      QWidget* parent = nullptr);

    // A page for a section (the pages of the other subsystems); a placeholder until set.
    void SetPage(Section section, QWidget* page);
    // Notifications, on the UI thread: 25600 (wparam = manual-stop flag), 25645, 25646, 25647
    // (wparam = page id), 25655..25667 (text, result code).
    void handle_notify(int id, uint32_t wparam, const std::string* text = nullptr, uint32_t result = 0);
    // Runs a menu or button command; opener callbacks for dialogs of other subsystems.
    void OnCommand(int command);
    void SetDialogOpener(int command, std::function<void()> open) { openers_[command] = std::move(open); }
    // The system settings dialog on a tab: -1 (the dialog's own choice) from the button, 0 to 3
    // from the four menu items.
    void SetSettingsOpener(std::function<void(int tab)> open) { settings_opener_ = std::move(open); }
    // The page id of the visible list, as the pages report it.
    void SetPageIdSource(std::function<int(int section)> source) { page_id_source_ = std::move(source); }
    // The page id of one section's visible list, from its page; it comes before the source above.
    void SetSectionPageId(Section section, std::function<int()> source) { section_page_ids_[section] = std::move(source); }
    void bringToFront();
    // The screens changed: a work area smaller than the window's minimum maximises it;
    // otherwise a window that is not maximised is moved inside the area.
    void FitToWorkArea(const QRect& work);

    int currentSection() const { return section_; }
    int PageId() const;
    bool navigationEnabled() const;
    // The pages and the menu commands that need the server (off while not logged in).
    bool serverCommandsEnabled() const;
    // A request of the console could not be sent (no link): tells the operator, once for
    // requests that fail while the box is open; owed: the connection keeps it and sends it by
    // itself after the next log-in, and the box says so. UI thread.
    void ReportUnsentRequest(bool owed = false);
    // The close question's text while the requests of these command ids are owed to the server.
    static std::string OwedCloseText(const std::vector<uint32_t>& owed);
    // What those requests are, one text a kind in the order first owed, as the close question
    // names them ("通知服务器结束镜像的挂载（2项）").
    static std::vector<std::string> OwedRequestNames(const std::vector<uint32_t>& owed);
    // The close question's text once the link came back and sent all that was owed while it
    // was open.
    static constexpr const char* kOwedSentCloseText = "连接已恢复，未发送的操作均已发送到服务器。\r\n\r\n是否退出控制台？";
    // Shown while the window waits for the link to close: what is owed leaves first.
    static constexpr const char* kWaitingToCloseText =
        "与服务器的连接已断开，未发送的操作将在连接恢复后发送，随后退出控制台……";
    // The operator chose to close once what is owed to the server has left.
    bool waitingToClose() const { return waiting_to_close_; }
    bool connectedIcon() const { return connected_icon_; }
    QString statusPane(int i) const;
    // The status bar's word on the link: lost (reconnecting) or back; empty before it was lost.
    QString linkStatusText() const;
    int statusPaneWidth(int i) const;
    QAction* action(int command) const;
    // The six navigation buttons in their order (resource, server, client, settings, about, help).
    QAbstractButton* navigationButton(size_t index) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenu();
    void switchSection(Section section);
    void applyLinkState(uint32_t manual_stop);
    // The close question (the one about owed requests when the connection holds any); true to
    // close now.
    bool confirmClose();
    // A later close question answered with staying takes back an earlier "等待后退出".
    void stopWaitingToClose();
    // Logged in: the commands come back on, and the status bar says so after a loss.
    void linkUp();
    void refreshMenuState();
    void refreshStatusTexts(int page_id);
    void layoutStatusPanes();
    // The status bar's word on the link; the panes make room for it.
    void setLinkStatusText(const char* text);
    // Room the status bar keeps at its ends and beside the link's word (frames, size grip)
    // until it has a layout that measures them.
    static constexpr int kStatusBarMargin = 24;
    // The page id becomes the counters' current page; its texts and pane widths are shown.
    void showPageStatus();
    void setNavigationEnabled(bool enabled);
    void notifySelf(int id, uint32_t wparam);

    MainWindowServices services_;
    WindowTimers& timers_;
    controls::FlatButtonGroupMap groups_;
    std::vector<controls::CFlatButtonEx*> buttons_;
    QStackedWidget* pages_;
    std::map<int, QWidget*> page_of_section_;
    std::array<QLabel*, 4> panes_{};
    QLabel* link_pane_ = nullptr;
    std::map<int, QAction*> actions_;
    std::map<int, std::function<void()>> openers_;
    std::function<void(int)> settings_opener_;
    std::function<int(int)> page_id_source_;
    std::map<int, std::function<int()>> section_page_ids_;
    QMenu* resource_menu_ = nullptr;
    int section_ = kResourceSection;
    bool connected_icon_ = false;
    bool was_logged_in_ = false;  // since the window exists
    bool closing_confirmed_ = false;
    bool unsent_box_shown_ = false;
    bool owed_box_shown_ = false;
    bool waiting_to_close_ = false;  // closes at the log-in that sends what is owed
    bool asking_to_close_ = false;   // a close question is open: only its answer closes the window
    std::vector<uint32_t> owed_asked_;  // what the open question about owed requests lists
    bool screen_watched_ = false;
};

}  // namespace lumisk::app
