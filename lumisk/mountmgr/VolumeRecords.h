#pragma once
// The five control requests of the virtual-disk driver as byte records (little-endian,
// packed): list volumes, create, remove, set and query a volume's context. Pure codecs; any
// thread. A drive letter travels as one UTF-16 code unit; the console's letters are 'A'..'Z'.
#include <cstdint>
#include <optional>
#include <vector>

namespace lumisk::mountmgr {

using Bytes = std::vector<uint8_t>;

// Control codes: device type 0x1000, buffered, read access; functions 0x601..0x605.
constexpr uint32_t control_code(uint32_t function) { return (0x1000u << 16) | (1u << 14) | (function << 2); }
constexpr uint32_t kIoctlCreateVolume = control_code(0x601);   // 0x10005804
constexpr uint32_t kIoctlRemoveVolume = control_code(0x602);   // 0x10005808
constexpr uint32_t kIoctlListVolumes = control_code(0x603);    // 0x1000580C
constexpr uint32_t kIoctlSetContext = control_code(0x604);     // 0x10005810
constexpr uint32_t kIoctlQueryContext = control_code(0x605);   // 0x10005814
constexpr uint16_t kImagePort = 910;

// The 12 bytes every created volume carries: image, restore point, letter, three zero bytes.
struct VolumeContext {
    uint32_t image_id = 0;
    uint32_t snapshot_id = 0;
    char letter = 0;
    bool operator==(const VolumeContext&) const = default;
};
constexpr size_t kContextSize = 12;
Bytes encode_context(const VolumeContext& context);
std::optional<VolumeContext> decode_context(const Bytes& bytes);

struct CreateRecord {
    uint32_t image_id = 0;
    uint32_t snapshot_id = 0;
    char letter = 0;
    uint32_t server = 0;  // the mount answer's value, passed through
    uint16_t port = kImagePort;
    bool operator==(const CreateRecord&) const = default;
};
constexpr size_t kCreateSize = 20;
Bytes encode_create(const CreateRecord& record);
std::optional<CreateRecord> decode_create(const Bytes& bytes);

// Remove: the letter alone (2 bytes).
Bytes encode_remove(char letter);
std::optional<char> decode_remove(const Bytes& bytes);

// List: a u32 count and count letters. The first call sends the count 0 and gets N back; the
// second sends N and a zeroed room for N letters.
Bytes encode_list(uint32_t count);
struct VolumeList {
    uint32_t count = 0;
    std::vector<char> letters;  // those filled in (up to a zero unit), at most count
};
std::optional<VolumeList> decode_list(const Bytes& bytes);
// What the driver writes back: the count and the letters.
Bytes encode_list_answer(const std::vector<char>& letters);

// Set and query context: letter, buffer length (12), the caller's buffer address (64 bits).
// The context itself travels beside the request, as the buffer the address names.
struct ContextRequest {
    char letter = 0;
    uint32_t length = kContextSize;
    uint64_t buffer = 0;
    bool operator==(const ContextRequest&) const = default;
};
constexpr size_t kContextRequestSize = 14;
Bytes encode_context_request(const ContextRequest& request);
std::optional<ContextRequest> decode_context_request(const Bytes& bytes);

}  // namespace lumisk::mountmgr
