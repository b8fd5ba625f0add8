/*
 * Turns a download's status record into the progress items for consoles and the main server. from
 * packs the numbers into twelve 32-bit words, each 64-bit byte count split in two; to_main_server
 * copies the words in order, while to_console spreads them over named fields.
 */
#include "pkgresource/PkgDownProgress.h"

namespace down {

namespace {
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFFFFFFu); }
}  // namespace

PkgDownProgress PkgDownProgress::from(uint32_t pkg_id, const DownTaskInfo& info) {
    PkgDownProgress p;
    p.pkg_id = pkg_id;
    p.status = info.status;
    p.message = info.message;
    // to_console reads these words by position, so a changed order here must be matched there.
    p.words = {info.total_blocks,        info.blocks_to_fetch,  info.blocks_left,
               hi(info.total_bytes),     lo(info.total_bytes),  hi(info.bytes_to_fetch),
               lo(info.bytes_to_fetch),  hi(info.bytes_left),   lo(info.bytes_left),
               info.speed,               info.files_compared,   info.file_count};
    return p;
}

pkt::bsbv::PkgDownLoadParamItem PkgDownProgress::to_console() const {
    pkt::bsbv::PkgDownLoadParamItem item;
    item.pkg_id = pkg_id;
    item.state = status;
    item.reason = message;
    item.value4 = words[0];
    item.blocks_total = words[1];
    item.blocks_left = words[2];
    item.value7 = words[3];
    item.value8 = words[4];
    // Rejoins the halves: words 1 and 2 give 4294967298. The cast comes first because shifting a
    // 32-bit value by 32 is undefined.
    item.bytes_total = (uint64_t{words[5]} << 32) | words[6];
    item.bytes_left = (uint64_t{words[7]} << 32) | words[8];
    item.speed = words[9];
    item.files_compared = words[10];
    item.files_to_compare = words[11];
    return item;
}

pkt::bs2bs::PkgSyncParamItem PkgDownProgress::to_main_server() const {
    pkt::bs2bs::PkgSyncParamItem item;
    item.pkg_id = pkg_id;
    item.status = status;
    item.message = message;
    for (size_t i = 0; i < words.size(); ++i) item.words[i] = words[i];
    return item;
}

}  // namespace down
