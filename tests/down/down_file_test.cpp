// The download files per down type over small fixture trees: what they plan to fetch, the byte
// totals and block maps they leave, resume files they must not trust, received-block checks,
// batching, failing writers, and names that would leave the package folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "down/DiskFile.h"
#include "down/SyncBatch.h"
#include "down_test_kit.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "support/eventually.h"

namespace {

using namespace down_test;
using pkt::pkgidx::PkgIdxHead;

constexpr uint32_t B = 32768;

class DownFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        drives = std::make_unique<platform::DriveMap>(tmp.path(), tmp.path() + "/orvandel.ini");
        src = tmp.path() + "/src";
        fs::create_directories(src);
        ASSERT_TRUE(drives->to_native("D:\\pkg", &pkg_native));
        fs::create_directories(pkg_native);
    }

    // Writes the new version into src and returns its index.
    PkgIdxHead source(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) write_file(src + "/" + name, bytes);
        return build_index(src);
    }
    // Puts a local file into the package folder; with `like`, its time and size follow that entry.
    void local(const std::string& name, const std::string& bytes) { write_file(pkg_native + "/" + name, bytes); }
    void set_time_of(const std::string& name, const pkt::pkgidx::PkgIdxFileInfo& entry) {
        down::DiskFile f;
        ASSERT_TRUE(f.open(pkg_native + "/" + name, down::DiskFile::Mode::kReadWrite));
        f.set_write_time((uint64_t{entry.write_time_high} << 32) | entry.write_time_low);
    }
    // Index of bytes as they would be listed for one file "f.bin".
    PkgIdxHead index_of(const std::string& bytes) {
        TempDir other;
        write_file(other.path() + "/f.bin", bytes);
        return build_index(other.path());
    }
    bool download(Plan& plan, const PkgIdxHead& index) {
        peers::LocalBlockSource from(src, index);
        return fetch_all(plan, from) == 0 && finish_all(plan);
    }

    TempDir tmp;
    std::unique_ptr<platform::DriveMap> drives;
    std::string src, pkg_native;
    const std::string pkg = "D:\\pkg";
};

// Files missing locally are fetched whole; the block rule decides the count and the last size.
TEST_F(DownFileTest, new_files_fetch_every_block) {
    struct Row {
        uint32_t size;
        std::vector<uint32_t> fetch;
        uint64_t total;
    } rows[] = {{0, {}, 0}, {1000, {0}, 1000}, {B, {0}, B}, {B + 10921, {0}, B + 10921},
                {B + 10922, {0, 1}, B + 10922}, {3 * B + 5, {0, 1, 2}, 3 * B + 5}};
    uint32_t seed = 1;
    for (const auto& row : rows) {
        fs::remove_all(src);
        fs::remove_all(pkg_native);
        fs::create_directories(pkg_native);
        const std::string bytes = random_bytes(seed++, row.size);
        PkgIdxHead index = source({{"f.bin", bytes}});
        Plan plan;
        plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan);
        ASSERT_TRUE(plan.ok);
        EXPECT_EQ(plan.fetch, row.fetch) << row.size;
        EXPECT_EQ(plan.total, row.total) << row.size;
        ASSERT_TRUE(download(plan, index)) << row.size;
        EXPECT_EQ(read_file(pkg_native + "/f.bin"), bytes);
        // The index's write time comes back exactly from the file system.
        down::DiskFile f;
        ASSERT_TRUE(f.open(pkg_native + "/f.bin", down::DiskFile::Mode::kRead));
        const auto& e = index.entries[0];
        EXPECT_EQ(f.write_time(), (uint64_t{e.write_time_high} << 32) | e.write_time_low);
        EXPECT_TRUE(leftovers(pkg_native).empty());
    }
}

// Blocks of the old version moved by 1 and by 4097 bytes are found, copied to their places and
// not fetched; the map records them before the download starts.
TEST_F(DownFileTest, normal_finds_moved_blocks) {
    const std::string old_bytes = random_bytes(7, 4 * B);
    struct Row {
        std::string prefix;
    } rows[] = {{std::string(1, '\xAB')}, {random_bytes(9, 4097)}};
    for (const auto& row : rows) {
        fs::remove_all(src);
        fs::remove_all(pkg_native);
        const std::string new_bytes = (row.prefix + old_bytes).substr(0, 4 * B);
        local("f.bin", old_bytes);
        PkgIdxHead old_index = index_of(old_bytes);
        PkgIdxHead index = source({{"f.bin", new_bytes}});
        Plan plan;
        plan_download(*drives, pkg, index, old_index, down::kDownNormal, plan);
        ASSERT_TRUE(plan.ok);
        EXPECT_EQ(plan.fetch, (std::vector<uint32_t>{0}));
        EXPECT_EQ(plan.total, uint64_t{B});
        EXPECT_EQ(hex(read_file(plan.files[0]->map_path())), "00 31 31 31");
        EXPECT_FALSE(fs::exists(plan.files[0]->temp_path()));
        ASSERT_TRUE(download(plan, index));
        EXPECT_EQ(read_file(pkg_native + "/f.bin"), new_bytes);
        EXPECT_TRUE(leftovers(pkg_native).empty());
    }
}

// A corrupted byte in a file whose time and size match the index: only forced repair looks.
TEST_F(DownFileTest, repair_finds_corrupted_byte) {
    const std::string bytes = random_bytes(11, 4 * B);
    PkgIdxHead index = source({{"f.bin", bytes}});
    struct Row {
        uint32_t type;
        std::vector<uint32_t> fetch;
        uint64_t total;
        const char* map;
    } rows[] = {{down::kDownNormal, {}, 0, nullptr},
                {down::kDownIdxCrc, {}, 0, nullptr},
                {down::kDownRepair, {2}, B, "31 31 00 31"}};
    for (const auto& row : rows) {
        std::string corrupt = bytes;
        corrupt[2 * B + 100] ^= 0x5A;
        local("f.bin", corrupt);
        set_time_of("f.bin", index.entries[0]);
        Plan plan;
        plan_download(*drives, pkg, index, index, row.type, plan);
        ASSERT_TRUE(plan.ok);
        EXPECT_EQ(plan.fetch, row.fetch) << row.type;
        EXPECT_EQ(plan.total, row.total) << row.type;
        if (row.map) {
            EXPECT_EQ(hex(read_file(plan.files[0]->map_path())), row.map);
        }
        ASSERT_TRUE(download(plan, index));
        EXPECT_EQ(read_file(pkg_native + "/f.bin"), row.type == down::kDownRepair ? bytes : corrupt);
        EXPECT_TRUE(leftovers(pkg_native).empty());
    }
}

// Forced repair of a file that matches the index in content keeps it and fetches nothing.
TEST_F(DownFileTest, repair_of_good_file_fetches_nothing) {
    const std::string bytes = random_bytes(12, 2 * B + 20000);
    PkgIdxHead index = source({{"f.bin", bytes}});
    local("f.bin", bytes);
    Plan plan;
    plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownRepair, plan);
    ASSERT_TRUE(plan.ok);
    EXPECT_TRUE(plan.fetch.empty());
    EXPECT_TRUE(plan.files[0]->finished());
    EXPECT_EQ(read_file(pkg_native + "/f.bin"), bytes);
    EXPECT_TRUE(leftovers(pkg_native).empty());
}

// Down type 3 judges local blocks by the two indexes alone.
TEST_F(DownFileTest, idx_crc_fetches_changed_blocks) {
    const std::string old_bytes = random_bytes(13, 4 * B);
    std::string new_bytes = old_bytes;
    new_bytes[B + 7] ^= 1;
    local("f.bin", old_bytes);
    PkgIdxHead old_index = index_of(old_bytes);
    PkgIdxHead index = source({{"f.bin", new_bytes}});
    Plan plan;
    plan_download(*drives, pkg, index, old_index, down::kDownIdxCrc, plan);
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.fetch, (std::vector<uint32_t>{1}));
    EXPECT_EQ(plan.total, uint64_t{B});
    EXPECT_EQ(hex(read_file(plan.files[0]->map_path())), "31 00 31 31");
    ASSERT_TRUE(download(plan, index));
    EXPECT_EQ(read_file(pkg_native + "/f.bin"), new_bytes);
}

// Down types 1 and above 3 are not a DownFile's.
TEST_F(DownFileTest, down_file_refuses_other_types) {
    PkgIdxHead index = source({{"f.bin", random_bytes(3, 100)}});
    for (uint32_t type : {1u, 4u, 99u}) {
        down::DownFile file(drives.get());
        file.init_file_info(index.entries[0], nullptr, pkg, "");
        Plan plan;
        plan.bits.Init(1);
        EXPECT_FALSE(file.calc_down(plan.predown, index.blocks, {}, plan.fetch, plan.total, plan.bits, type)) << type;
        EXPECT_TRUE(plan.fetch.empty());
    }
}

// Resume files that disagree with the index are never trusted; their data is compared by
// content (or ignored, for another version's files) and the result is always the new file.
TEST_F(DownFileTest, corrupt_resume_files_are_not_trusted) {
    const std::string bytes = random_bytes(21, 3 * B);
    PkgIdxHead index = source({{"f.bin", bytes}});
    const uint32_t crc = index.entries[0].file_crc;
    char name[64];
    std::snprintf(name, sizeof name, "f.bin.%08x", crc);
    std::string half = bytes;  // block 1 never arrived
    std::fill(half.begin() + B, half.begin() + 2 * B, '\0');
    struct Row {
        const char* what;
        std::string stem;
        std::string data;
        std::string map;
        std::vector<uint32_t> fetch;
        bool has_map = true;
    } rows[] = {
        {"trusted map", name, half, std::string("1\0" "1", 3), {1}},
        {"map one byte short", name, half, "11", {1}},
        {"map one byte long", name, half, "1111", {1}},
        {"data file one byte short", name, half.substr(0, 3 * B - 1), "111", {1, 2}},
        {"another crc in the name", "f.bin.0badc0de", half, "111", {0, 1, 2}},
        {"map bytes 0 and 2", name, bytes, std::string("\0" "21", 3), {0, 1}},
        // A crash before the first shared sync leaves the data file alone: what it holds is
        // compared, and a block torn by the crash is fetched again.
        {"no map", name, half, "", {1}, false},
        {"no map, a torn block", name, half.substr(0, 2 * B) + std::string(B, 'x'), "", {1, 2}, false},
    };
    for (const auto& row : rows) {
        fs::remove_all(pkg_native);
        fs::create_directories(pkg_native);
        local(row.stem + ".nm!", row.data);
        if (row.has_map) local(row.stem + ".nm#", row.map);
        Plan plan;
        plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan);
        ASSERT_TRUE(plan.ok) << row.what;
        EXPECT_EQ(plan.fetch, row.fetch) << row.what;
        ASSERT_TRUE(download(plan, index)) << row.what;
        EXPECT_EQ(read_file(pkg_native + "/f.bin"), bytes) << row.what;
        EXPECT_FALSE(fs::exists(pkg_native + "/" + name + ".nm!")) << row.what;
        EXPECT_FALSE(fs::exists(pkg_native + "/" + name + ".nm#")) << row.what;
    }
}

// Each received block is checked against the index before it is kept.
TEST_F(DownFileTest, received_blocks_are_checked) {
    const std::string bytes = random_bytes(31, 2 * B + 5000);
    PkgIdxHead index = source({{"f.bin", bytes}});
    PkgIdxHead sums_off = index;
    sums_off.blocks[0].sum1 += 1;  // CRC still right, sums wrong
    struct Row {
        const char* what;
        const PkgIdxHead* idx;
        uint32_t id;
        std::string data;
        int code;
    } rows[] = {
        {"not this file's block", &index, 7, bytes.substr(0, B), down::kDownCodeNotWanted},
        {"wrong bytes", &index, 0, bytes.substr(B, B), down::kDownCodeBadBlock},
        {"sums disagree", &sums_off, 0, bytes.substr(0, B), down::kDownCodeBadBlock},
        {"one byte short", &index, 1, bytes.substr(B, B - 1), down::kDownCodeBadBlock},
        {"last block cut to 32768", &index, 1, bytes.substr(B, B), down::kDownCodeBadBlock},
        {"good block", &index, 1, bytes.substr(B), down::kDownCodeOk},
    };
    for (const auto& row : rows) {
        Plan plan;
        plan_download(*drives, pkg, *row.idx, PkgIdxHead{}, down::kDownNormal, plan);
        int code = 0;
        down::BlockPacket packet{row.id, std::vector<char>(row.data.begin(), row.data.end()), false};
        EXPECT_EQ(plan.files[0]->recv_block_data(std::move(packet), code), row.code == 0) << row.what;
        EXPECT_EQ(code, row.code) << row.what;
        EXPECT_EQ(plan.files[0]->pending_count(), row.code == 0 ? 1u : 0u) << row.what;
    }
}

// Verified blocks wait in memory until 32 are pending or the last one arrives; load_block
// serves them from memory, refuses blocks still to fetch and reads the last block whole.
TEST_F(DownFileTest, batches_of_32_and_load_block) {
    const std::string bytes = random_bytes(41, 40 * B + 10000);
    PkgIdxHead index = source({{"f.bin", bytes}});
    Plan plan;
    plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan);
    auto& file = *plan.files[0];
    peers::LocalBlockSource from(src, index);
    std::vector<char> out;
    for (uint32_t id = 0; id < 31; ++id) {
        down::BlockPacket p{id, {}, false};
        from.read_block(id, p.data);
        int code = 0;
        ASSERT_TRUE(file.recv_block_data(std::move(p), code));
    }
    EXPECT_FALSE(fs::exists(file.data_path()));
    EXPECT_TRUE(file.load_block(30, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes.substr(30 * B, B));
    EXPECT_FALSE(file.load_block(35, out));
    down::BlockPacket p31{31, {}, false};
    from.read_block(31, p31.data);
    int code = 0;
    ASSERT_TRUE(file.recv_block_data(std::move(p31), code));
    EXPECT_EQ(file.pending_count(), 0u);
    EXPECT_EQ(read_file(file.map_path()).substr(0, 33), std::string(32, '1') + std::string(1, '\0'));
    EXPECT_TRUE(file.load_block(5, out));  // from the data file now
    EXPECT_EQ(std::string(out.begin(), out.end()), bytes.substr(5 * B, B));
    // The last block alone triggers the write of everything pending.
    for (uint32_t id = 39; id >= 32; --id) {
        down::BlockPacket p{id, {}, false};
        from.read_block(id, p.data);
        ASSERT_TRUE(file.recv_block_data(std::move(p), code));
    }
    EXPECT_TRUE(file.finished());
    EXPECT_TRUE(file.load_block(39, out));
    EXPECT_EQ(out.size(), B + 10000u);
    EXPECT_EQ(read_file(pkg_native + "/f.bin"), bytes);
}

// A writer failing part way reports 4 (or 3 for a full disk), keeps the blocks, never switches a
// wrong file in, and the download completes once writes work again.
TEST_F(DownFileTest, failing_writer_keeps_blocks) {
    const std::string bytes = random_bytes(51, 33 * B);
    PkgIdxHead index = source({{"f.bin", bytes}});
    for (int err : {EIO, ENOSPC}) {
        fs::remove_all(pkg_native);
        Plan plan;
        size_t budget = 5 * B + 100;  // fails inside the sixth block
        plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan, [&](down::BaseDownFile& f) {
            f.set_write_step([&budget, err](int fd, const void* data, size_t n, off_t at) -> ssize_t {
                if (budget == 0) {
                    errno = err;
                    return -1;
                }
                const size_t now = std::min(n, budget);
                budget -= now;
                return ::pwrite(fd, data, now, at);
            });
        });
        peers::LocalBlockSource from(src, index);
        const int code = fetch_all(plan, from);
        EXPECT_EQ(code, err == ENOSPC ? down::kDownCodeDiskFull : down::kDownCodeFileError);
        EXPECT_FALSE(fs::exists(pkg_native + "/f.bin"));
        // Nothing was marked, so no map was made: a resume compares the data file by content.
        EXPECT_FALSE(fs::exists(plan.files[0]->map_path()));
        budget = SIZE_MAX;
        int flush_code = 0;
        ASSERT_TRUE(plan.files[0]->flush_blocks(flush_code, true));
        plan.fetch.erase(plan.fetch.begin(), plan.fetch.begin() + 32);
        ASSERT_EQ(fetch_all(plan, from), 0);
        ASSERT_TRUE(finish_all(plan));
        EXPECT_EQ(read_file(pkg_native + "/f.bin"), bytes);
    }
}

// A batch synced beside the writes: nothing is marked or switched in before the task collects
// the sync, a file closed meanwhile is still covered, and after the collect the finished file
// is in place and the other's written blocks are marked, the rest not.
TEST_F(DownFileTest, a_sync_beside_the_writes_marks_and_switches_only_when_collected) {
    const std::string small = random_bytes(61, 3 * B), large = random_bytes(62, 40 * B + 7);
    PkgIdxHead index = source({{"a.bin", small}, {"b.bin", large}});
    Plan plan;
    plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan);
    ASSERT_TRUE(plan.ok);
    down::SyncBatch batch;
    for (auto& file : plan.files) file->set_sync_batch(&batch);
    down::BaseDownFile* a = owner_of(plan, 0);
    down::BaseDownFile* b = owner_of(plan, 3);
    ASSERT_NE(a, b);
    peers::LocalBlockSource from(src, index);
    // a.bin whole, and the first 32 blocks of b.bin (one flush of it).
    size_t next = 0;
    for (; next < 3 + 32; ++next) {
        down::BlockPacket packet;
        packet.block_id = plan.fetch[next];
        ASSERT_TRUE(from.read_block(packet.block_id, packet.data));
        int code = 0;
        ASSERT_TRUE(owner_of(plan, packet.block_id)->recv_block_data(std::move(packet), code)) << code;
    }
    ASSERT_TRUE(batch.start());
    EXPECT_TRUE(a->awaiting_sync());
    EXPECT_TRUE(b->awaiting_sync());
    EXPECT_FALSE(fs::exists(pkg_native + "/a.bin"));
    EXPECT_FALSE(fs::exists(b->map_path()));
    a->close_files();
    b->close_files();
    ASSERT_TRUE(batch.collect(true));
    EXPECT_EQ(batch.syncs(), 1u);
    EXPECT_FALSE(a->awaiting_sync());
    EXPECT_TRUE(a->finished());
    EXPECT_EQ(read_file(pkg_native + "/a.bin"), small);
    EXPECT_FALSE(fs::exists(a->data_path()));
    EXPECT_EQ(read_file(b->map_path()), std::string(32, '1') + std::string(b->block_count() - 32, '\0'));
    EXPECT_FALSE(b->finished());
    // The rest, and the end of the download.
    plan.fetch.erase(plan.fetch.begin(), plan.fetch.begin() + static_cast<std::ptrdiff_t>(next));
    ASSERT_EQ(fetch_all(plan, from), 0);
    ASSERT_TRUE(finish_all(plan));
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(read_file(pkg_native + "/b.bin"), large);
    EXPECT_FALSE(fs::exists(b->map_path()));
    EXPECT_FALSE(fs::exists(b->data_path()));
}

// A sync step that waits until the test lets it go, as a sync waits for another program's writes
// in the same file system's cache.
struct HeldSyncStep {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    down::SyncBatch::SyncStep step() {
        return [this](int fd, bool each) {
            entered.fetch_add(1);
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [this] { return open; });
            return each ? ::fsync(fd) : ::syncfs(fd);
        };
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            open = true;
        }
        cv.notify_all();
    }
    // Polls with a deadline until `n` syncs have begun.
    bool wait_entered(int n) {
        return support::eventually([&] { return entered.load() >= n; }, std::chrono::seconds(5));
    }
};

// Single-block files handed to a batch of small limits that syncs through a held step: the
// first two go to a sync that does not end.
struct HeldBatch {
    static constexpr int kFiles = 24;
    std::map<std::string, std::string> files;
    Plan plan;
    down::SyncBatch batch{down::SyncBatch::Limits{.files = 2, .bytes = 1ull << 40, .age_ms = 1u << 30,
                                                  .fsync_each_up_to = 0}};
    HeldSyncStep held;
};

// A sync that the disk holds up does not hold the writes back: the task hands in file after
// file, many times the batch's limits, without waiting for it, and the finished files wait with
// their data files closed; the final commit syncs what is held beside the running sync, not
// after it. Once the syncs end, every file is in place.
TEST_F(DownFileTest, a_slow_sync_holds_no_write_back) {
    for (bool through_commit : {false, true}) {
        SCOPED_TRACE(through_commit ? "commit" : "start");
        HeldBatch t;
        for (int i = 0; i < HeldBatch::kFiles; ++i) {
            t.files["f" + std::to_string(i) + ".bin"] = random_bytes(100 + i, B / 2 + i);
        }
        fs::remove_all(pkg_native);
        fs::create_directories(pkg_native);
        PkgIdxHead index = source(t.files);
        plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, t.plan);
        ASSERT_TRUE(t.plan.ok);
        ASSERT_EQ(t.plan.fetch.size(), static_cast<size_t>(HeldBatch::kFiles));
        t.batch.set_sync_step(t.held.step());
        for (auto& file : t.plan.files) file->set_sync_batch(&t.batch);
        peers::LocalBlockSource from(src, index);
        const auto receive = [&](size_t i) {
            down::BlockPacket packet;
            packet.block_id = t.plan.fetch[i];
            if (!from.read_block(packet.block_id, packet.data)) return false;
            int code = 0;
            return owner_of(t.plan, packet.block_id)->recv_block_data(std::move(packet), code) &&
                   owner_of(t.plan, packet.block_id)->flush_blocks(code, true);
        };
        ASSERT_TRUE(receive(0) && receive(1));
        ASSERT_TRUE(t.batch.start());
        ASSERT_TRUE(t.held.wait_entered(1));
        // Ten times the limits handed in meanwhile, then a start (or the final commit).
        bool received = true;
        for (size_t i = 2; i < static_cast<size_t>(HeldBatch::kFiles); ++i) received = receive(i) && received;
        EXPECT_TRUE(received);
        size_t open_while_held = 0;
        for (size_t i = 2; i < static_cast<size_t>(HeldBatch::kFiles); ++i) {
            open_while_held += owner_of(t.plan, t.plan.fetch[i])->files_open();
        }
        EXPECT_EQ(open_while_held, 0u) << "finished files kept their data files open while they waited";
        std::atomic<bool> returned{false};
        bool call_ok = false;
        std::thread caller([&] {
            call_ok = through_commit ? t.batch.commit() : t.batch.start();
            returned.store(true);
        });
        bool beside = true;
        if (through_commit) {
            // The commit's own sync begins while the first is still held.
            beside = t.held.wait_entered(2);
        } else {
            beside = support::eventually([&] { return returned.load(); }, std::chrono::seconds(5));
        }
        t.held.release();
        caller.join();
        EXPECT_TRUE(beside) << (through_commit ? "the commit's sync waited for the running one"
                                               : "the start waited for the held sync");
        EXPECT_TRUE(call_ok);
        ASSERT_TRUE(t.batch.commit());
        EXPECT_TRUE(t.batch.empty());
        for (const auto& [name, bytes] : t.files) EXPECT_EQ(read_file(pkg_native + "/" + name), bytes) << name;
    }
}

// Names that would leave the package folder, or pass through a link, fail their file and touch
// nothing.
TEST_F(DownFileTest, names_outside_the_package_are_refused) {
    fs::create_directories(tmp.path() + "/outside");
    fs::create_directory_symlink(tmp.path() + "/outside", pkg_native + "/link");
    for (const char* name : {"\\..\\evil.bin", "\\link\\evil.bin", "C:\\evil.bin", "\\a\\..\\..\\evil.bin"}) {
        PkgIdxHead index;
        pkt::pkgidx::PkgIdxFileInfo e;
        e.kind = pkt::pkgidx::kPkgIdxFile;
        e.path = name;
        e.set_size(100);
        index.entries.push_back(e);
        index.blocks.resize(1);
        Plan plan;
        plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan);
        EXPECT_FALSE(plan.ok) << name;
        EXPECT_TRUE(plan.fetch.empty()) << name;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path() + "/outside"));
    EXPECT_FALSE(fs::exists(fs::path(pkg_native).parent_path() / "evil.bin"));
    // An item whose blocks lie beyond the index's block list fails too.
    PkgIdxHead index = source({{"f.bin", random_bytes(3, 3 * B)}});
    index.blocks.resize(2);
    Plan plan;
    plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan);
    EXPECT_FALSE(plan.ok);
}

// After a finished download, the same index finds every file unchanged (time and size read back
// exactly), also in a new process's objects.
TEST_F(DownFileTest, finished_tree_is_unchanged_afterwards) {
    PkgIdxHead index = source({{"a.bin", random_bytes(61, 70000)}, {"sub/b.bin", random_bytes(62, 5)},
                               {"sub/deeper/c.bin", std::string()}});
    Plan plan;
    plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownNormal, plan);
    ASSERT_TRUE(plan.ok);
    ASSERT_TRUE(download(plan, index));
    EXPECT_EQ(std::system(("diff -r " + src + " " + pkg_native).c_str()), 0);
    Plan again;
    plan_download(*drives, pkg, index, index, down::kDownNormal, again);
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(again.fetch.empty());
    for (auto& f : again.files) EXPECT_TRUE(f->finished());
}

// FILETIME and POSIX times convert both ways without loss.
TEST(DiskFileTime, filetime_round_trip) {
    for (uint64_t ft : {uint64_t{116444736000000000}, uint64_t{133000000001234567}, uint64_t{1}, uint64_t{0}}) {
        int64_t s = 0;
        uint32_t ns = 0;
        down::timespec_from_filetime(ft, &s, &ns);
        EXPECT_EQ(down::filetime_from_timespec(s, ns), ft);
    }
}

// Predownload: blocks the live file holds are not fetched; the others go to data files that
// a data-file object writes at their offsets.
TEST_F(DownFileTest, predownload_plans_data_files) {
    const std::string old_bytes = random_bytes(71, 4 * B);
    const std::string new_bytes = (random_bytes(72, 4097) + old_bytes).substr(0, 4 * B);
    local("f.bin", old_bytes);
    const std::string fresh = random_bytes(73, B + 20000);
    PkgIdxHead old_index = index_of(old_bytes);
    PkgIdxHead index = source({{"f.bin", new_bytes}, {"g.bin", fresh}});
    Plan plan;
    plan_download(*drives, pkg, index, old_index, down::kDownPredown, plan);
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.fetch, (std::vector<uint32_t>{0, 4, 5}));
    EXPECT_EQ(plan.total, uint64_t{B} + B + 20000);
    ASSERT_EQ(plan.predown.data_files.size(), 1u);
    const auto& record = plan.predown.data_files[0];
    EXPECT_EQ(record.first_block, 0u);
    EXPECT_EQ(record.bytes_stored, B + B + 20000);
    ASSERT_EQ(record.blocks.size(), 3u);
    EXPECT_EQ(record.blocks[1].offset, B);
    EXPECT_EQ(record.blocks[2].offset, 2 * B);
    EXPECT_EQ(read_file(pkg_native + "/f.bin"), old_bytes);  // the live file is untouched
    char name[64];
    std::snprintf(name, sizeof name, "cypredownfile_%u_%u_0.data", index.package_id, index.version);
    EXPECT_EQ(record.name, name);

    down::PreDownFile data(drives.get());
    data.set_sleep([](uint32_t) {});
    data.set_predown_data_file(record, "D:\\pre", plan.bits);
    EXPECT_FALSE(data.finished());
    peers::LocalBlockSource from(src, index);
    for (uint32_t id : {4u, 5u, 0u}) {
        down::BlockPacket p{id, {}, false};
        from.read_block(id, p.data);
        int code = 0;
        std::vector<char> copy = p.data;
        ASSERT_TRUE(data.recv_block_data(std::move(p), code)) << id;
        if (id == 4) {
            std::vector<char> out;
            EXPECT_TRUE(data.load_block(4, out));  // served from memory
            EXPECT_EQ(out, copy);
        }
    }
    std::string stored;
    ASSERT_TRUE(drives->to_native(std::string("D:\\pre\\") + name, &stored));
    EXPECT_EQ(read_file(stored), new_bytes.substr(0, B) + fresh);
    std::vector<char> out;
    EXPECT_FALSE(data.load_block(0, out));  // blocks on disk are not served
}

// A data file takes blocks while it holds less than 128 MiB.
TEST_F(DownFileTest, predownload_data_files_roll_over_at_128_mib) {
    PkgIdxHead index;
    pkt::pkgidx::PkgIdxFileInfo e;
    e.kind = pkt::pkgidx::kPkgIdxFile;
    e.path = "\\big.bin";
    e.set_size(uint64_t{4160} * B);
    e.file_crc = 1;
    index.entries.push_back(e);
    index.blocks.resize(4160);
    Plan plan;
    plan_download(*drives, pkg, index, PkgIdxHead{}, down::kDownPredown, plan);
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.predown.data_files.size(), 2u);
    EXPECT_EQ(plan.predown.data_files[0].blocks.size(), 4096u);
    EXPECT_EQ(plan.predown.data_files[0].bytes_stored, 134217728u);
    EXPECT_EQ(plan.predown.data_files[1].first_block, 4096u);
    EXPECT_EQ(plan.predown.data_files[1].blocks.size(), 64u);
    EXPECT_EQ(plan.total, uint64_t{4160} * B);
}

}  // namespace
