// Helpers of the download-file tests, the resume harness and the benchmark: temp folders, files
// of known bytes, an index built from a folder, and a small stand-in of the download task that
// plans a package with the file objects and feeds them blocks from a local block source.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "down/CPkgBlockBitSet.h"
#include "down/DownOption.h"
#include "down/DownFile.h"
#include "down/PreDownFile.h"
#include "peers/local_block_source.h"
#include "pkgidx/pkg_idx_block_rule.h"
#include "pkgidx/pkg_idx_builder.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "support/eventually.h"

namespace down_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "down_test.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string random_bytes(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Index of a folder: folders and files in name order, stored as "\sub\name".
inline pkt::pkgidx::PkgIdxHead build_index(const std::string& root) {
    pkt::pkgidx::PkgIdxHead head;
    std::vector<fs::path> paths;
    for (auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        std::string rel = fs::relative(p, root).string();
        std::replace(rel.begin(), rel.end(), '/', '\\');
        rel = "\\" + rel;
        if (fs::is_directory(p)) {
            pkt::pkgidx::append_folder_entry(head, rel);
        } else {
            pkt::pkgidx::append_file_entry(head, p.string(), rel);
        }
    }
    return head;
}

// One file of a package that write_package makes: its path below the package's folder ('/'
// between names), its size and the seed of its bytes.
struct PackageFile {
    std::string path;
    size_t size = 0;
    uint32_t seed = 0;
};

// Files f<i>.bin of the given sizes, file i of bytes from seed first_seed + i, in the sub-folder
// that folder(i) names (without it, in the package's own folder).
inline std::vector<PackageFile> numbered_files(const std::vector<size_t>& sizes, uint32_t first_seed,
                                               const std::function<std::string(size_t)>& folder = nullptr) {
    std::vector<PackageFile> files;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string sub = folder ? folder(i) + "/" : std::string();
        files.push_back({sub + "f" + std::to_string(i) + ".bin", sizes[i], first_seed + static_cast<uint32_t>(i)});
    }
    return files;
}

// A package as a server holds it: the files in `folder`, then their index with the package's id
// and version saved as the folder's cyqndspkg.idx. False when the index could not be saved.
inline bool write_package(const std::string& folder, uint32_t pkg_id, uint32_t version,
                          const std::vector<PackageFile>& files, pkt::pkgidx::PkgIdxHead& index) {
    for (const PackageFile& f : files) write_file(folder + "/" + f.path, random_bytes(f.seed, f.size));
    index = build_index(folder);
    index.package_id = pkg_id;
    index.version = version;
    return pkt::pkgidx::save_pkg_idx(folder + "/cyqndspkg.idx", index);
}

// The task's side of one download, reduced to what the file objects need.
struct Plan {
    std::vector<std::unique_ptr<down::BaseDownFile>> files;
    std::vector<uint32_t> fetch;
    uint64_t total = 0;
    CPkgBlockBitSet bits;
    pkt::pkgidx::PkgPreIdxHead predown;
    bool ok = true;
};

// The data cache's package table, as SQL for the sqlite3 program.
inline std::string pkg_info_table_sql() {
    return "create table pkg_info(pkg_id bigint, pkg_name varchar(255), pkg_resource_type bigint, "
           "pkg_type bigint, pkg_specialtype bigint, pkg_run_exe varchar(255), pkg_main_exe "
           "varchar(255), pkg_run_param varchar(255), pkg_idc_version bigint, pkg_local_version "
           "bigint, pkg_issuever bigint, pkg_issue_time bigint, pkg_option_time bigint, pkg_size "
           "bigint, pkg_localdp bigint, pkg_globaldp bigint, pkg_assoc_id bigint, pkg_source "
           "varchar(255), pkg_alias varchar(255), pkg_vdisk varchar(255), pkg_idc_time bigint, "
           "pkg_local_time bigint, pkg_idc_delete_status bigint, pkg_down_status bigint, "
           "pkg_down_path varchar(255), pkg_issue_local_ver bigint default 0);";
}

// The data cache's package table with one package, 10001 'p1' at version 3 in D:\games\p1, as
// SQL for the sqlite3 program (a server then starts with that record).
inline std::string one_package_sql() {
    return pkg_info_table_sql() +
           "insert into pkg_info values (10001, 'p1', 0, 1, 1, '', '', '', 3, 3, 0, 0, 0, 0, 0, 5, "
           "0, '', '', '', 0, 0, 0, 1, 'D:\\games\\p1', 0);";
}

inline const pkt::pkgidx::PkgIdxFileInfo* find_entry(const pkt::pkgidx::PkgIdxHead& head, const std::string& path) {
    for (const auto& e : head.entries) {
        if (e.path == path) return &e;
    }
    return nullptr;
}

// Plans every item of the new index with one file object each.
inline void plan_download(platform::DriveMap& drives, const std::string& package_dir,
                          const pkt::pkgidx::PkgIdxHead& new_index, const pkt::pkgidx::PkgIdxHead& old_index,
                          uint32_t down_type, Plan& plan,
                          const std::function<void(down::BaseDownFile&)>& setup = {}) {
    plan.bits.Init(static_cast<uint32_t>(new_index.blocks.size()));
    plan.predown.package_id = new_index.package_id;
    plan.predown.version = new_index.version;
    for (const auto& entry : new_index.entries) {
        std::unique_ptr<down::BaseDownFile> file;
        if (down_type == down::kDownPredown) {
            file = std::make_unique<down::PreDownFile>(&drives);
        } else {
            file = std::make_unique<down::DownFile>(&drives);
        }
        file->set_sleep([](uint32_t) {});
        file->set_scan_pause_ms(0);
        if (setup) setup(*file);
        file->init_file_info(entry, find_entry(old_index, entry.path), package_dir, "");
        if (!file->calc_down(plan.predown, new_index.blocks, old_index.blocks, plan.fetch, plan.total, plan.bits,
                             down_type)) {
            plan.ok = false;
        }
        file->close_files();
        plan.files.push_back(std::move(file));
    }
}

inline down::BaseDownFile* owner_of(Plan& plan, uint32_t block) {
    for (auto& f : plan.files) {
        const auto& item = f->new_item();
        if (item.kind == pkt::pkgidx::kPkgIdxFile && block >= item.first_block &&
            block - item.first_block < f->block_count()) {
            return f.get();
        }
    }
    return nullptr;
}

// Feeds every planned block from the source; returns the first failing code (0 when all went in).
// after_block runs after each block that went in (a batch's commit when due, say).
inline int fetch_all(Plan& plan, const peers::LocalBlockSource& source,
                     const std::function<void()>& after_block = {}) {
    for (uint32_t id : plan.fetch) {
        down::BaseDownFile* file = owner_of(plan, id);
        if (file == nullptr) return -1;
        down::BlockPacket packet;
        packet.block_id = id;
        if (!source.read_block(id, packet.data)) return -2;
        int code = 0;
        if (!file->recv_block_data(std::move(packet), code)) return code;
        plan.bits.SetBlock(id);
        if (after_block) after_block();
    }
    return 0;
}

// The task's end: every file flushed and switched in; false when one fails.
inline bool finish_all(Plan& plan) {
    bool ok = true;
    for (auto& f : plan.files) {
        int code = 0;
        if (!f->flush_blocks(code, true)) ok = false;
        if (!f->finished() && !f->down_finish()) ok = false;
    }
    return ok;
}

// What a crash left in a package folder `got`, against the source folder `source`: for every
// block map N.C.nm#, each block it marks written ("1") must hold the source's bytes in N.C.nm!.
// Returns one line per block that does not; `marked` gets the number of marked blocks.
inline std::vector<std::string> wrong_marked_blocks(const std::string& source, const std::string& got,
                                                    size_t* marked = nullptr) {
    std::vector<std::string> wrong;
    size_t count = 0;
    // A running download renames and removes its files meanwhile: an entry gone since the walk
    // listed it is passed over, never an exception.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(got, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string relative = entry.path().lexically_relative(got).string();
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec) || relative.size() <= 4 ||
            relative.compare(relative.size() - 4, 4, ".nm#") != 0) {
            continue;
        }
        const std::string stem = relative.substr(0, relative.size() - 4);
        const std::string name = stem.substr(0, stem.rfind('.'));
        const std::string map = read_file(entry.path().string());
        const std::string data = read_file(got + "/" + stem + ".nm!");
        const std::string want = read_file(source + "/" + name);
        const uint32_t blocks = pkt::pkgidx::calc_block_count(want.size());
        for (uint32_t i = 0; i < map.size(); ++i) {
            if (map[i] != down::kMapWritten) continue;
            ++count;
            const uint64_t offset = pkt::pkgidx::calc_block_offset(i);
            const uint32_t length = i < blocks ? pkt::pkgidx::calc_block_length(want.size(), i) : 0;
            if (i >= blocks || data.size() < offset + length ||
                data.compare(offset, length, want, offset, length) != 0) {
                wrong.push_back(name + " block " + std::to_string(i) + " is marked written without its bytes");
            }
        }
    }
    if (marked != nullptr) *marked = count;
    return wrong;
}

// Files under root whose names end like resume files.
inline std::vector<std::string> leftovers(const std::string& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        for (const char* tail : {".nm!", ".nm#", ".nm.tmp"}) {
            const std::string t(tail);
            if (name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0) {
                out.push_back(e.path().string());
            }
        }
    }
    return out;
}

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[static_cast<uint8_t>(bytes[i]) >> 4];
        out += digits[static_cast<uint8_t>(bytes[i]) & 15];
    }
    return out;
}

// Waits until done() holds (what the posts, timers and peers asked has been done); a caller that
// moves the clock between waits names a short `within`.
using support::eventually;

// Callbacks in the order they came, and a wait for the end.
struct Journal {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> calls;  // guarded by mutex
    std::string failure;             // guarded by mutex

    void add(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(call);
        cv.notify_all();
    }
    bool wait_end() {
        std::unique_lock<std::mutex> guard(mutex);
        return cv.wait_for(guard, std::chrono::seconds(60), [&] {
            return !calls.empty() && (calls.back() == "finish" || calls.back() == "failed");
        });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
};

inline down::DownOption option_for(Journal& journal, bool from_main_server, bool begin_ok = true,
                                   uint32_t pkg_id = 50123, uint32_t version = 7) {
    down::DownOption o;
    o.from_main_server = from_main_server;
    o.pkg_id = pkg_id;
    o.version = version;
    o.pkg_path = "D:\\games\\pkg\\";
    o.bar_id = 5;
    o.on_down_bengin_prepare_option_function = [&journal, begin_ok](uint32_t*, uint32_t*, std::string*,
                                                                    std::string*, uint32_t*) {
        journal.add("begin");
        return begin_ok;
    };
    o.on_down_middle_option_function = [&journal](uint32_t*, uint32_t*, uint64_t* bytes,
                                                  std::vector<std::string>*, uint32_t*) {
        journal.add(*bytes > 0 ? "middle" : "middle0");
        return true;
    };
    o.on_down_finish_option_function = [&journal](uint32_t*, uint32_t*, uint32_t*) { journal.add("finish"); };
    o.on_down_failed_option_function = [&journal](uint32_t, uint32_t, std::string message, uint32_t) {
        {
            std::lock_guard<std::mutex> guard(journal.mutex);
            journal.failure = message;
        }
        journal.add("failed");
    };
    return o;
}

}  // namespace down_test
