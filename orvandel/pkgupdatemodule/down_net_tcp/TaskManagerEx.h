#pragma once
// The main server's local syncs: a second task manager with its own tables, thread and linker
// (down::tcpex::LinkerEx), whose tasks run the download task in its local sync mode: the
// package information from the server's own server-to-server link, the blocks from the
// server's own block server (five links per source, bind kind 3), no predownload, no peers, no
// UDP, and any refused, bad or unwritable block fails the sync. A sync's option is the
// download's: down type 2 compares every local file by reading it, any other type judges local
// blocks by the old and new index CRCs (type 3).
//
// Threads: as down::TaskManager.
#include "down_net_tcp/TaskManager.h"

namespace down {

// A sync's status record and option are the download's.
using DownTaskInfoEx = DownTaskInfo;
using DownOptionEx = DownOption;
using DownTaskEx = DownTask;

class TaskManagerEx : public TaskManager {
public:
    // The process-wide manager of local syncs. Any thread.
    static TaskManagerEx& instance();
    // Tests make their own; drives null takes the process-wide map.
    explicit TaskManagerEx(platform::DriveMap* drives = nullptr);
};

}  // namespace down
