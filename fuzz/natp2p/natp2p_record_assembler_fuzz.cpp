// The record assembler of the session stream: any bytes, cut into any pieces, give records no
// longer than the cap, and it never holds more than one record in progress.
#include <cstdint>
#include <cstdlib>

#include "natp2p/P2pParam.h"
#include "natp2p/P2pRecordAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t cap = cybs::natp2p::P2pParam::instance().max_record;
    cybs::natp2p::P2pRecordAssembler assembler(cap);
    const size_t piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    auto check = [cap](const char*, uint32_t n) {
        if (n == 0 || n > cap) std::abort();
    };
    while (left > 0) {
        const size_t n = left < piece ? left : piece;
        assembler.feed(bytes, static_cast<uint32_t>(n), check);
        if (assembler.holding() > cap + 12) std::abort();
        bytes += n;
        left -= n;
    }
    return 0;
}
