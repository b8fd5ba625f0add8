/*
 * Provides a log list's context menu and opens the log viewer. The menu is kept in the caller's
 * pointer and reports a chosen command through a callback; opening the viewer is a separate call.
 */
#include "Dlg/DlgResourceModule/LogListMenu.h"

#include <QMenu>

#include <utility>

#include "app/PkgOptionLogInfoDlg.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "msg/NotifyMgr.h"

namespace lumisk::resource {

// menu must be null before the first call. run is stored only when the menu is made; one passed
// later is ignored.
QMenu* log_list_menu(QMenu*& menu, QWidget* owner, bool has_rows, std::function<void(int command)> run) {
    if (!menu) {
        menu = new QMenu(owner);
        const std::pair<const char*, int> entries[] = {
            {"查看全部日志", kLogViewAll}, {"查看异常日志", kLogViewErrors}, {"清空", kLogClear}};
        for (const auto& [text, command] : entries) {
            QAction* action = menu->addAction(controls::gbk::toQString(text));
            action->setData(command);
            QObject::connect(action, &QAction::triggered, owner, [run, command = command]() { run(command); });
        }
    }
    for (QAction* action : menu->actions()) action->setEnabled(has_rows);
    return menu;
}

void open_log_viewer(const ResourceContext& context, uint32_t source, uint32_t server, bool errors_only,
                     QWidget* parent) {
    if (!context.logs) return;
    if (context.model) context.model->flush_logs();
    // Copies the bus pointer alone and drops notices when it is null.
    auto notify = [bus = context.bus](int id, uint32_t wparam, uint32_t lparam) {
        if (bus) bus->notify(static_cast<uint32_t>(id), wparam, static_cast<int32_t>(lparam));
    };
    app::PkgOptionLogInfoDlg viewer(*context.logs, notify, source, server, errors_only, parent);
    // run_modal takes the place of exec(). The viewer lives on the stack, so it must be finished
    // when run_modal returns.
    if (context.run_modal) context.run_modal(viewer);
    else viewer.exec();
}

}  // namespace lumisk::resource
