/*
 * Builds the local sync manager by handing the base class its sync flag and the function that
 * yields its linker.
 */
#include "down_net_tcp/TaskManagerEx.h"

namespace down {

namespace {
tcp::LinkerBase& sync_linker() { return tcpex::LinkerEx::instance(); }
}  // namespace

TaskManagerEx& TaskManagerEx::instance() {
    static TaskManagerEx manager;
    return manager;
}

TaskManagerEx::TaskManagerEx(platform::DriveMap* drives) : TaskManager(drives, true, &sync_linker) {}

}  // namespace down
