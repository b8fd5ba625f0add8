#pragma once
// The peer-to-peer test without widgets: the port check of the settings dialog and the test
// dialog's steps on a timer source the caller drives (2 s before the port request, dots every
// 500 ms, and one 10 s time-out that also covers a port answer that never comes). UI thread.
#include <cstdint>
#include <functional>
#include <string>

#include "policy/PolicyRequests.h"

namespace lumisk::policy {

// The refusal of a port text (digits, 1 to 65535); empty when accepted.
std::string P2pPortRefusal(const std::string& text);

// Timers the test starts and stops; the owner calls P2pTest::OnTimer when one fires.
class P2pTimers {
public:
    virtual ~P2pTimers() = default;
    virtual void start(int id, int period_ms) = 0;
    virtual void stop(int id) = 0;
};

class P2pTest {
public:
    static constexpr int kStartTimer = 1, kDotsTimer = 2, kTimeoutTimer = 3;
    enum class State { kWaiting, kPortAsked, kTesting, kTimedOut, kClosed };

    P2pTest(PolicyRequests& requests, P2pTimers& timers, uint32_t nat_type, uint16_t port);
    void Start();
    void OnTimer(int id);
    // 25675 (the port answer) and 25616 (the reachability answer); result 0 is success.
    void OnPortAnswer(uint32_t result);
    void OnTestAnswer(uint32_t result);

    State state() const { return state_; }
    const std::string& dots() const { return dots_; }
    // The box to show, then the dialog closes (empty while none).
    const std::string& message() const { return message_; }
    // "P2P通讯测试超时" once the 10 s have passed.
    bool timed_out() const { return state_ == State::kTimedOut; }
    // The port becomes the block-serving port only after the server listened on it.
    bool port_accepted() const { return port_accepted_; }

private:
    void close(std::string message);

    PolicyRequests& requests_;
    P2pTimers& timers_;
    uint32_t nat_type_;
    uint16_t port_;
    State state_ = State::kWaiting;
    int counter_ = 0;
    std::string dots_;
    std::string message_;
    bool port_accepted_ = false;
};

}  // namespace lumisk::policy
