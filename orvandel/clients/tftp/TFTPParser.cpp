/*
 * Decodes one datagram into the struct's fields: the opcode first, then whatever that opcode
 * carries. For a read request, text_at moves one position from string to string and number
 * converts the option values. Every failure but kShort leaves the opcode set, and TFTPServer
 * relies on that to choose how it answers or logs.
 */
#include "clients/tftp/TFTPParser.h"

#include <strings.h>

#include <cstring>

namespace cs {

namespace {

// The 0-terminated text at `pos`; false when no 0 ends it inside the packet.
bool text_at(const uint8_t* data, size_t size, size_t& pos, std::string& out) {
    // The test on pos comes first because size - pos would wrap to a huge length if pos were past
    // the end.
    const void* end = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
    if (end == nullptr) return false;
    const size_t n = static_cast<const uint8_t*>(end) - (data + pos);
    out.assign(reinterpret_cast<const char*>(data + pos), n);
    // Steps over the 0 as well, so pos may now equal size, where another call fails.
    pos += n + 1;
    return true;
}

bool number(const std::string& text, uint32_t& out) {
    // Ten digits at most keeps stoull from overflowing and throwing; 4294967296 still passes here
    // and is turned away below.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long v = std::stoull(text);
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

TFTPParser::Result TFTPParser::Parse(const uint8_t* data, size_t size) {
    *this = TFTPParser();
    if (size < 2) return Result::kShort;
    opcode = static_cast<uint16_t>((data[0] << 8) | data[1]);
    switch (opcode) {
        case kRrq: {
            size_t pos = 2;
            std::string mode;
            if (!text_at(data, size, pos, file_name) || file_name.empty()) return Result::kBadName;
            if (!text_at(data, size, pos, mode) || mode.empty()) return Result::kBadMode;
            octet = ::strcasecmp(mode.c_str(), "octet") == 0;
            while (pos < size) {
                std::string name, value;
                // An empty option name is an error, so even one stray 0 after the mode gives
                // kBadOption. An empty value is accepted here but sets no flag.
                if (!text_at(data, size, pos, name) || name.empty() || !text_at(data, size, pos, value)) {
                    return Result::kBadOption;
                }
                uint32_t* target = nullptr;
                bool* flag = nullptr;
                if (::strcasecmp(name.c_str(), "tsize") == 0) {
                    target = &tsize;
                    flag = &has_tsize;
                } else if (::strcasecmp(name.c_str(), "blksize") == 0) {
                    target = &blksize;
                    flag = &has_blksize;
                } else if (::strcasecmp(name.c_str(), "timeout") == 0) {
                    target = &timeout;
                    flag = &has_timeout;
                }
                // A value that is no number leaves the default or an earlier value in place; of
                // repeated options the last valid one wins.
                if (target != nullptr && number(value, *target)) *flag = true;
            }
            return Result::kOk;
        }
        case kAck:
            // Bytes 1 and 2 give block 258; a shorter ACK keeps block 0 and is still kOk.
            if (size >= 4) block = static_cast<uint16_t>((data[2] << 8) | data[3]);
            return Result::kOk;
        case kError: {
            if (size == 2) return Result::kOk;
            if (size < 4) return Result::kBadError;
            error_code = static_cast<uint16_t>((data[2] << 8) | data[3]);
            if (size == 4) return Result::kOk;
            size_t pos = 4;
            // The text must fill the rest of the packet exactly, its 0 being the last byte.
            if (!text_at(data, size, pos, error_message) || error_message.empty() || pos != size) {
                return Result::kBadError;
            }
            return Result::kOk;
        }
        default: return Result::kOk;
    }
}

}  // namespace cs
