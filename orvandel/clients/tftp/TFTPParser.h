#pragma once
// One received TFTP packet decoded (RFC 1350, numbers big-endian): RRQ with its mode and
// options, ACK, ERROR. Pure; never logs, never throws; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace cs {

struct TFTPParser {
    enum Opcode : uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5 };
    enum class Result { kOk, kShort, kBadName, kBadMode, kBadOption, kBadError };

    uint16_t opcode = 0;
    uint16_t block = 0;
    uint16_t error_code = 0;
    bool octet = false;
    uint32_t tsize = 0;
    uint32_t timeout = 3;
    uint32_t blksize = 512;
    bool has_tsize = false;
    bool has_blksize = false;
    bool has_timeout = false;
    std::string file_name;
    std::string error_message;

    // Resets every field, then decodes. Options other than tsize, blksize and timeout are
    // skipped (no option is ever acknowledged, so none can change the transfer).
    Result Parse(const uint8_t* data, size_t size);
};

}  // namespace cs
