#include "Dlg/DlgResourceModule/DlgResourceIdc.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "base/day_count.h"
#include "base/string_util.h"
#include "common/formatters.h"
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

namespace {

constexpr uint32_t kNotifyPkgList = 25605;
constexpr uint32_t kNotifyRebuildPlain = 25606;
constexpr uint32_t kNotifyProgressTable = 25608;
constexpr uint32_t kNotifyProgressFinished = 25609;
constexpr uint32_t kNotifyMenuLinks = 25649;
const uint32_t kSubscribed[] = {kNotifyPkgList, kNotifyRebuildPlain, kNotifyPkgRecordChanged, kNotifyProgressTable,
                                kNotifyProgressFinished, kNotifyMenuLinks};

struct ColumnDef {
    const char* caption;
    int width;
    Qt::Alignment align;
    int sort_type;
};
const ColumnDef kColumnDefs[] = {
    {"编号", 80, Qt::AlignLeft, 2},     {"名称", 120, Qt::AlignLeft, 0},   {"更新方式", 60, Qt::AlignLeft, 0},
    {"状态", 80, Qt::AlignLeft, 0},     {"全局DP", 60, Qt::AlignRight, 2}, {"本地DP", 60, Qt::AlignRight, 2},
    {"分类", 80, Qt::AlignHCenter, 0},  {"更新时间", 180, Qt::AlignHCenter, 0}, {"大小(MB)", 80, Qt::AlignRight, 3},
    {"主程序", 200, Qt::AlignLeft, 0},  {"来源", 120, Qt::AlignHCenter, 0},
};

std::string id_text(uint32_t id) {
    return base::format_to_string("%05d", static_cast<int>(id));
}

}  // namespace

DlgResourceIdc::DlgResourceIdc(const ResourceContext& context, QWidget* parent)
    : QWidget(parent), context_(context), search_(new controls::CPromptEdit(this)),
      search_clear_(new QToolButton(this)), import_button_(new controls::CSkinButton(this)),
      download_button_(new controls::CSkinButton(this)), open_button_(new controls::CSkinButton(this)) {
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, Qt::white);
    setPalette(ground);
    if (!context_.now) context_.now = [] { return base::unix_now(); };
    commands_ = std::make_unique<ResourceCommands>(*context_.model, *context_.progress, *context_.requests,
                                                   *context_.bus, context_.ui, context_.import_program);

    status_images_ = controls::LoadBitmapStrip(QString::fromStdString(context_.images_dir + "/LVResourceStatus.bmp"), 20);
    for (size_t index = 0; index < lists_.size(); ++index) {
        auto* list = new controls::CXListCtrl(this);
        list->SetImageList(status_images_);
        for (int column = 0; column < kColumns; ++column) {
            const ColumnDef& def = kColumnDefs[column];
            list->InsertColumn(column, def.caption, def.align, def.width);
            // In the recently added list the local DP column keeps sorting as text.
            const bool text_sorted = index == 3 && column == kColLocalDp;
            list->items().SetColumnSortType(column, text_sorted ? 0 : def.sort_type);
        }
        list->hide();
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this]() { contextMenu()->popup(QCursor::pos()); });
        connect(list, &QAbstractItemView::doubleClicked, this, [this]() { onCommand(kCmdDownloadChosen); });
        connect(list, &QAbstractItemView::clicked, this, [this]() { postSelection(); });
        connect(list, &controls::CXListCtrl::selectAllPressed, this, [this]() { postSelection(); });
        connect(list, &controls::CXListCtrl::characterTyped, this, [this](QChar c, bool* consumed) {
            if (c.toLatin1() == 0 || !std::isalnum(static_cast<unsigned char>(c.toLatin1()))) return;
            search_->setFocus();
            search_->setText(QString(c));
            *consumed = true;
        });
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this]() { open_button_->setEnabled(!selectedIds().empty()); });
        lists_[index] = list;
    }

    search_->SetPromptText("查找魔兽世界请输入mssj或魔兽");
    search_clear_->setText(QStringLiteral("x"));
    connect(search_clear_, &QToolButton::clicked, this, [this]() { search_->clear(); });
    connect(search_, &QLineEdit::textChanged, this, [this]() { rebuild(); });
    const QString skin = QString::fromStdString(context_.images_dir + "/btn_bkg.bmp");
    const std::pair<controls::CSkinButton*, const char*> buttons[] = {
        {import_button_, "游戏导入"}, {download_button_, "下载"}, {open_button_, "打开目录"}};
    for (const auto& [button, caption] : buttons) {
        button->LoadImageFile(skin);
        button->setText(toQString(caption));
        button->resize(100, 26);
    }
    open_button_->setEnabled(false);
    connect(import_button_, &QAbstractButton::clicked, this, [this]() { commands_->import_tool(); });
    connect(download_button_, &QAbstractButton::clicked, this, [this]() { onCommand(kCmdDownloadChosen); });
    connect(open_button_, &QAbstractButton::clicked, this, [this]() { onCommand(kCmdOpenFolder); });

    worker_ = std::make_unique<controls::ListSearchWorker>([this](std::vector<controls::MergeRow> kept) {
        searching_ = false;
        mergeIntoVisible(kept);
        postStatistics();
    });

    rebuild();
    for (uint32_t id : kSubscribed) context_.bus->subscribe(id, this);
    layoutChildren();
}

DlgResourceIdc::~DlgResourceIdc() {
    for (uint32_t id : kSubscribed) context_.bus->unsubscribe(id, this);
    worker_.reset();  // stopped and joined before the lists go
}

int DlgResourceIdc::listIndexOfKind(int kind) {
    switch (kind) {
    case -1:
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
    }
}

controls::CXListCtrl* DlgResourceIdc::visibleList() const {
    const int index = listIndexOfKind(kind_);
    return index < 0 ? nullptr : lists_[static_cast<size_t>(index)];
}

void DlgResourceIdc::OnTreeSelect(int kind, int class_id) {
    kind_ = kind;
    class_id_ = static_cast<uint32_t>(class_id);
    const bool was_empty = search_->text().isEmpty();
    search_->clear();
    for (auto* list : lists_) list->hide();
    if (controls::CXListCtrl* list = visibleList()) list->show();
    if (was_empty) rebuild();  // clearing a non-empty box rebuilds through its change signal
}

std::vector<pkt::bsbv::PkgInfoItem> DlgResourceIdc::viewSet() {
    std::map<uint32_t, pkt::bsbv::PkgInfoItem> pkgs;
    context_.model->get_pkg_info_map(pkgs);
    cy::bv::DataMgr* model = context_.model;
    auto in_class = [model](uint32_t class_id, uint32_t pkg_id) { return model->is_pkg_in_class(class_id, pkg_id); };
    const int64_t now = context_.now();
    std::vector<pkt::bsbv::PkgInfoItem> set;
    for (auto& [id, pkg] : pkgs) {
        if (pkg.pkg_local_version == kDeletedVersion) continue;  // such rows are removed
        if (in_centre_view(kind_, class_id_, pkg, in_class, now)) set.push_back(std::move(pkg));
    }
    return set;
}

std::vector<std::string> DlgResourceIdc::rowTexts(const pkt::bsbv::PkgInfoItem& pkg) {
    std::vector<std::string> cells(kColumns);
    uint32_t progress = 0;
    const bool has_progress = context_.progress->get_download_state(pkg.pkg_id, progress);
    const bool automatic = context_.model->is_pkg_auto_update(pkg.pkg_id);
    cells[kColId] = id_text(pkg.pkg_id);
    cells[kColName] = pkg.pkg_name;
    cells[kColMode] = automatic ? "自动" : "手动";
    cells[kColStatus] = centre_status(pkg, automatic, has_progress ? std::optional<uint32_t>(progress) : std::nullopt).text;
    cells[kColGlobalDp] = std::to_string(static_cast<int>(pkg.pkg_globaldp));
    cells[kColLocalDp] = std::to_string(static_cast<int>(pkg.pkg_localdp));
    cells[kColClass] = context_.model->get_pkg_class_name(pkg);
    cells[kColTime] = cy::bv::format_time_text(pkg.change_time, "-", ":");
    cells[kColSize] = base::format_to_string("%.2f", static_cast<double>(static_cast<float>(pkg.pkg_size) / 1024.0f));
    cells[kColMainExe] = pkg.pkg_main_exe;
    cells[kColSource] = pkg.pkg_source;
    return cells;
}

void DlgResourceIdc::decorateRow(controls::XListModel& model, int row, const controls::MergeRow& merged) {
    const uint32_t id = static_cast<uint32_t>(std::stoul(merged.key));
    model.SetItemData(row, id);
    pkt::bsbv::PkgInfoItem pkg;
    if (!context_.model->get_pkg_info(id, pkg)) return;
    uint32_t progress = 0;
    const bool has_progress = context_.progress->get_download_state(id, progress);
    const StatusCell cell = centre_status(pkg, context_.model->is_pkg_auto_update(id),
                                          has_progress ? std::optional<uint32_t>(progress) : std::nullopt);
    if (cell.image >= 0) model.SetItemImage(row, cell.image);
}

void DlgResourceIdc::mergeIntoVisible(const std::vector<controls::MergeRow>& rows) {
    controls::CXListCtrl* list = visibleList();
    if (!list) return;
    if (rows.empty()) {
        list->items().DeleteAllItems();
        return;
    }
    list->setUpdatesEnabled(false);
    controls::MergeRows(list->items(), kColId, rows,
                        [this](controls::XListModel& model, int row, const controls::MergeRow& merged) {
                            decorateRow(model, row, merged);
                        });
    list->setUpdatesEnabled(true);
}

void DlgResourceIdc::rebuild() {
    if (listIndexOfKind(kind_) < 0) return;
    const std::string text = search_->GetWindowText();
    std::vector<controls::MergeRow> rows;
    std::vector<controls::ListSearchWorker::Row> search_rows;
    for (const auto& pkg : viewSet()) {
        controls::MergeRow row{id_text(pkg.pkg_id), rowTexts(pkg)};
        if (text.empty()) {
            rows.push_back(std::move(row));
        } else {
            search_rows.push_back({std::move(row), pkg.pkg_name, pkg.pkg_alias, std::to_string(pkg.pkg_id), true});
        }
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

void DlgResourceIdc::refreshRow(uint32_t pkg_id) {
    pkt::bsbv::PkgInfoItem pkg;
    controls::CXListCtrl* list = visibleList();
    if (!list || !context_.model->get_pkg_info(pkg_id, pkg)) return;
    auto& model = list->items();
    for (int row = 0; row < model.GetItemCount(); ++row) {
        if (model.GetItemData(row) != pkg_id) continue;
        if (pkg.pkg_local_version == kDeletedVersion) {
            model.DeleteItem(row);
        } else {
            const std::vector<std::string> cells = rowTexts(pkg);
            for (int column = 1; column < kColumns; ++column) model.SetItemText(row, column, cells[static_cast<size_t>(column)]);
            decorateRow(model, row, controls::MergeRow{id_text(pkg_id), cells});
        }
        break;
    }
    postStatistics();
}

void DlgResourceIdc::updateProgress() {
    std::map<uint32_t, cy::bv::PkgProgressInfo> progress;
    context_.progress->get_download_progress_map(progress);
    controls::CXListCtrl* list = visibleList();
    for (const auto& [id, record] : progress) {
        auto cached = progress_cache_.find(id);
        if (cached != progress_cache_.end() && cached->second == record.state) continue;
        progress_cache_[id] = record.state;
        if (!list) continue;
        auto& model = list->items();
        for (int row = 0; row < model.GetItemCount(); ++row) {
            if (model.GetItemData(row) != id) continue;
            if (is_running_state(record.state)) {
                model.SetItemText(row, kColStatus, "正在更新");
                model.SetItemImage(row, kImageRunning);
            } else if (record.state == 6) {
                model.SetItemText(row, kColStatus, "更新失败");
                model.SetItemImage(row, kImageFailed);
            }
            break;
        }
    }
    postStatistics();
}

std::vector<uint32_t> DlgResourceIdc::selectedIds() const {
    std::vector<uint32_t> ids;
    controls::CXListCtrl* list = visibleList();
    if (!list || !list->selectionModel()) return ids;
    for (int row = 0; row < list->items().GetItemCount(); ++row) {
        if (list->selectionModel()->isRowSelected(row, QModelIndex())) ids.push_back(list->items().GetItemData(row));
    }
    return ids;
}

QMenu* DlgResourceIdc::contextMenu() {
    if (!menu_) {
        menu_ = new QMenu(this);
        const std::pair<const char*, int> entries[] = {
            {"下载游戏(默认)", kCmdDownloadDefault}, {"下载游戏(指定)", kCmdDownloadChosen},
            {"删除游戏(仅从列表中删除)", kCmdRemoveFromList}, {"删除游戏(同时删除磁盘文件)", kCmdRemoveWithFiles},
            {nullptr, 0}, {"自动更新", kCmdAutoUpdate}, {"手动更新", kCmdManualUpdate}, {nullptr, 0},
            {"打开目录", kCmdOpenFolder}, {nullptr, 0}, {"刷新资源列表", kCmdRefreshList}};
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
    }
    std::vector<SelectedRow> rows;
    if (controls::CXListCtrl* list = visibleList()) {
        for (uint32_t id : selectedIds()) {
            for (int row = 0; row < list->items().GetItemCount(); ++row) {
                if (list->items().GetItemData(row) == id) {
                    rows.push_back({id, list->items().GetItemText(row, kColStatus)});
                    break;
                }
            }
        }
    }
    const MenuState state = commands_->menu_state(rows);
    for (QAction* action : menu_->actions()) {
        switch (action->data().toInt()) {
        case kCmdDownloadDefault:
        case kCmdDownloadChosen: action->setEnabled(state.download); break;
        case kCmdRemoveFromList:
        case kCmdRemoveWithFiles: action->setEnabled(state.remove); break;
        case kCmdOpenFolder: action->setEnabled(state.open_folder); break;
        default: break;
        }
    }
    return menu_;
}

void DlgResourceIdc::onCommand(int command) {
    const std::vector<uint32_t> ids = selectedIds();
    if (command == kCmdAutoUpdate || command == kCmdManualUpdate) {
        if (controls::CXListCtrl* list = visibleList()) {
            const char* text = command == kCmdAutoUpdate ? "自动" : "手动";
            for (int row = 0; row < list->items().GetItemCount(); ++row) {
                if (list->selectionModel()->isRowSelected(row, QModelIndex())) list->items().SetItemText(row, kColMode, text);
            }
        }
    }
    commands_->run(command, ids);
}

void DlgResourceIdc::postStatistics() {
    if (context_.post_statistics) context_.post_statistics(2);
}

void DlgResourceIdc::postSelection() {
    if (context_.post_selection) context_.post_selection(static_cast<uint32_t>(centre_page_id(kind_)), selectedIds());
}

void DlgResourceIdc::handle_notify(uint32_t id, uint32_t wparam, int32_t /*lparam*/, const cy::msg::Payload& /*payload*/,
                                   int32_t /*user*/) {
    switch (id) {
    case kNotifyPkgList:
    case kNotifyRebuildPlain:
    case kNotifyMenuLinks: rebuild(); break;
    case kNotifyProgressTable: updateProgress(); break;
    case kNotifyProgressFinished:
        progress_cache_.erase(wparam);
        refreshRow(wparam);
        break;
    case kNotifyPkgRecordChanged: refreshRow(wparam); break;
    default: break;
    }
}

void DlgResourceIdc::layoutChildren() {
    const QRect r = rect();
    search_->setGeometry(8, 8, 220, 22);
    search_clear_->setGeometry(230, 8, 22, 22);
    import_button_->move(r.width() - 330, 6);
    download_button_->move(r.width() - 220, 6);
    open_button_->move(r.width() - 110, 6);
    const int top = download_button_->geometry().bottom() + 10;
    for (auto* list : lists_) list->setGeometry(r.left() + 5, top, r.width() - 10, r.height() - top - 10);
}

void DlgResourceIdc::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void DlgResourceIdc::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // One frame round the search box and its button.
    QPainter painter(this);
    const QRect frame = search_->geometry().united(search_clear_->geometry()).adjusted(-2, -2, 2, 1);
    painter.fillRect(frame, Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(frame);
}

}  // namespace lumisk::resource
