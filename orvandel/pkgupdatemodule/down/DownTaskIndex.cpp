// The package information and the new index: the index of index, the index blocks and what follows them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/crc32.h"
#include "down/DownTask.h"
#include "down/DownTaskSource.h"
#include "down/calc_file_block_crc.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/native_name.h"
#include "services/BarserverclientService.h"
#include "ustd/clock.h"
#include "ustd/log.h"

namespace down {

namespace fs = std::filesystem;
using pkt::pkgidx::kPkgIdxBlockSize;

namespace {

// The reasons given to task_failed, which keeps them in the status record and passes them to the
// failure callback.
constexpr const char* kIdxOfIdxFailed = "请求的索引的索引信息失败";
constexpr const char* kUnknownError = "未知错误";
constexpr const char* kInfoFailed = "请求索引失败.";

}  // namespace

// Asks the package source for the index of index and arms the timer that asks again. The timer is
// re-armed even when the send failed, so a lost question or answer is made good by the next round.
// A cancelled or paused task returns with the timer already killed, so the asking stops until this
// is called again. on_query_down_idx_of_idx_info_ack ends the rounds.
void DownTask::query_down_idx_of_idx_info() {
    thread_.kill_timer(kTimerQueryIdxOfIdx);
    if (cancel_.load() || pause_.load()) return;
    if (!ask_source<pkt::lsssbs::QueryIndexOfPkgIndex, pkt::lsssbs::kQueryIndexOfPkgIndex>()) {
        USTD_LOG(ustd::log::kWarning, "down file log: query index of index: send_packet failed: %u:%u",
                 pkg_id_, version_);
    }
    thread_.add_timer(kTimerQueryIdxOfIdx, kQueryIdxOfIdxMs,
                      [this](unsigned) { query_down_idx_of_idx_info(); });
}

// The same self-renewing question, put to the main server. A missing service counts as a failed
// send and is tried again after kQueryInfoFromBsMs. take_down_info kills the timer once package
// information arrives by either road.
void DownTask::query_down_info_from_bs() {
    thread_.kill_timer(kTimerQueryInfoFromBs);
    if (cancel_.load() || pause_.load()) return;
    auto* main_server = cybs::bs::BarserverclientService::get();
    const bool sent = main_server != nullptr && main_server->do_query_pkg_down_info(pkg_id_, version_, 0);
    USTD_LOG(ustd::log::kInfo, "down file log: query down info from bs: id = %u, ver = %u, status = %s",
             pkg_id_, version_, sent ? "success" : "failed");
    thread_.add_timer(kTimerQueryInfoFromBs, kQueryInfoFromBsMs,
                      [this](unsigned) { query_down_info_from_bs(); });
}

// Takes the first answer and ignores repeats, which can come because the question is sent again on
// a timer. The received flag is set before the answer is judged, so a refused one fails the task
// instead of waiting for a better one.
void DownTask::on_query_down_idx_of_idx_info_ack(const pkt::lsssbs::QueryIndexOfPkgIndexAck& ack) {
    thread_.kill_timer(kTimerQueryIdxOfIdx);
    if (idx_of_idx_received_) {
        USTD_LOG(ustd::log::kInfo, "down file log:on_query_down_idx_of_idx_info_ack: pkgindex[%u:%u] is recv",
                 pkg_id_, version_);
        return;
    }
    if (status() == kTaskCancelled) return;
    idx_of_idx_received_ = true;
    if (!process_index_of_index(ack)) {
        task_failed(kIdxOfIdxFailed);
        return;
    }
    // Zero means that the old index already supplies what the new one needs, so no links are
    // opened.
    if (index_left_ == 0) {
        finish_index_download();
        return;
    }
    sources_ = sources_of(ack.nodes);
    index_mgr_->open(sources_, pkg_id_, version_, 1, false);
    thread_.kill_timer(kTimerIndexLinks);
    // Runs once, because the callback kills its own timer before handing the regular link checks
    // to arm_check_links_timer. finish_index_download kills it too, in case the index is complete
    // sooner.
    thread_.add_timer(kTimerIndexLinks, kIndexLinksMs, [this](unsigned) {
        thread_.kill_timer(kTimerIndexLinks);
        index_mgr_->check_links();
        query_down_list();
        arm_check_links_timer();
    });
    // Four questions start the flow. Each block stored from the package source then asks for one
    // more, which keeps about four in flight.
    query_down_index_block(4);
}

// Checks the answer, then works out which index blocks must be fetched by comparing the old
// index's block CRCs with the new list. The old index is copied to a working file, so that fetched
// blocks need only overwrite the parts that differ. False makes the caller fail the task.
bool DownTask::process_index_of_index(const pkt::lsssbs::QueryIndexOfPkgIndexAck& ack) {
    const auto& record = ack.index_of_index;
    if (ack.result != 0 || ack.pkg_id != pkg_id_ || ack.version != version_) {
        USTD_LOG(ustd::log::kInfo,
                 "query down info ack: id = %u, ver= %u, ack.id = %u, ack.ver = %u, ack.ack = %u", pkg_id_,
                 version_, ack.pkg_id, ack.version, ack.result);
        return false;
    }
    // The block count, the CRC list and the size must describe the same file; a list that
    // disagrees would have the comparison read past it or accept a truncated index.
    const uint64_t blocks_by_size = (uint64_t{record.word2} + kPkgIdxBlockSize - 1) / kPkgIdxBlockSize;
    // blocks_by_size is rounded up: two full blocks plus one byte give 3, exactly two give 2. The
    // sum is done in 64 bits so that a large size cannot wrap to a small count.
    if (record.word3 != record.block_crcs.size() || blocks_by_size != record.block_crcs.size()) {
        USTD_LOG(
            ustd::log::kError,
            "down file log: process_index_of_index: index of index refused (size %u, blocks %u, crcs %u)",
            record.word2, record.word3, static_cast<unsigned>(record.block_crcs.size()));
        return false;
    }
    new_index_size_ = record.word2;
    index_crcs_ = record.block_crcs;
    const std::string folder = native(pkg_path_);
    if (folder.empty()) return false;
    const std::string old_path = folder + "/" + pkt::pkgidx::kPkgIdxFileName;
    char name[64];
    // The new index is assembled under a name made from the clock, beside the current one. The
    // current index stays as it is until save_new_index writes the real file and removes this
    // copy.
    std::snprintf(name, sizeof name, pkt::pkgidx::kPkgIdxNewCopyFormat,
                  static_cast<unsigned>(ustd::Clock::wall_ms() / 1000));
    new_index_path_ = folder + "/" + name;

    // Stays empty when there is no old index, which makes the loop below count all blocks as
    // missing.
    std::vector<pkt::pkgidx::PkgIdxBlockInfo> old_blocks;
    uint32_t old_crc = 0, old_count = 0;
    std::error_code ec;
    const bool old_exists = fs::is_regular_file(old_path, ec);
    if (old_exists) cybs::bs::calc_file_block_crc(old_path, old_blocks, old_crc, old_count);

    index_bits_.Init(static_cast<uint32_t>(index_crcs_.size()));
    index_left_ = 0;
    // A set bit stands for a block already held, a cleared one for a block to fetch, and
    // index_left_ counts the cleared ones. With five new CRCs and an old index of three blocks
    // whose block 1 differs, blocks 1, 3 and 4 are cleared and index_left_ is 3.
    for (uint32_t i = 0; i < index_crcs_.size(); ++i) {
        if (cancel_.load()) {
            USTD_LOG(ustd::log::kInfo, "down file log:calc index of index cancel.");
            return true;
        }
        if (i >= old_blocks.size() || old_blocks[i].crc != index_crcs_[i]) {
            index_bits_.ClearBlock(i);
            ++index_left_;
        }
    }
    index_order_.reset();
    USTD_LOG(ustd::log::kInfo, "down file log: process_index_of_index:need down block count:%u", index_left_);
    if (old_exists) {
        fs::create_directories(folder, ec);
        fs::copy_file(old_path, new_index_path_, fs::copy_options::overwrite_existing, ec);
        // Matching blocks are not fetched, so without this copy they would be absent from the
        // assembled index; a failed copy therefore refuses the answer.
        if (ec) {
            USTD_LOG(ustd::log::kInfo, "down file log: process_index_of_index:copyfile failed:%u[%s:%s]",
                     static_cast<unsigned>(ec.value()), platform::log_name(old_path).c_str(),
                     platform::log_name(new_index_path_).c_str());
            return false;
        }
    }
    return true;
}

// Asks for up to n blocks and stops early when there is none to ask. A failed send is logged and
// the loop goes on to the next block.
void DownTask::query_down_index_block(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t block = get_left_query_index_block_id();
        if (block == kNoBlock) return;
        pkt::lsssbs::QueryIndexBlock query;
        query.pkg_id = pkg_id_;
        query.version = version_;
        query.third = block;
        if (!send_to_source<pkt::lsssbs::QueryIndexBlock, pkt::lsssbs::kQueryIndexBlock>(query)) {
            USTD_LOG(ustd::log::kWarning, "down file log: query index block: send_packet failed: %u:%u:%u",
                     pkg_id_, version_, block);
        }
    }
}

// Besides choosing a block, this is where completion is noticed: with nothing left it finishes the
// index itself. Calling it again later is harmless, since finish_index_download acts once.
uint32_t DownTask::get_left_query_index_block_id() {
    if (index_left_ == 0) {
        if (!index_finished_) USTD_LOG(ustd::log::kInfo, "down file log: index of index finish");
        finish_index_download();
        return kNoBlock;
    }
    return index_order_.next(index_bits_, now_seconds());
}

// Checks one block and writes it at its place in the working file. True does not prove that
// something was stored: a late answer to a finished index also returns true, with
// kBlockJustFinished, so callers must look at code.
bool DownTask::store_index_block(const pkt::down::QueryIndexBlockAck& packet, uint32_t& code) {
    if (cancel_.load()) {
        code = kBlockCancelled;
        return false;
    }
    if (status() == kTaskFailed) {
        code = kBlockTaskFailed;
        return false;
    }
    if (index_left_ == 0 || index_finished_) {
        code = kBlockJustFinished;
        finish_index_download();
        return true;
    }
    const uint32_t block = packet.index_block;
    // The range test comes first because block is used below as an index into index_crcs_ and in
    // the subtraction from new_index_size_.
    if (block >= index_crcs_.size() || index_bits_.TestBlock(block)) {
        code = kBlockAlreadyHeld;
        return false;
    }
    // Judged by the list of the index of index, never by the CRC the answer carries itself.
    const uint64_t start = uint64_t{block} * kPkgIdxBlockSize;
    // The last block may be short: with a size of two blocks plus 100 bytes, block 2 must bring
    // exactly 100. The subtraction cannot go below zero, since the block count was matched to the
    // size when the list was accepted.
    const uint64_t expected = std::min<uint64_t>(kPkgIdxBlockSize, new_index_size_ - start);
    const uint32_t crc = ustd::crc32(packet.data.data(), static_cast<int>(packet.data.size()));
    if (packet.data.size() != expected || crc != index_crcs_[block]) {
        USTD_LOG(ustd::log::kError, "down file log: index block refused: %u:%u:%u len %u crc %08x", pkg_id_,
                 version_, block, static_cast<unsigned>(packet.data.size()), crc);
        code = kBlockBad;
        return false;
    }
    std::error_code ec;
    fs::create_directories(fs::path(new_index_path_).parent_path(), ec);
    // Opening for both reading and writing keeps the blocks already in the file but does not
    // create it. The second open creates it, as is needed for the first block when there was no
    // old index to copy.
    std::fstream out(new_index_path_, std::ios::in | std::ios::out | std::ios::binary);
    if (!out.is_open()) out.open(new_index_path_, std::ios::out | std::ios::binary);
    if (!out.is_open()) {
        USTD_LOG(ustd::log::kError, "文件打开异常(%s:%u)", platform::log_name(new_index_path_).c_str(), 0u);
        code = kBlockFileError;
        return false;
    }
    out.seekp(static_cast<std::streamoff>(start));
    out.write(packet.data.data(), static_cast<std::streamsize>(packet.data.size()));
    // Closed before the stream is tested, so that an error in flushing buffered bytes is seen as
    // well.
    out.close();
    if (!out) {
        code = kBlockFileError;
        return false;
    }
    // The block counts as held only after a successful write; after a file error it remains among
    // the missing.
    index_order_.erase(block);
    index_bits_.SetBlock(block);
    --index_left_;
    code = kBlockStored;
    return true;
}

// Leaves the outcome to the caller and asks for no further block, unlike the package source's
// version below.
void DownTask::on_recv_index_block_data_pkt(const pkt::down::QueryIndexBlockAck& packet, uint32_t& result) {
    store_index_block(packet, result);
}

void DownTask::on_recv_index_block_data_pkt_from_lsss(const pkt::down::QueryIndexBlockAck& packet) {
    uint32_t code = 0;
    if (store_index_block(packet, code) && code == kBlockStored) {
        // After the last block this finds nothing left and so finishes the index.
        query_down_index_block(1);
    } else if (code == kBlockBad) {
        // Nothing else would ask it again from the package source: a single refused block
        // would stall the index for good.
        thread_.kill_timer(kTimerReaskIndexBlock);
        // Killing the timer first means that several refusals within the delay lead to a single
        // new question.
        thread_.add_timer(kTimerReaskIndexBlock, kReaskIndexBlockMs, [this](unsigned) {
            thread_.kill_timer(kTimerReaskIndexBlock);
            if (!index_finished_) query_down_index_block(1);
        });
    }
}

// Ends the index phase once, however many late answers lead here, and stops the timers that served
// it.
void DownTask::finish_index_download() {
    if (index_finished_) return;
    index_finished_ = true;
    thread_.kill_timer(kTimerQueryIdxOfIdx);
    thread_.kill_timer(kTimerIndexLinks);
    thread_.kill_timer(kTimerReaskIndexBlock);
    std::error_code ec;
    // An old index longer than the new one leaves its tail in the copy: if it had five blocks and
    // the new one has three, the last two are cut off here.
    if (fs::exists(new_index_path_, ec)) fs::resize_file(new_index_path_, new_index_size_, ec);
    index_mgr_->close_all();
    thread_.post(Task{5, 0, nullptr, nullptr});
}

// The gate shared by both roads to the package information, the assembled index and the main
// server's answer. The first to arrive gets true and later ones are dropped, so the comparison is
// started once.
bool DownTask::take_down_info() {
    thread_.kill_timer(kTimerQueryInfoFromBs);
    if (cancel_.load()) return false;
    if (info_received_) {
        USTD_LOG(ustd::log::kInfo, "on_query_down_info_ack[%u:%u]", pkg_id_, version_);
        return false;
    }
    info_received_ = true;
    return true;
}

// Continues with the index assembled on disk. An unreadable file, or one for another package or
// version, leaves ok false, and after_comparison then fails the task.
void DownTask::on_query_down_info_ack_ex() {
    if (!take_down_info()) return;
    std::string message = kUnknownError;
    bool ok = false;
    if (!pkt::pkgidx::load_pkg_idx(new_index_path_, new_index_)) {
        USTD_LOG(ustd::log::kWarning, "[%u:%u] the new index %s cannot be read: the download is asked again",
                 pkg_id_, version_, platform::log_name(new_index_path_).c_str());
    } else if (new_index_.package_id == pkg_id_ && new_index_.version == version_) {
        ok = compare_under_lock(message);
    }
    after_comparison(ok, message, false);
    USTD_LOG(ustd::log::kInfo,
             "query down info ack ex: id = %u, ver= %u, ack.id = %u, ack.ver = %u, status = %s", pkg_id_,
             version_, new_index_.package_id, new_index_.version, ok ? "success" : "failed");
}

void DownTask::on_query_down_info_ack(const pkt::lsssbs::QueryPkgDownInfoAck& ack) {
    if (!take_down_info()) return;
    std::string message = kInfoFailed;
    bool ok = false;
    // new_index_ and sources_ are replaced only by a matching answer; otherwise they stay as they
    // were and the task fails with kInfoFailed.
    if (ack.result == 0 && ack.index.package_id == pkg_id_ && ack.index.version == version_) {
        new_index_ = ack.index;
        sources_ = sources_of(ack.nodes);
        set_status(kTaskInfoFromMain);
        ok = compare_under_lock(message);
    }
    after_comparison(ok, message, true);
    USTD_LOG(ustd::log::kInfo,
             "query down info ack: id = %u, ver= %u, ack.id = %u, ack.ver = %u, ack.ack = %u, status = %s",
             pkg_id_, version_, ack.index.package_id, ack.index.version, ack.result,
             ok ? "success" : "failed");
}

// Chooses what follows the comparison: fail, finish at once, or fetch blocks. finish_saves_predown
// matters only if nothing is missing and the task is a predownload, as down_finish ignores it for
// other types.
void DownTask::after_comparison(bool ok, const std::string& message, bool finish_saves_predown) {
    if (cancelled_at("down file")) return;
    if (!ok) {
        if (!cancel_.load()) task_failed(message);
        return;
    }
    if (blocks_left() == 0) {
        // On the main-server road a predownload that lacks nothing keeps the index and tag file
        // its comparison has just written.
        down_finish(finish_saves_predown);
        return;
    }
    convert_predown_file_to_local_file();
    if (cancel_.load()) return;
    // Counted again because the conversion may have supplied blocks. If 10 were missing and 7 were
    // supplied, the block phase starts for 3; if all 10 were, the predownload folder is deleted
    // and the task finishes.
    if (blocks_left() != 0) {
        start_block_phase();
        return;
    }
    const bool deleted = delete_predown_folder();
    USTD_LOG(ustd::log::kInfo, "down file log: conver predown finished: deletedir:%s:%s:%u",
             predown_path_.c_str(), deleted ? "True" : "False", 0u);
    down_finish(true);
}

}  // namespace down
