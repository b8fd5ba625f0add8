/*
 * Carries the common part of a page of package lists: a search box, a row of buttons and several
 * lists of which the tree's current kind shows one. After construction init() must run, as it
 * makes the widgets and the worker the other methods use. A change of view or search text leads to
 * rebuild(), which merges rows directly or sends them through the search worker. Row texts, status
 * and the choice of packages come from hooks such as rowTexts(), rowStatus() and inView().
 */
#include "Dlg/DlgResourceModule/PackageListPage.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "base/day_count.h"
#include "base/string_util.h"
#include "controls/CPromptEdit.h"
#include "controls/CSkinButton.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkText.h"
#include "controls/ListSearchWorker.h"
#include "controls/MaskedBitmap.h"
#include "datamgr/DataMgr.h"
#include "datamgr/PkgProgressStore.h"
#include "msg/NotifyMgr.h"

namespace lumisk::resource {

using controls::gbk::toQString;

// Pads to five digits, so 42 becomes "00042" and text order equals number order up to 99999.
// Longer ids are not cut. decorateRow() reads the text back in base ten, where leading zeros don't
// matter.
std::string pkg_id_text(uint32_t id) {
    return base::format_to_string("%05d", static_cast<int>(id));
}

PackageListPage::PackageListPage(const ResourceContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    // Gives a context without a clock the system time, so now can be called without a check.
    if (!context_.now) context_.now = [] { return base::unix_now(); };
    commands_ = std::make_unique<ResourceCommands>(*context_.model, *context_.progress, *context_.requests,
                                                   *context_.bus, context_.ui, context_.import_program);
}

void PackageListPage::init(const std::vector<std::vector<ColumnDef>>& columns, const std::vector<const char*>& buttons,
                           const std::vector<uint32_t>& subscriptions) {
    search_ = new controls::CPromptEdit(this);
    search_clear_ = new QToolButton(this);
    status_images_ = controls::LoadBitmapStrip(QString::fromStdString(context_.images_dir + "/LVResourceStatus.bmp"), 20);
    for (size_t index = 0; index < lists_.size(); ++index) {
        auto* list = new controls::CXListCtrl(this);
        list->SetImageList(status_images_);
        // Lists beyond the given column sets share the last one: with a single set each list uses
        // set 0. columns must not be empty, or size() - 1 would wrap around.
        const auto& defs = columns[std::min(index, columns.size() - 1)];
        for (size_t column = 0; column < defs.size(); ++column) {
            const ColumnDef& def = defs[column];
            list->InsertColumn(static_cast<int>(column), def.caption, def.align, def.width);
            list->items().SetColumnSortType(static_cast<int>(column), def.sort_type);
        }
        list->hide();
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this]() { contextMenu()->popup(QCursor::pos()); });
        connect(list, &QAbstractItemView::doubleClicked, this, [this]() { onDoubleClick(); });
        connect(list, &QAbstractItemView::clicked, this, [this]() { postSelection(); });
        connect(list, &controls::CXListCtrl::selectAllPressed, this, [this]() { postSelection(); });
        connect(list, &controls::CXListCtrl::characterTyped, this, [this](QChar c, bool* consumed) {
            // Letters and digits start a search; any other character stays with the list.
            if (c.toLatin1() == 0 || !std::isalnum(static_cast<unsigned char>(c.toLatin1()))) return;
            // The typed character replaces what the box held, and the box's change signal then
            // starts the search through rebuild(). Setting consumed tells the list that the key
            // has been dealt with.
            search_->setFocus();
            search_->setText(QString(c));
            *consumed = true;
        });
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this]() { onSelectionChanged(); });
        lists_[index] = list;
    }
    search_->SetPromptText("查找魔兽世界请输入mssj或魔兽");
    search_clear_->setText(QStringLiteral("x"));
    connect(search_clear_, &QToolButton::clicked, this, [this]() { search_->clear(); });
    connect(search_, &QLineEdit::textChanged, this, [this]() { rebuild(); });
    const QString skin = QString::fromStdString(context_.images_dir + "/btn_bkg.bmp");
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* button = new controls::CSkinButton(this);
        button->LoadImageFile(skin);
        button->setText(toQString(buttons[i]));
        button->resize(100, 26);
        const int index = static_cast<int>(i);
        connect(button, &QAbstractButton::clicked, this, [this, index]() { onButton(index); });
        buttons_.push_back(button);
    }
    // Must exist before the rebuild() below, which begins by calling Cancel() on it. The kept rows
    // already carry their cell texts and can be merged as they are.
    worker_ = std::make_unique<controls::ListSearchWorker>([this](std::vector<controls::MergeRow> kept) {
        searching_ = false;
        mergeIntoVisible(kept);
        postStatistics();
    });
    // Remembered so that the destructor unsubscribes from exactly these ids.
    subscriptions_ = subscriptions;
    rebuild();
    for (uint32_t id : subscriptions_) context_.bus->subscribe(id, this);
    layoutChildren();
}

PackageListPage::~PackageListPage() {
    for (uint32_t id : subscriptions_) context_.bus->unsubscribe(id, this);
    worker_.reset();  // stopped and joined before the lists go
}

// Null when the current kind has no list; callers have to check.
controls::CXListCtrl* PackageListPage::visibleList() const {
    const int index = listIndexOfKind(kind_);
    return index < 0 ? nullptr : lists_[static_cast<size_t>(index)];
}

// The new kind is stored before the box is cleared, because clearing may run rebuild() at once and
// that reads kind_. was_empty is taken beforehand so that the list is rebuilt once, either by the
// signal or by the direct call.
void PackageListPage::OnTreeSelect(int kind, int id) {
    kind_ = kind;
    class_id_ = static_cast<uint32_t>(id);
    const bool was_empty = search_->text().isEmpty();
    search_->clear();
    for (auto* list : lists_) list->hide();
    if (controls::CXListCtrl* list = visibleList()) list->show();
    if (was_empty) rebuild();  // clearing a non-empty box rebuilds through its change signal
}

std::optional<uint32_t> PackageListPage::progressOf(uint32_t pkg_id) {
    uint32_t state = 0;
    return context_.progress->get_download_state(pkg_id, state) ? std::optional<uint32_t>(state) : std::nullopt;
}

// Ties the row to its package id, on which rowOf() and selectedIds() depend, and sets the status
// image. A package the model doesn't know, or a negative image index, leaves the image alone.
void PackageListPage::decorateRow(controls::XListModel& model, int row, const controls::MergeRow& merged) {
    const uint32_t id = static_cast<uint32_t>(std::stoul(merged.key));
    model.SetItemData(row, id);
    pkt::bsbv::PkgInfoItem pkg;
    if (!context_.model->get_pkg_info(id, pkg)) return;
    const StatusCell cell = rowStatus(pkg);
    if (cell.image >= 0) model.SetItemImage(row, cell.image);
}

void PackageListPage::mergeIntoVisible(const std::vector<controls::MergeRow>& rows) {
    controls::CXListCtrl* list = visibleList();
    if (!list) return;
    // No rows means an empty list, so the merge is skipped.
    if (rows.empty()) {
        list->items().DeleteAllItems();
        return;
    }
    list->setUpdatesEnabled(false);
    controls::MergeRows(list->items(), 0, rows, [this](controls::XListModel& model, int row, const controls::MergeRow& merged) {
        decorateRow(model, row, merged);
    });
    list->setUpdatesEnabled(true);
}

// Collects the packages of the current view in ascending id order, as the map is sorted by id.
// Without search text they are merged at once. With text the list keeps its old rows until the
// worker answers, and the statistics are posted only then.
void PackageListPage::rebuild() {
    worker_->Cancel();  // an answer for the box or view as it was must not replace this list
    searching_ = false;
    if (listIndexOfKind(kind_) < 0) return;
    const std::string text = search_->GetWindowText();
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    context_.model->get_pkg_info_map(pkgs);
    std::vector<controls::MergeRow> rows;
    std::vector<controls::ListSearchWorker::Row> search_rows;
    for (const auto& [id, pkg] : pkgs) {
        if (!inView(pkg)) continue;
        controls::MergeRow row{pkg_id_text(id), rowTexts(pkg)};
        // The search gets the id without padding, "42" and not "00042", while the row's key keeps
        // the five digits.
        if (text.empty()) rows.push_back(std::move(row));
        else search_rows.push_back({std::move(row), pkg.pkg_name, pkg.pkg_alias, std::to_string(id), true});
    }
    if (!text.empty()) {
        searching_ = true;
        worker_->Request(std::move(search_rows), text);
        return;
    }
    searching_ = false;
    mergeIntoVisible(rows);
    postStatistics();
}

// Looks in the visible list only, so a package shown by another kind's list gives -1.
int PackageListPage::rowOf(uint32_t pkg_id) const {
    controls::CXListCtrl* list = visibleList();
    if (!list) return -1;
    for (int row = 0; row < list->items().GetItemCount(); ++row) {
        if (list->items().GetItemData(row) == pkg_id) return row;
    }
    return -1;
}

void PackageListPage::fillRow(int row, const pkt::bsbv::PkgInfoItem& pkg) {
    controls::CXListCtrl* list = visibleList();
    if (!list) return;
    const std::vector<std::string> cells = rowTexts(pkg);
    // Starts at column 1 because column 0 holds the id, which appendRow() wrote on inserting. The
    // index in rowTexts() is the column number.
    for (size_t column = 1; column < cells.size(); ++column)
        list->items().SetItemText(row, static_cast<int>(column), cells[column]);
    decorateRow(list->items(), row, controls::MergeRow{pkg_id_text(pkg.pkg_id), cells});
}

// Doesn't look for an existing row; a caller that may already show the package should ask rowOf()
// first. The row is filled before sorting, since sorting may move it away from the number held
// here.
void PackageListPage::appendRow(const pkt::bsbv::PkgInfoItem& pkg) {
    controls::CXListCtrl* list = visibleList();
    if (!list) return;
    const int row = list->items().InsertItem(list->items().GetItemCount(), pkg_id_text(pkg.pkg_id));
    fillRow(row, pkg);
    if (list->items().m_bSortEnabled && list->items().NeedSort()) list->items().SortItems();
}

// Compares each download state with the one seen at the last call and remembers the new one. A
// state going from 3 to 5 is reported once; a second call straight after returns nothing for it. A
// package seen for the first time is reported too.
std::vector<uint32_t> PackageListPage::changedProgress() {
    std::map<uint32_t, cy::bv::PkgProgressInfo> progress;
    context_.progress->get_download_progress_map(progress);
    std::vector<uint32_t> changed;
    for (const auto& [id, record] : progress) {
        auto cached = progress_cache_.find(id);
        if (cached != progress_cache_.end() && cached->second == record.state) continue;
        progress_cache_[id] = record.state;
        changed.push_back(id);
    }
    return changed;
}

std::vector<uint32_t> PackageListPage::selectedIds() const {
    std::vector<uint32_t> ids;
    controls::CXListCtrl* list = visibleList();
    if (!list || !list->selectionModel()) return ids;
    for (int row = 0; row < list->items().GetItemCount(); ++row) {
        if (list->selectionModel()->isRowSelected(row, QModelIndex())) ids.push_back(list->items().GetItemData(row));
    }
    return ids;
}

// An entry with null text becomes a separator. The page keeps one menu, so each call deletes the
// previous one and pointers to it or its actions end there.
QMenu* PackageListPage::menu(const std::vector<std::pair<const char*, int>>& entries) {
    delete menu_;
    menu_ = new QMenu(this);
    for (const auto& [text, command] : entries) {
        if (!text) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(toQString(text));
        action->setData(command);
        const int id = command;
        connect(action, &QAction::triggered, this, [this, id]() { onCommand(id); });
    }
    return menu_;
}

void PackageListPage::enable(QMenu* menu, int command, bool enabled) {
    for (QAction* action : menu->actions()) {
        // A separator has no data, which reads as 0, so it is excluded in case the command is 0.
        if (action->data().toInt() == command && !action->isSeparator()) action->setEnabled(enabled);
    }
}

void PackageListPage::layoutChildren() {
    const QRect r = rect();
    search_->setGeometry(8, 8, 220, 22);
    search_clear_->setGeometry(230, 8, 22, 22);
    // Each button takes 110 pixels, 100 of width and 10 of gap. On a page 900 wide three buttons
    // start at 570, 680 and 790, and the last ends 10 before the edge.
    int x = r.width() - 110 * static_cast<int>(buttons_.size());
    for (auto* button : buttons_) {
        button->move(x, 6);
        x += 110;
    }
    // Button top 6, height 26 and a gap of 10 put the lists at 42. They all get the same rectangle
    // because one is shown at a time.
    const int top = 6 + 26 + 10;
    for (auto* list : lists_) list->setGeometry(r.left() + 5, top, r.width() - 10, r.height() - top - 10);
}

// Uses widgets made by init(), so the page must not receive a resize before that.
void PackageListPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void PackageListPage::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // One frame round the search box and its button.
    QPainter painter(this);
    // The box and button span x 8 to 252 with a small gap; the margins make the frame start at 6,6
    // with a size of 248 by 25. The children paint over it, leaving the border and the gap
    // visible.
    const QRect frame = search_->geometry().united(search_clear_->geometry()).adjusted(-2, -2, 2, 1);
    painter.fillRect(frame, Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(frame);
}

}  // namespace lumisk::resource
