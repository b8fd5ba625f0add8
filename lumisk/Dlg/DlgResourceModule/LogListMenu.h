#pragma once
// The context menu of a page's log list ("查看全部日志", "查看异常日志", "清空", each greyed while
// the list is empty) and the log viewer its first two entries open. UI thread only.
#include <cstdint>
#include <functional>

#include "Dlg/DlgResourceModule/ResourceContext.h"

class QMenu;
class QWidget;

namespace lumisk::resource {

enum LogListCommand : int { kLogClear = 1370, kLogViewAll = 1371, kLogViewErrors = 1372 };

// Makes the menu on first use (owned by owner; run gets the chosen command) and sets its
// entries' enabling.
QMenu* log_list_menu(QMenu*& menu, QWidget* owner, bool has_rows, std::function<void(int command)> run);

// The viewer of the update log (source 0) or of a server's sync log (source 1), every line or
// the failures only; lines handed to the log writer are written first.
void open_log_viewer(const ResourceContext& context, uint32_t source, uint32_t server, bool errors_only,
                     QWidget* parent);

}  // namespace lumisk::resource
