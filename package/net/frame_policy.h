#pragma once
// What tells the transport variants apart: the mark they send, the largest packet they
// frame, the text logged when a link has no receive buffer, the default largest body
// a received head may announce, and who counts as one among its peers in the log's budget
// (ustd/claimants.h: the block server's clients are servers). Each policy is its own type, so
// every variant instantiation keeps its own static state.
#include <cstdint>
#include <memory>

#include "ustd/claimants.h"

namespace cy::net {

// A receive buffer that already holds more than this refuses new bytes.
constexpr uint32_t kReceiveBufferCap = 104857599;
// Default largest body a received frame head may announce; a family may set its own.
constexpr uint32_t kDefaultMaxBodyLength = 0x2000000;  // 32 MiB

struct GeneralFramePolicy {
    static constexpr uint16_t kSendMark = 0xF0F0;
    static constexpr uint32_t kMaxSendPacket = 0xFFFFFFFFu;  // no limit of its own
    static constexpr bool kMissingMixerWithId = true;         // "分配mixer失败 0x%08x"
    static constexpr uint32_t kMaxBodyLength = kDefaultMaxBodyLength;
    static constexpr ustd::Counting kPeerCounting = ustd::Counting::kPcs;
};

// Diskless TCP transports: mark 0xFDFD, nothing above 0x1E00000 bytes is framed.
struct DisklessFramePolicy {
    static constexpr uint16_t kSendMark = 0xFDFD;
    static constexpr uint32_t kMaxSendPacket = 0x1E00000;
    static constexpr bool kMissingMixerWithId = false;  // "分配mixer失败"
    static constexpr uint32_t kMaxBodyLength = kDefaultMaxBodyLength;
    static constexpr ustd::Counting kPeerCounting = ustd::Counting::kPcs;
};

// Block-serving upload transport: general frames, own static state.
struct UploadFramePolicy {
    static constexpr uint16_t kSendMark = 0xF0F0;
    static constexpr uint32_t kMaxSendPacket = 0xFFFFFFFFu;
    static constexpr bool kMissingMixerWithId = false;
    static constexpr uint32_t kMaxBodyLength = kDefaultMaxBodyLength;
    // Its peers are other bar servers and the café's own.
    static constexpr ustd::Counting kPeerCounting = ustd::Counting::kServers;
};

// The command id of a decoded packet, for log lines: the family head's `cmd_id` field, or
// `command_id`; families with another name specialise this.
template <class Head>
struct PacketHeadTraits {
    static uint32_t command_id(const Head& head) {
        if constexpr (requires { head.cmd_id; }) {
            return static_cast<uint32_t>(head.cmd_id);
        } else if constexpr (requires { head.command_id; }) {
            return static_cast<uint32_t>(head.command_id);
        } else {
            return 0;
        }
    }
};

}  // namespace cy::net
