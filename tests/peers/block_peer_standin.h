#pragma once
// A stand-in for a peer bar server (or a secondary server's local sync) that fetches blocks from
// this server's block server: one blocking TCP link on loopback that binds a finish link with
// BindQueryLink and asks blocks one at a time with QueryBlock. Written from the block transfer
// protocol: a 12-byte frame head (mark 0xF0F0) and the pkt::down packet. Its tests were written
// against a receive time-out on the socket: each piece that arrives gives a read its whole time
// again, and only the end of the stream is the server's close.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/framed_standin.h"

namespace peers {

class BlockPeerStandin : public support::FramedStandin {
public:
    BlockPeerStandin() : FramedStandin(12, {.reset_is_close = false, .time_each_piece = true}) {}

    // timeout_ms: how long a read waits for an answer.
    bool connect(uint16_t port, int timeout_ms = 5000);
    // From source_ip (any 127.0.0.0/8 address) to 127.0.0.1:port.
    bool connect(uint16_t port, const std::string& source_ip, int timeout_ms = 5000);
    void close();
    // The answer's result and reason; false when none came.
    bool bind(uint32_t pkg_id, uint32_t version, uint32_t link_kind, uint8_t& result, uint32_t& reason);
    // The answer's result and bytes; false when none came.
    bool query_block(uint32_t block, uint8_t& result, std::vector<char>& data);
    struct Answer {
        uint32_t block = 0;
        uint8_t result = 0;
        std::vector<char> data;
    };
    // Sends every request at once, then reads as many answers, in the order they come; false
    // when one is missing or is no block answer.
    bool query_blocks(const std::vector<uint32_t>& blocks, std::vector<Answer>& answers);
    // Raw bytes on the link.
    bool send_raw(const std::vector<char>& bytes);
    // A bind's and a block request's framed bytes, for links that send them raw.
    static std::vector<char> bind_frame(uint32_t pkg_id, uint32_t version, uint32_t link_kind);
    static std::vector<char> query_block_frame(uint32_t block);
    // The next answer on the link (of requests sent raw): its command id and, for a bind's
    // answer (BindQueryLinkAck, BindDowningLinkAck), its result; false when none came.
    bool read_answer(uint32_t& cmd_id, uint32_t& result);
    // True when the server closed the link within the time-out.
    bool closed_by_server();

private:
    bool read_packet(std::vector<char>& body);
    std::optional<size_t> body_size(const unsigned char* head) const override;

    std::chrono::milliseconds timeout_{5000};
};

}  // namespace peers
