#include "natp2p/P2pSendWindow.h"

#include "net/net_head.h"

namespace cybs::natp2p {

P2pSendWindow::P2pSendWindow(P2pSendBuffer& buffer, SendFn send, uint32_t window, uint32_t fragment_size)
    : buffer_(buffer), send_(std::move(send)), window_(window), fragment_size_(fragment_size) {}

bool P2pSendWindow::make_fragment(FragmentPtr& out) {
    std::vector<char> data;
    if (buffer_.take(fragment_size_, data) == 0) return false;
    out = std::make_shared<FragmentPacket>();
    out->sequence = ++last_number_;
    out->checksum = cy::net::crc32(data.data(), static_cast<uint32_t>(data.size()));
    out->data = std::move(data);
    return true;
}

void P2pSendWindow::pump() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    fill_locked();
}

bool P2pSendWindow::on_ack(uint32_t a) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Stale: it frees nothing in flight (below the first) or names what was never sent. An
    // acknowledgement of 0 while fragments are in flight says the first never arrived (lost, or
    // not sent while the peer's address was unknown): it is stale like any other, so the resend
    // rules bring it back instead of the session waiting for ever.
    const bool stale = flight_.empty() ? a > 0 : (a < flight_.front()->sequence || a > flight_.back()->sequence);
    if (stale) {
        ++stale_;
        return false;
    }
    while (!flight_.empty() && flight_.front()->sequence <= a) flight_.pop_front();
    stale_ = 0;
    fill_locked();
    return true;
}

void P2pSendWindow::fill_locked() {
    while (flight_.size() <= window_) {
        FragmentPtr fragment;
        if (!make_fragment(fragment)) break;
        flight_.push_back(fragment);
        send_(*fragment);
    }
}

void P2pSendWindow::on_nack(const std::vector<uint32_t>& list) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (stale_ < 2) return;  // one stale acknowledgement is tolerated
    if (!list.empty()) {
        for (uint32_t number : list) {
            if (flight_.empty() || number < flight_.front()->sequence) continue;
            const uint64_t pos = number - flight_.front()->sequence;
            if (pos < flight_.size()) send_(*flight_[pos]);
        }
        stale_ = 0;
        return;
    }
    ++resend_first_;
    if (resend_first_ < kResendAllAfter) {
        if (!flight_.empty()) send_(*flight_.front());
        stale_ = 0;
        return;
    }
    for (const FragmentPtr& fragment : flight_) send_(*fragment);
    resend_first_ = 0;
    stale_ = 0;
}

uint32_t P2pSendWindow::in_flight() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<uint32_t>(flight_.size());
}
uint32_t P2pSendWindow::first_in_flight() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return flight_.empty() ? 0 : flight_.front()->sequence;
}
uint32_t P2pSendWindow::last_number() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return last_number_;
}
uint32_t P2pSendWindow::stale_count() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return stale_;
}
uint32_t P2pSendWindow::resend_first_count() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return resend_first_;
}

}  // namespace cybs::natp2p
