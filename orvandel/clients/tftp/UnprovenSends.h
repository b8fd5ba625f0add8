#pragma once
// How many blocks TFTP transfers that no ACK has proven yet may send (block 1 and its copies):
// kPerAddress a second for each client address, with a burst of as many again, and kInAll a second
// for all together. A request's source can be forged, so without a bound the server would answer
// a 20-byte request with 516 bytes (and a copy) to anyone a forger names: at most so many a second
// reach any one address, and the server's answers to forged requests stay bounded in all.
// A real client asks once, takes block 1 and acknowledges it (which gives the block back); one
// that lost block 1 asks again. A request whose block 1 was held back here, asked again from the
// same address and port, is served before any new request of its address: it may take its block
// while the budgets are spent, down to a debt of as much again, which new requests pay first. So
// requests forged in a PC's own name (new ports each time) delay its first block by one retry,
// never for good; a forger that asks again from its ports too (or at thousands a second from
// ports drawn at random, which repeat) shares that priority with the PC's retries.
// 127.0.0.1 is the operator's own machine and is not bounded. Pure bookkeeping under its own lock;
// any thread; the caller passes the steady time.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace cs {

class UnprovenSends {
public:
    // A PC may open many transfers at once (one café PC answers for a boot ROM on each of its
    // ports), each acknowledged at once: 128 outstanding, some 66 KB a second to a forger's victim.
    static constexpr uint32_t kPerAddress = 64;
    // Above a flood of 9,400 unanswered requests a second (each block 1 and its one copy).
    static constexpr uint32_t kInAll = 20000;
    // Addresses followed at most; past it those whose bucket is full again are forgotten.
    static constexpr size_t kMaxAddresses = 65536;

    // Whether one more block may leave for `ip` at now_ms; takes it from both budgets when so.
    // `held_back`: the request asks again for a block 1 held back before (then the budgets may
    // go into debt, down to minus as much as they hold at most).
    bool take(uint32_t ip, int64_t now_ms, bool held_back = false);
    // A transfer of `ip` was proven by its client's ACK: what its block 1 took is given back, so
    // that a real client, whose every block 1 is acknowledged, never runs short.
    void give_back(uint32_t ip);
    // Every budget whole again (a start).
    void clear();

private:
    // A budget refilled at `rate` a second up to twice that.
    struct Bucket {
        double tokens = 0;
        int64_t at_ms = 0;
        bool refill(uint32_t rate, int64_t now_ms);  // true when one is left to take
        // Whether one may be taken at `rate`: a whole one, or one into the debt a request held back
        // may make.
        bool may_take(uint32_t rate, bool held_back) const { return tokens >= 1.0 || (held_back && tokens > -2.0 * rate); }
    };
    std::mutex lock_;
    std::unordered_map<uint32_t, Bucket> by_address_;
    Bucket all_{2.0 * kInAll, 0};
};

}  // namespace cs
