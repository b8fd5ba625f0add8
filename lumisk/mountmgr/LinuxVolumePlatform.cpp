/*
 * Answers each request to open the service manager with an Info line and failure.
 */
#include "mountmgr/LinuxVolumePlatform.h"

#include "ustd/log.h"

namespace lumisk::mountmgr {

bool NoDriverServiceManager::open_manager() {
    USTD_LOG(ustd::log::kInfo, "no virtual-disk driver on this system: images cannot be mounted here");
    return false;
}

}  // namespace lumisk::mountmgr
