#pragma once
// "配置桌面快捷方式": the shortcuts one group shows, chosen on four tabs ("游戏分类快捷",
// "游戏快捷", "自定义快捷", "系统工具快捷"). "保存设置" writes the tabs' items into the store and
// replaces the group's memberships, only once every icon file it needs is written (otherwise it
// keeps nothing and names the icons); the desktop page sends the store with its next save. Each
// icon the operator picks is staged beside the server's icons in a file of its own, which the
// dialog owns until "保存设置" hands it to the store (a cancel removes only its own picks); the store
// places it as the list leaves, and removes the icons of deleted shortcuts once a list of the
// server's shows them gone. The logic is ShortcutSettings'; this is its window. UI thread.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "policy/ShortcutSettings.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace lumisk::policy {

class CDlgDeskTopShortCutSet : public QDialog {
    Q_OBJECT
public:
    struct Ui {
        std::function<bool(const std::string& caption, const std::string& text)> confirm;  // OK/Cancel
        std::function<void(const std::string& caption, const std::string& text)> inform;
        std::function<std::string()> pick_icon;  // "" when cancelled
        // Runs the custom shortcut editor on the row (add when adding); true on accept.
        std::function<bool(CustomShortcut& row, bool adding)> edit_custom;
    };
    CDlgDeskTopShortCutSet(cy::bv::DataMgr& model, const ShortcutIcons& icons, cy::msg::NotifyMgr* bus,
                           std::string key, const std::vector<ShortCutGroupEntry>& memberships, Ui ui,
                           QWidget* parent = nullptr);
    ~CDlgDeskTopShortCutSet() override;

    QTabWidget& tabs() { return *tabs_; }
    QListWidget& classList() { return *class_list_; }
    QCheckBox& selectAll() { return *select_all_; }
    QTreeWidget& gameTree() { return *game_tree_; }
    QListWidget& gameList() { return *game_list_; }
    QLineEdit& gameSearch() { return *game_search_; }
    QListWidget& customList() { return *custom_list_; }
    QListWidget& toolList() { return *tool_list_; }
    GameShortcutTab& games() { return *games_; }
    CustomShortcutTab& customs() { return *customs_; }

    void OnChangeClassIcon();
    void OnAddGame();
    void OnRemoveGames();
    void OnAddCustom();
    void OnModifyCustom();
    void OnDeleteCustom();
    // Fills the search result node from the search box (the search timer's run).
    void OnSearch();
    // "保存设置".
    void accept() override;
    // "取消保存": what the dialog staged (class icons) goes.
    void reject() override;

private:
    QWidget* BuildClassPage();
    QWidget* BuildGamePage();
    QWidget* BuildCustomPage();
    QWidget* BuildToolPage();
    void FillRows(QListWidget& list, const std::vector<ShortcutTabRow>& rows);
    void RefillGameList();
    void RefillCustomList();
    void UpdateSelectAll();
    static std::vector<uint32_t> TickedIds(QListWidget& list);
    static std::vector<int> SelectedRows(QListWidget& list);

    cy::bv::DataMgr& model_;
    const ShortcutIcons& icons_;
    cy::msg::NotifyMgr* bus_;
    std::string key_;
    Ui ui_;
    std::array<Memberships, 4> maps_;
    std::unique_ptr<GameShortcutTab> games_;
    std::unique_ptr<CustomShortcutTab> customs_;
    std::map<uint32_t, std::string> class_icon_failures_;  // class item id -> icon not copied at open
    OwedIcons class_icons_;  // class icons the operator picked, staged until the OK hands them on
    QTabWidget* tabs_ = nullptr;
    QListWidget* class_list_ = nullptr;
    QCheckBox* select_all_ = nullptr;
    QTreeWidget* game_tree_ = nullptr;
    QLineEdit* game_search_ = nullptr;
    QTimer* search_timer_ = nullptr;
    QListWidget* game_list_ = nullptr;
    QPushButton* add_game_ = nullptr;
    QPushButton* remove_game_ = nullptr;
    QListWidget* custom_list_ = nullptr;
    QPushButton* modify_custom_ = nullptr;
    QPushButton* delete_custom_ = nullptr;
    QListWidget* tool_list_ = nullptr;
};

}  // namespace lumisk::policy
