#pragma once
// Publication of the client agent as a package: the folder "CYQNBarClient" beside the program is
// kept as one local package of special type 10 in the data cache, and its package index
// "cyqndspkg.idx" is built when it is missing, so client PCs fetch and update the agent like any
// game. As long as the index exists a start changes nothing; removing the index publishes the
// folder again under the next version.
#include <string>

namespace cy::dbdatacache {
class DbDataCache;
}

namespace cy::barclientupdate {

class barclientupdatehelper {
public:
    // Special type of the agent package; its publisher name.
    static constexpr uint32_t kBarClientSpecialType = 10;
    static constexpr const char* kPublisher = "Orvandel";

    // The process-wide helper (holds no state). Any thread.
    static barclientupdatehelper& instance();

    // Publishes the program's own "CYQNBarClient" folder through the process-wide cache. True
    // when the index already existed or was written. Main thread at start-up, main server only.
    bool process_barclient_update();

    // The same for a given cache and program folder (native path, tests).
    bool process_barclient_update(cy::dbdatacache::DbDataCache& cache, const std::string& module_dir);
};

}  // namespace cy::barclientupdate
