/*
 * Runs a four-tab dialog that picks which desktop shortcuts the group named by key_ shows: game
 * classes, games, custom shortcuts and system tools. The incoming memberships are split by type
 * into maps_, which must happen before the tab objects and pages are built from it. Class and tool
 * ticks live only in their list widgets, while game and custom rows live in games_ and customs_,
 * and their widgets are redrawn from those rows. accept() is where everything meets: it either
 * undoes the whole save because an icon file failed, or commits and applies the ticked ids of all
 * four pages in one call.
 */
#include "policy/CDlgDeskTopShortCutSet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "controls/GbkText.h"
#include "controls/PinyinMatcher.h"

namespace lumisk::policy {

using controls::gbk::fromQString;
using controls::gbk::toQString;

namespace {

// The kind stored under this role tells tree nodes apart: 0 is the root, 1 the search result node,
// 2 a class or the local node, 3 a game. Only kind 3 can be added to the group.
constexpr int kKindRole = Qt::UserRole;
// Shared by list rows and tree nodes, so TickedIds and OnAddGame read the id back the same way.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kNodeGame = 3;
constexpr const char* kOtherGroupGame =
    "要删除的快捷方式正在应用于其他分组，删除之后其他分组相应的快捷方式也将不再显示。确认要删除选中的快捷方式吗？";
constexpr const char* kOtherGroupCustom =
    "要删除的快捷方式正在应用于其他分组，删除之后其他分组相应的快捷方式也将不再显示。确认要删除相应的快捷方式吗？\r\n\r\n"
    "（若不在当前分组内应用相应快捷方式，可取消勾选）";

// Static movement stops the user dragging icons about, which suits pages that map a widget row to
// the same index in a row vector. Extended selection allows several rows to be removed at once.
QListWidget* make_icon_list(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(32, 32));
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return list;
}

// Giving the item its list as parent appends it at once and makes the list its owner. The setters
// after that therefore emit itemChanged for a row still being set up, so a list with a handler
// must be filled with its signals blocked or before connecting.
QListWidgetItem* add_row(QListWidget& list, const std::string& name, const std::string& icon, uint32_t id, bool ticked) {
    auto* item = new QListWidgetItem(QIcon(QString::fromStdString(icon)), toQString(name), &list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    item->setData(kIdRole, id);
    return item;
}

// Appends the count in brackets: "本地应用" with 12 gives "本地应用[12]". The buffer is ample, as a 64-bit
// count takes at most 20 digits plus two brackets and the terminator.
QString counted(const std::string& name, size_t count) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%zu]", count);
    return toQString(name + buf);
}

// Shared filter of the class nodes, the local node and the search, so a package of another special
// type appears in none of them.
bool listed_game(const pkt::bsbv::PkgInfoItem& pkg) {
    return pkg.pkg_specialtype == 0 || pkg.pkg_specialtype == 1 || pkg.pkg_specialtype == 9;
}

// The parent node owns the new one. Kind and id go on column 0, where the add handlers look for
// them.
QTreeWidgetItem* add_node(QTreeWidgetItem* parent, const QString& text, int kind, uint32_t id) {
    auto* node = new QTreeWidgetItem(parent, QStringList{text});
    node->setData(0, kKindRole, kind);
    node->setData(0, kIdRole, id);
    return node;
}

}  // namespace

CDlgDeskTopShortCutSet::CDlgDeskTopShortCutSet(cy::bv::DataMgr& model, const ShortcutIcons& icons,
                                               cy::msg::NotifyMgr* bus, std::string key,
                                               const std::vector<ShortCutGroupEntry>& memberships, Ui ui,
                                               QWidget* parent)
    : QDialog(parent), model_(model), icons_(icons), bus_(bus), key_(std::move(key)), ui_(std::move(ui)) {
    setWindowTitle(toQString("配置桌面快捷方式"));
    // The split comes first because the tab objects and the page builders below all index maps_.
    // Each type's map sits at its type number less one.
    maps_ = SplitByType(model_.shortcut_store(), memberships);
    // Both tab objects must exist before BuildGamePage and BuildCustomPage, which call Fill() on
    // them straight away. key has been moved from by now, so only key_ may be used here.
    games_ = std::make_unique<GameShortcutTab>(model_, icons_, key_, maps_[kTypePkg - 1]);
    customs_ = std::make_unique<CustomShortcutTab>(model_, icons_, key_, maps_[kTypeCustom - 1]);
    tabs_ = new QTabWidget(this);
    tabs_->addTab(BuildClassPage(), toQString("游戏分类快捷"));
    tabs_->addTab(BuildGamePage(), toQString("游戏快捷"));
    tabs_->addTab(BuildCustomPage(), toQString("自定义快捷"));
    tabs_->addTab(BuildToolPage(), toQString("系统工具快捷"));
    tabs_->setCurrentIndex(0);
    auto* save = new QPushButton(toQString("保存设置"), this);
    auto* cancel = new QPushButton(toQString("取消保存"), this);
    connect(save, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(buttons);
    resize(720, 520);
}

CDlgDeskTopShortCutSet::~CDlgDeskTopShortCutSet() {
    class_icons_.Discard();  // left without "保存设置" (empty once an OK handed them on)
}

// QDialog sends the Escape key and the close box here as well as the cancel button, so staged
// class icons are dropped on each of these ways out.
void CDlgDeskTopShortCutSet::reject() {
    class_icons_.Discard();
    QDialog::reject();
}

// Adds rows in vector order, so widget row i stands for rows[i]; the games page relies on this
// when it writes ticks back. clear() deletes the old items, so no item pointer may be kept across
// a refill.
void CDlgDeskTopShortCutSet::FillRows(QListWidget& list, const std::vector<ShortcutTabRow>& rows) {
    list.clear();
    for (const ShortcutTabRow& row : rows) add_row(list, row.name, row.icon, row.id, row.ticked);
}

// ---- game classes ----

QWidget* CDlgDeskTopShortCutSet::BuildClassPage() {
    auto* page = new QWidget(this);
    class_list_ = make_icon_list(page);
    auto* change = new QPushButton(toQString("修改图标"), page);
    select_all_ = new QCheckBox(toQString("全选"), page);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(toQString("请勾选需要创建的快捷方式："), page));
    top->addStretch(1);
    top->addWidget(select_all_);
    top->addWidget(change);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(class_list_, 1);
    // Besides the rows, this records by class id the icon files that could not be copied; accept()
    // goes through that map again for ticked classes.
    FillRows(*class_list_, ClassRows(model_, icons_, maps_[kTypePkgClass - 1], &class_icon_failures_));
    UpdateSelectAll();
    connect(change, &QPushButton::clicked, this, [this] { OnChangeClassIcon(); });
    // Uses clicked, which setChecked() does not emit, so UpdateSelectAll cannot set off this loop.
    // Each row changed here does call UpdateSelectAll, and the box may flip midway: ticking three
    // empty rows leaves it clear until the third. The loop is unaffected because it works from the
    // value passed in.
    connect(select_all_, &QCheckBox::clicked, this, [this](bool on) {
        for (int i = 0; i < class_list_->count(); ++i) class_list_->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    });
    connect(class_list_, &QListWidget::itemChanged, this, [this] { UpdateSelectAll(); });
    return page;
}

// The box is ticked only while no row is unticked: two ticks out of three clear it. With no rows
// at all the loop never runs and the box ends up ticked.
void CDlgDeskTopShortCutSet::UpdateSelectAll() {
    bool all = true;
    for (int i = 0; i < class_list_->count(); ++i) all = all && class_list_->item(i)->checkState() == Qt::Checked;
    select_all_->setChecked(all);
}

void CDlgDeskTopShortCutSet::OnChangeClassIcon() {
    const std::vector<int> selected = SelectedRows(*class_list_);
    if (selected.empty()) {
        if (ui_.inform) ui_.inform("提示", "请选择需要修改图标的游戏分类");
        return;
    }
    // An empty path, from a cancelled picker or from no picker being set, leaves the icon as it
    // was.
    const std::string path = ui_.pick_icon ? ui_.pick_icon() : std::string();
    if (path.empty()) return;
    // Only the topmost selected class gets the new icon, even when several are selected.
    QListWidgetItem* row = class_list_->item(selected.front());
    const auto id = static_cast<int32_t>(row->data(kIdRole).toUInt());
    // Staged: the server's icon changes only once the list leaves (and not when the dialog is
    // cancelled or the page's edits are given up).
    if (class_icons_.Stage(icons_, kTypePkgClass, id, static_cast<uint32_t>(id), path)) {
        // The newly staged icon makes the failed file obsolete; left in the map, it would be
        // copied again by accept() if the class is ticked.
        class_icon_failures_.erase(static_cast<uint32_t>(id));
        row->setIcon(QIcon(QString::fromStdString(class_icons_.staged.back().staged)));
    } else if (ui_.inform) {
        // The path is UTF-8 while the message text is GBK, so it is converted, and the raw path is
        // shown if GBK cannot hold it.
        ui_.inform("提示", "图标文件未能保存为快捷方式的图标，请重新选择：\r\n" +
                               fromQString(QString::fromUtf8(path)).value_or(path));
    }
    class_list_->setFocus();
}

// ---- games ----

QWidget* CDlgDeskTopShortCutSet::BuildGamePage() {
    auto* page = new QWidget(this);
    game_search_ = new QLineEdit(page);
    game_search_->setPlaceholderText(toQString("请输入游戏搜索关键字"));
    game_tree_ = new QTreeWidget(page);
    game_tree_->setHeaderHidden(true);
    game_list_ = make_icon_list(page);
    add_game_ = new QPushButton(toQString("添加->"), page);
    remove_game_ = new QPushButton(toQString("<-撤销"), page);
    add_game_->setEnabled(false);
    remove_game_->setEnabled(false);
    auto* red = new QLabel(toQString("(勾选则显示)"), page);
    red->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));

    auto* all = new QTreeWidgetItem(game_tree_, QStringList{toQString("所有游戏")});
    all->setData(0, kKindRole, 0);
    // Must stay the first child of the first top-level node, because OnSearch finds it by that
    // position and not by its kind.
    add_node(all, toQString("搜索到的游戏[0]"), 1, 0);
    std::map<uint32_t, pkt::bsbv::MenuInfoItem> classes;
    model_.get_menu_info(classes, false, false);
    for (const auto& [class_id, menu] : classes) {
        std::vector<uint32_t> ids;
        model_.get_menu_assoc_pkg_ids(class_id, ids);
        // The text stays empty until the games are filtered, since the label carries the number
        // actually shown and not the number of associated ids.
        QTreeWidgetItem* node = add_node(all, QString(), 2, class_id);
        size_t shown = 0;
        for (uint32_t id : ids) {
            pkt::bsbv::PkgInfoItem pkg;
            if (!model_.get_pkg_info(id, pkg) || !listed_game(pkg)) continue;
            // Below 10000 a package needs a local version or a download path to be listed. Id 500
            // with version 0 and no path is skipped, and with version 3 it is shown; id 20000 is
            // shown in either case.
            if (id < 10000 && pkg.pkg_local_version == 0 && pkg.pkg_down_path.empty()) continue;
            add_node(node, toQString(pkg.pkg_name), kNodeGame, id);
            ++shown;
        }
        node->setText(0, counted(menu.menu_name, shown));
    }
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    model_.get_pkg_info_map(pkgs);
    // Has the same kind as a class node, so it cannot be added itself, only the games beneath it.
    QTreeWidgetItem* local = add_node(all, QString(), 2, 2);
    size_t locals = 0;
    for (const auto& [id, pkg] : pkgs) {
        // The limit is inclusive: 10000 is listed here and 10001 is not. A game already under a
        // class node can appear here a second time.
        if (id > 10000 || !listed_game(pkg)) continue;
        add_node(local, toQString(pkg.pkg_name), kNodeGame, id);
        ++locals;
    }
    local->setText(0, counted("本地应用", locals));
    all->setExpanded(true);

    // The rows must be filled before the widget is drawn from them.
    games_->Fill();
    RefillGameList();

    auto* search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(toQString("搜索游戏："), page));
    search_row->addWidget(game_search_, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(search_row);
    left->addWidget(game_tree_, 1);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(add_game_);
    middle->addWidget(remove_game_);
    middle->addStretch(1);
    auto* right_top = new QHBoxLayout;
    right_top->addWidget(new QLabel(toQString("待添加列表："), page));
    right_top->addWidget(red);
    right_top->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addLayout(right_top);
    right->addWidget(game_list_, 1);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left, 1);
    layout->addLayout(middle);
    layout->addLayout(right, 1);

    connect(game_tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        add_game_->setEnabled(current != nullptr && current->data(0, kKindRole).toInt() == kNodeGame);
    });
    // A double-click can land on any node, so OnAddGame checks the kind itself and does not rely
    // on the button state.
    connect(game_tree_, &QTreeWidget::itemDoubleClicked, this, [this] { OnAddGame(); });
    connect(add_game_, &QPushButton::clicked, this, [this] { OnAddGame(); });
    connect(remove_game_, &QPushButton::clicked, this, [this] { OnRemoveGames(); });
    connect(game_list_, &QListWidget::itemDoubleClicked, this, [this] { OnRemoveGames(); });
    connect(game_list_, &QListWidget::itemSelectionChanged, this,
            [this] { remove_game_->setEnabled(!game_list_->selectedItems().isEmpty()); });
    // Copies each tick into the tab's rows, which later refills and the save are based on. The
    // range check covers an item that is not in the list, for which row() gives -1.
    connect(game_list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = game_list_->row(item);
        if (row >= 0 && static_cast<size_t>(row) < games_->rows().size()) {
            games_->rows()[row].ticked = item->checkState() == Qt::Checked;
        }
    });
    // Typing only marks the search; it runs at most once per 100 ms with the text of that moment.
    search_timer_ = new QTimer(this);
    search_timer_->setSingleShot(true);
    connect(search_timer_, &QTimer::timeout, this, [this] { OnSearch(); });
    connect(game_search_, &QLineEdit::textChanged, this, [this] {
        // A running timer is left alone and not restarted, so steady typing cannot put the search
        // off. Keys at 0, 40 and 90 ms give one search at 100 ms; a key at 130 ms starts the next,
        // due at 230 ms.
        if (!search_timer_->isActive()) search_timer_->start(100);
    });
    return page;
}

void CDlgDeskTopShortCutSet::RefillGameList() {
    // Without the block, adding rows would fire itemChanged and write the state of half-built
    // items back into the rows being read.
    const QSignalBlocker block(game_list_);
    FillRows(*game_list_, games_->rows());
    // The refill clears the selection, but itemSelectionChanged is blocked, so the button has to
    // be switched off by hand.
    remove_game_->setEnabled(false);
}

void CDlgDeskTopShortCutSet::OnAddGame() {
    QTreeWidgetItem* node = game_tree_->currentItem();
    if (node == nullptr || node->data(0, kKindRole).toInt() != kNodeGame) return;
    if (games_->Add(node->data(0, kIdRole).toUInt())) RefillGameList();
}

void CDlgDeskTopShortCutSet::OnRemoveGames() {
    // The question is handed over as a callback, so it is up to Remove whether to ask it. A
    // missing confirm hook counts as a refusal.
    games_->Remove(SelectedRows(*game_list_), [this] { return ui_.confirm && ui_.confirm("提示", kOtherGroupGame); });
    RefillGameList();
}

// The search result node holds the games whose name, alias, id or pinyin matches the text.
// Runs on the UI thread from the search timer: matching the café's packages is cheap, and no
// worker thread can outlive the page.
void CDlgDeskTopShortCutSet::OnSearch() {
    QTreeWidgetItem* all = game_tree_->topLevelItem(0);
    QTreeWidgetItem* found = all != nullptr ? all->child(0) : nullptr;
    if (found == nullptr) return;
    // takeChildren() detaches the old results, after which the tree no longer owns them and they
    // must be deleted here.
    qDeleteAll(found->takeChildren());
    const controls::PinyinMatcher matcher(fromQString(game_search_->text()).value_or(""));
    size_t count = 0;
    // A pattern that would match everything lists nothing and leaves the count at 0, so clearing
    // the box empties the node.
    if (!matcher.matches_all()) {
        std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
        model_.get_pkg_info_map(pkgs);
        for (const auto& [id, pkg] : pkgs) {
            // The version-or-path test applies to every id here, while the class nodes apply it
            // only below 10000.
            if (!listed_game(pkg) || (pkg.pkg_local_version == 0 && pkg.pkg_down_path.empty())) continue;
            if (!matcher.matches(pkg.pkg_name, pkg.pkg_alias, std::to_string(id), true)) continue;
            add_node(found, toQString(pkg.pkg_name), kNodeGame, id);
            ++count;
        }
    }
    found->setText(0, counted("搜索到的游戏", count));
    found->setExpanded(true);
}

// ---- custom shortcuts ----

QWidget* CDlgDeskTopShortCutSet::BuildCustomPage() {
    auto* page = new QWidget(this);
    custom_list_ = make_icon_list(page);
    auto* add = new QPushButton(toQString("添加(A)"), page);
    modify_custom_ = new QPushButton(toQString("修改(M)"), page);
    delete_custom_ = new QPushButton(toQString("删除(D)"), page);
    modify_custom_->setEnabled(false);
    delete_custom_->setEnabled(false);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(toQString("请勾选需要显示的快捷方式："), page));
    top->addStretch(1);
    for (QPushButton* b : {add, modify_custom_, delete_custom_}) top->addWidget(b);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(custom_list_, 1);
    customs_->Fill();
    RefillCustomList();
    connect(add, &QPushButton::clicked, this, [this] { OnAddCustom(); });
    connect(modify_custom_, &QPushButton::clicked, this, [this] { OnModifyCustom(); });
    connect(delete_custom_, &QPushButton::clicked, this, [this] { OnDeleteCustom(); });
    connect(custom_list_, &QListWidget::itemDoubleClicked, this, [this] { OnModifyCustom(); });
    connect(custom_list_, &QListWidget::itemSelectionChanged, this, [this] {
        const bool any = !custom_list_->selectedItems().isEmpty();
        modify_custom_->setEnabled(any);
        delete_custom_->setEnabled(any);
    });
    connect(custom_list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = custom_list_->row(item);
        if (row >= 0 && static_cast<size_t>(row) < customs_->rows().size()) {
            customs_->rows()[row].ticked = item->checkState() == Qt::Checked;
        }
    });
    return page;
}

void CDlgDeskTopShortCutSet::RefillCustomList() {
    // Blocked for the same reason as in RefillGameList: the itemChanged handler writes into the
    // very rows this loop reads. The selection signal is silenced too, hence the two buttons
    // disabled at the end.
    const QSignalBlocker block(custom_list_);
    custom_list_->clear();
    for (const CustomShortcut& row : customs_->rows()) {
        add_row(*custom_list_, row.name, customs_->RowIcon(row), row.id, row.ticked);
    }
    modify_custom_->setEnabled(false);
    delete_custom_->setEnabled(false);
}

void CDlgDeskTopShortCutSet::OnAddCustom() {
    CustomShortcut row;
    // Without an editor hook, or when the editor returns false, no row is appended. The second
    // argument is true for a new shortcut and false for an existing one.
    if (!ui_.edit_custom || !ui_.edit_custom(row, true)) return;
    customs_->Append(row);
    RefillCustomList();
}

void CDlgDeskTopShortCutSet::OnModifyCustom() {
    const std::vector<int> selected = SelectedRows(*custom_list_);
    if (selected.empty()) return;
    // The editor works on a copy of the topmost selected row, so a cancelled edit leaves the
    // stored row untouched.
    CustomShortcut row = customs_->rows()[selected.front()];
    if (!ui_.edit_custom || !ui_.edit_custom(row, false)) return;
    customs_->rows()[selected.front()] = row;
    RefillCustomList();
}

void CDlgDeskTopShortCutSet::OnDeleteCustom() {
    const std::vector<int> selected = SelectedRows(*custom_list_);
    if (selected.empty()) return;
    if (!ui_.confirm || !ui_.confirm("提示", "确认删除选中的自定义快捷方式？")) return;
    // The second question concerns other groups and is left for Delete to ask. The hook can be
    // called without a test here because the line before has already returned if it is missing.
    customs_->Delete(selected, [this] { return ui_.confirm("提示", kOtherGroupCustom); });
    RefillCustomList();
}

// ---- system tools ----

QWidget* CDlgDeskTopShortCutSet::BuildToolPage() {
    auto* page = new QWidget(this);
    tool_list_ = make_icon_list(page);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(toQString("请勾选需要创建的快捷方式："), page));
    layout->addWidget(tool_list_, 1);
    // No signal is connected on this page: ticks stay in the widget until accept() reads them
    // through TickedIds.
    FillRows(*tool_list_, SystemToolRows(model_, icons_, maps_[kTypeSystemTool - 1]));
    return page;
}

// ---- OK ----

std::vector<uint32_t> CDlgDeskTopShortCutSet::TickedIds(QListWidget& list) {
    // Ids come out in list order: rows 7 ticked, 8 unticked and 9 ticked give 7, 9.
    std::vector<uint32_t> out;
    for (int i = 0; i < list.count(); ++i) {
        if (list.item(i)->checkState() == Qt::Checked) out.push_back(list.item(i)->data(kIdRole).toUInt());
    }
    return out;
}

// selectedItems() promises no list order, so the rows are sorted; callers take front() as the
// topmost selected row. Selecting row 4 and then row 1 gives 1, 4.
std::vector<int> CDlgDeskTopShortCutSet::SelectedRows(QListWidget& list) {
    std::vector<int> out;
    for (QListWidgetItem* item : list.selectedItems()) out.push_back(list.row(item));
    std::sort(out.begin(), out.end());
    return out;
}

void CDlgDeskTopShortCutSet::accept() {
    cy::bv::DeskTopShortCutStore& store = model_.shortcut_store();
    std::vector<cy::bv::DeskTopShortCutStore::WireItem> before;
    // The snapshot must be taken before either OnOK() runs, since it is what the store is put back
    // to on failure.
    store.export_items(before);
    // Both tabs are run even if the first reports failures, so a single message can name every
    // file that needs replacing.
    std::vector<std::string> failed_icons = games_->OnOK();
    for (const std::string& file : customs_->OnOK()) failed_icons.push_back(file);
    const std::vector<uint32_t> classes = TickedIds(*class_list_);
    // Only ticked classes are gone through, so a missing icon of an unticked class does not block
    // the save.
    for (uint32_t id : classes) {
        // A ticked class whose icon could not be copied when the page opened is tried again.
        auto missing = class_icon_failures_.find(id);
        if (missing == class_icon_failures_.end()) continue;
        if (icons_.replace_icon(kTypePkgClass, static_cast<int32_t>(id), missing->second)) {
            // Once copied, the icon is off the list, so a second press of the save button after
            // another file failed does not copy it again.
            class_icon_failures_.erase(missing);
        } else {
            failed_icons.push_back(missing->second);
        }
    }
    if (!failed_icons.empty()) {
        // Nothing is kept: the store and the group stay as they were, "取消保存" leaves them so,
        // and the dialog stays for another icon (or the folder put right).
        store.put_back(before);
        games_->Rollback();
        customs_->Rollback();
        std::string text = "以下图标文件未能保存为快捷方式的图标，设置未保存，请重新选择：";
        for (const std::string& file : failed_icons)
            text += "\r\n" + fromQString(QString::fromUtf8(file)).value_or(file);
        if (ui_.inform) ui_.inform("提示", text);
        return;
    }
    // Reached only when no icon failed; from here on the save is no longer undone.
    games_->Commit();
    customs_->Commit();
    // Passes the staged class icons on to the store, so the destructor's Discard() finds nothing
    // left to drop.
    class_icons_.OweTo(store);
    // One result gathers all four types, each compared with its own memberships. Games and custom
    // shortcuts take theirs from the tab objects, while classes and tools use maps_ directly.
    Memberships result;
    CollectChecked(key_, maps_[kTypePkgClass - 1], classes, result);
    CollectChecked(key_, games_->memberships(), games_->Ticked(), result);
    CollectChecked(key_, customs_->memberships(), customs_->Ticked(), result);
    CollectChecked(key_, maps_[kTypeSystemTool - 1], TickedIds(*tool_list_), result);
    ApplyGroupMemberships(model_, key_, result, bus_);
    // Comes last, because it closes the dialog with an accepted result; the failure path returns
    // earlier and keeps it open.
    QDialog::accept();
}

}  // namespace lumisk::policy
