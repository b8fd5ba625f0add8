// The reports: the links' records and history, the link count, the bytes received, the end line.
#include "down/DownTask.h"
#include "ustd/log.h"

namespace down {

// The index links come first, then the five block link groups. All five histories are fetched
// before the first is appended.
std::vector<LinkHistory> DownTask::get_link_history() const {
    std::vector<LinkHistory> out = index_mgr_->get_history();
    for (const auto& part : {block_mgr_->get_history(), tcp_finish_->get_history(), udp_finish_->get_history(),
                             tcp_downing_->get_history(), udp_downing_->get_history()}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Each group appends to out, which is not cleared here. The index links are left out, as they are
// in get_link_count.
void DownTask::get_link_info(std::vector<LinkHistory>& out) const {
    block_mgr_->get_link_info(out);
    tcp_finish_->get_link_info(out);
    tcp_downing_->get_link_info(out);
    udp_finish_->get_link_info(out);
    udp_downing_->get_link_info(out);
}

// Adds up before shifting, so that small rests are not lost: two counters of 600 bytes give 1,
// though each alone would give 0.
uint32_t DownTask::down_kbytes() const {
    uint64_t sum = 0;
    for (const auto& bytes : link_bytes_) sum += bytes.load();
    return static_cast<uint32_t>(sum >> 10);
}

uint32_t DownTask::get_link_count() const {
    return static_cast<uint32_t>(block_mgr_->get_link_count() + tcp_finish_->get_link_count() +
                                 udp_finish_->get_link_count() + tcp_downing_->get_link_count() +
                                 udp_downing_->get_link_count());
}

// Here each counter is shifted by itself, so the five figures can add up to slightly less than
// down_kbytes.
void DownTask::log_end(const char* what) const {
    USTD_LOG(ustd::log::kInfo, "down file log: task %s [%u:%u:%u:%u:%u:%u:%u]", what, pkg_id_, version_,
             static_cast<unsigned>(link_bytes_[0].load() >> 10),
             static_cast<unsigned>(link_bytes_[1].load() >> 10),
             static_cast<unsigned>(link_bytes_[2].load() >> 10),
             static_cast<unsigned>(link_bytes_[3].load() >> 10),
             static_cast<unsigned>(link_bytes_[4].load() >> 10));
}

}  // namespace down
