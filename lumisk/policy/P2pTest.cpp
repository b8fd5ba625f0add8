/*
 * Runs the test as a state machine: waiting, port asked, testing, then closed or timed out. Timer
 * ticks and server answers are its inputs, and each is accepted only in the states where it is
 * due, so a stray or repeated one changes nothing. It shows nothing itself; the owner reads state,
 * dots and message after each input.
 */
#include "policy/P2pTest.h"

#include <cstdio>

#include "barserver/UnsentRequest.h"

namespace lumisk::policy {

std::string P2pPortRefusal(const std::string& text) {
    // At most five digits keeps stoul from throwing, as its largest input is 99999. Other text
    // counts as port 0 and gets the first refusal, while "70000" gets the second.
    bool digits = !text.empty() && text.size() <= 5;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    const unsigned long port = digits ? std::stoul(text) : 0;
    if (port == 0) return "端口不能为空或者为0，请设置！";
    if (port > 65535) return "端口必须在1到65535之间，请重新设置！";
    return "";
}

P2pTest::P2pTest(PolicyRequests& requests, P2pTimers& timers, uint32_t nat_type, uint16_t port)
    : requests_(requests), timers_(timers), nat_type_(nat_type), port_(port) {}

void P2pTest::Start() {
    timers_.start(kStartTimer, 2000);
    // The whole wait is bounded from the start: a server that never answers the port request
    // still ends in the time-out text.
    timers_.start(kTimeoutTimer, 2000 + 10000);
}

// Final step: no handler accepts input in kClosed, so the first message stays.
void P2pTest::close(std::string message) {
    timers_.stop(kStartTimer);
    timers_.stop(kDotsTimer);
    timers_.stop(kTimeoutTimer);
    message_ = std::move(message);
    state_ = State::kClosed;
}

void P2pTest::OnTimer(int id) {
    if (id == kStartTimer && state_ == State::kWaiting) {
        timers_.stop(kStartTimer);
        if (!requests_.p2p_port_test(nat_type_, port_)) {
            close(cy::bv::kUnsentRequestText);  // no answer can come: the wait ends now
            return;
        }
        state_ = State::kPortAsked;
    } else if (id == kDotsTimer && state_ == State::kTesting) {
        // The counter runs from 0 to 5, so the text grows from one dot to six and then begins
        // again at one.
        dots_.assign(static_cast<size_t>(counter_ + 1), '.');
        counter_ = (counter_ + 1) % 6;
    } else if (id == kTimeoutTimer && (state_ == State::kTesting || state_ == State::kPortAsked || state_ == State::kWaiting)) {
        timers_.stop(kStartTimer);
        timers_.stop(kDotsTimer);
        timers_.stop(kTimeoutTimer);
        state_ = State::kTimedOut;
    }
}

void P2pTest::OnPortAnswer(uint32_t result) {
    if (state_ != State::kPortAsked) return;
    if (result != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "端口%u监听失败，可能是被占用导致，请修改端口重试。", static_cast<unsigned>(port_));
        close(text);
        return;
    }
    port_accepted_ = true;
    state_ = State::kTesting;
    // The time-out is started afresh, giving the reachability answer a full 10 s however long the
    // port answer took. The timers run before the request is sent because close() stops them again
    // if it can't leave.
    timers_.stop(kTimeoutTimer);
    timers_.start(kDotsTimer, 500);
    timers_.start(kTimeoutTimer, 10000);
    if (!requests_.p2p_reach_test(nat_type_)) close(cy::bv::kUnsentRequestText);
}

void P2pTest::OnTestAnswer(uint32_t result) {
    // An answer after the time-out is still accepted and replaces it with the real result.
    if (state_ != State::kTesting && state_ != State::kTimedOut) return;
    close(result != 0 ? "链接失败" : "连接成功");
}

}  // namespace lumisk::policy
