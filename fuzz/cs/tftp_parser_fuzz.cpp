// The TFTP packet decoder on arbitrary datagrams: never a crash, and what it accepts is within
// the datagram (names and texts no longer than the input).
#include <cstddef>
#include <cstdint>

#include "clients/tftp/TFTPParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cs::TFTPParser p;
    const cs::TFTPParser::Result r = p.Parse(data, size);
    if (r == cs::TFTPParser::Result::kOk && (p.file_name.size() > size || p.error_message.size() > size)) {
        __builtin_trap();
    }
    return 0;
}
