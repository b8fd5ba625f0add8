#pragma once
// The console's notification ids (25600..25676) that the core posts.
#include <cstdint>

namespace cy::msg {

enum NotifyId : uint32_t {
    kNotifyConnectionState = 25600,
    kNotifyUserInfo = 25603,
    kNotifyBarParam = 25604,
    kNotifyPkgList = 25605,
    kNotifyProgressTable = 25608,
    kNotifyProgressFinished = 25609,
    kNotifyPkgChanged = 25610,
    kNotifyGroups = 25611,
    kNotifyClientList = 25612,
    kNotifyClientChanged = 25614,
    kNotifyServerDisks = 25615,
    kNotifyP2pNatTest = 25616,
    kNotifyImages = 25617,
    kNotifyConfigNodes = 25619,
    kNotifySnapshots = 25620,
    kNotifyDisklessServers = 25621,
    kNotifyHardwareMonitor = 25623,
    kNotifyNetCards = 25624,
    kNotifyCache = 25625,
    kNotifyServerDiskInfo = 25627,
    kNotifyDiskTypes = 25628,
    kNotifyClientCurrent = 25629,
    kNotifyNetCardSpeed = 25630,
    kNotifySyncPkgList = 25632,
    kNotifySyncPkgState = 25634,
    kNotifyClientPnp = 25637,
    kNotifyAutoRunTasks = 25639,
    kNotifyClientHardware = 25642,
    kNotifyClientHardwareChange = 25643,
    kNotifyStatusTexts = 25647,
    kNotifyMenuClasses = 25648,
    kNotifyMenuLinks = 25649,
    kNotifyShortcuts = 25650,
    kNotifyShortcutsPage = 25651,
    kNotifyMountResult = 25652,
    kNotifyPdsParams = 25653,
    kNotifyPdsUsers = 25654,
    kNotifySetClientAdmin = 25655,
    kNotifyCancelClientAdmin = 25656,
    kNotifyDeleteDisk = 25658,
    kNotifyModifyDisk = 25659,
    kNotifyCreateConfig = 25660,
    kNotifyModifyConfigNode = 25661,
    kNotifyDeleteConfigNode = 25662,
    kNotifyCopyConfigNode = 25663,
    kNotifyMergeConfigNode = 25664,
    kNotifyModifySnapshot = 25665,
    kNotifyDeleteSnapshot = 25666,
    kNotifyMergeSnapshot = 25667,
    kNotifyPkgMove = 25668,
    kNotifyPkgMoveEnd = 25669,
    kNotifyPkgUpdateLog = 25670,
    kNotifySafeRules = 25674,
    kNotifyP2pNatTestEx = 25675,
    kNotifyResetCache = 25676,
};

// The payload of kNotifyConnectionState: the state it announces and the link it is about (the
// network library's link id; 0 when no link could even be started). A receiver that takes the
// note late still learns which state and which link it was, not the state of a later link.
struct LinkStateNote {
    uint32_t state = 0;
    uint32_t link = 0;
};

}  // namespace cy::msg
