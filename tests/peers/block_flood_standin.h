#pragma once
// A café PC that fetches blocks over many addresses at once, as one PC can: one finish link of
// kind 2 from each address, each asking a block at a steady pace whether or not its earlier ones
// were answered, and reading (counting) every answer so that no link's sending backs up. Its own
// thread asks and reads until stop() or close_links().
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/block_peer_standin.h"

namespace peers {

class BlockFloodStandin {
public:
    BlockFloodStandin() = default;
    ~BlockFloodStandin();
    BlockFloodStandin(const BlockFloodStandin&) = delete;
    BlockFloodStandin& operator=(const BlockFloodStandin&) = delete;

    // Links from each address to 127.0.0.1:port, each bound to the package; false when one could
    // not connect or was refused (`why` says which).
    bool bind_all(uint16_t port, const std::vector<std::string>& addresses, uint32_t pkg_id, uint32_t version,
                  std::string& why);
    // Starts asking: on every link a request for a block of 0..blocks-1 every `every_ms`.
    void start(uint32_t blocks, int every_ms);
    // Stops asking and reading; the links stay open.
    void stop();
    // Stops, then closes every link.
    void close_links();
    // Block answers read on all links so far.
    uint64_t answers() const { return answers_.load(); }

private:
    struct Link {
        std::unique_ptr<BlockPeerStandin> peer;  // binds, then is read and written without blocking
        std::vector<char> pending;               // bytes of an answer not yet whole
    };
    void run(uint32_t blocks, int every_ms);
    // Reads what the link holds; counts whole answers. False once the server closed the link.
    bool drain(Link& link);

    std::vector<Link> links_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> answers_{0};
};

}  // namespace peers
