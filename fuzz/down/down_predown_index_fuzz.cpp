// Feeds arbitrary predownload indexes to the data-file objects: every data file of a record that
// decodes becomes a data-file object, and one block of the input is offered to it. Names that
// leave the folder are refused, lengths come only from the record's offsets, and nothing is
// written (the object is stopping), so no stored number sizes a buffer or a write.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <string>

#include "down/PreDownFile.h"
#include "pkgidx/pkg_idx_codec.h"
#include "platform/drive_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::DriveMap* drives = [] {
        char pattern[] = "/tmp/down_fuzz.XXXXXX";
        std::string root = ::mkdtemp(pattern);
        static std::string remove_at_exit;
        remove_at_exit = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove_at_exit, ec);
        });
        return new platform::DriveMap(root, root + "/orvandel.ini");
    }();
    if (size > (1u << 20)) return 0;
    pkt::pkgidx::PkgPreIdxHead head;
    uint32_t pos = 0;
    const char* p = reinterpret_cast<const char*>(data);
    if (!pkt::pkgidx::read_pkg_idx_ex_record(p, static_cast<uint32_t>(size), pos, head)) return 0;
    CPkgBlockBitSet none;
    for (const auto& record : head.data_files) {
        down::PreDownFile file(drives);
        file.set_predown_data_file(record, "D:\\pre", none);
        file.set_stop(true);
        if (record.blocks.empty()) continue;
        down::BlockPacket packet;
        packet.block_id = record.blocks[0].block_number;
        packet.data.assign(p + pos, p + size);
        int code = 0;
        file.recv_block_data(std::move(packet), code);
        std::vector<char> out;
        file.load_block(record.blocks[0].block_number, out);
    }
    return 0;
}
