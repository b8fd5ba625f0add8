#pragma once
// Types shared by the download files, their checks and the download task.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "pkgidx/pkg_idx_head.h"

namespace down {

using BlockInfo = pkt::pkgidx::PkgIdxBlockInfo;
using BlockList = std::vector<BlockInfo>;
// Blocks still to fetch (global ids) with their expected sums and CRC.
using FetchMap = std::unordered_map<uint32_t, BlockInfo>;

// One received block: the body of QueryBlockAck (downing false) or QueryDowningBlockAck.
struct BlockPacket {
    uint32_t block_id = 0;
    std::vector<char> data;
    bool downing = false;
};

// Results the download files hand back in their code variable.
enum DownCode : int {
    kDownCodeOk = 0,
    kDownCodeBadBlock = 2,    // CRC, sums or length of a received block wrong
    kDownCodeDiskFull = 3,    // ENOSPC or EDQUOT
    kDownCodeFileError = 4,   // any other file error
    kDownCodeNotWanted = 5,   // a block this file does not wait for
};

enum DownType : uint32_t {
    kDownNormal = 0,
    kDownPredown = 1,
    kDownRepair = 2,  // every file compared by content, no resume map trusted
    kDownIdxCrc = 3,  // local blocks judged by the old and new index CRCs
};

// Map byte of a written block; any other byte means not written.
inline constexpr char kMapWritten = '1';
inline constexpr char kMapNotWritten = '0';

// Sleeps of the long disk operations go through this, so tests and benchmarks never sleep.
using SleepFunction = std::function<void(uint32_t ms)>;

}  // namespace down
