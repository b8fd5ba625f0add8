#pragma once
// The second package paths: besides its download folder a package may have one more folder that
// the operator names from the console. The pairs live in memory and in "data\pkgpath.data"
// beside the program; the console service stores what the operator sends and the
// server-to-server client reports the whole list to the main server.
//
// File layout (all numbers u32 little-endian, no head, count or terminator): one outer record
// {key 1, length L, L bytes} per package in ascending id, whose bytes hold two inner records of
// the same shape: {1, the id as decimal text} and {2, the path}. An empty map is an empty file.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cybs::pkgsecondpath {

// One element of the list handed to the server-to-server link and the console service.
struct PkgSecondPathItem {
    uint32_t pkg_id = 0;
    std::string path;

    friend bool operator==(const PkgSecondPathItem&, const PkgSecondPathItem&) = default;
};

// --- record coding: pure, never throws on bad input, never logs; any thread ---

// Appends one record: key, byte count, bytes.
void serialize_entry(std::string& out, uint32_t key, std::string_view bytes);

// Reads records from the start of data into out (key -> bytes, records of one key kept in file
// order). Reading stops at the first record that the data no longer holds whole (fewer than 8
// bytes left for key and length, or fewer bytes than the length says): the records before it
// are kept. Returns whether every byte was used by complete records.
bool parse_entries(std::string_view data, std::multimap<uint32_t, std::string>& out);

// The file content of a map.
std::string encode_pkg_second_paths(const std::map<uint32_t, std::string>& paths);

// The map of a file content: every complete outer record of key 1 whose inner block carries a
// package id (key 1, decimal digits only, within 32 bits); the path is the inner key-2 record
// (empty when there is none). A later record of one id replaces an earlier one. Records without
// a usable id are skipped. Returns false when anything was cut or skipped (the map still holds
// every usable record).
bool decode_pkg_second_paths(std::string_view data, std::map<uint32_t, std::string>& out);

class PkgsecondpathInfo {
public:
    // The process-wide object, created on first call. Any thread.
    static PkgsecondpathInfo& instance();

    PkgsecondpathInfo() = default;
    PkgsecondpathInfo(const PkgsecondpathInfo&) = delete;
    PkgsecondpathInfo& operator=(const PkgsecondpathInfo&) = delete;

    // Native path of the file; the start-up sequence sets it before load. Any thread.
    void set_file_path(const std::string& path);
    std::string file_path() const;

    // Reads the file and replaces the map; false when the file is missing or unreadable (the map
    // stays as it was). A damaged tail is dropped; the records before it are kept. Any thread.
    bool load();

    // Puts each pair into the map (other packages keep their paths) and writes the file.
    // Any thread.
    void set_pkg_second_path(const std::map<uint32_t, std::string>& paths);

    // Writes the whole map over the file (through a temporary file and a rename). Writers are
    // serialised and each writes the map as it stands, so the file always ends with the newest
    // map. Returns whether the file was written. Any thread.
    bool write();

    // Appends one element per package in ascending id. Any thread.
    void get_pkg_second_path_list(std::vector<PkgSecondPathItem>& out) const;

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, std::string> paths_;  // guarded by mutex_
    std::string file_path_;                  // guarded by mutex_
    std::mutex write_mutex_;                 // one writer of the file at a time; taken before mutex_
};

}  // namespace cybs::pkgsecondpath
