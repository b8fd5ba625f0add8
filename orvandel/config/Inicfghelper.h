#pragma once
// The server ini orvandel.ini, section Main, held in memory. Loaded at start-up; afterwards each
// setter changes memory and file together (the file is written after the lock is released, so
// two concurrent setters of one key may leave either value in the file). Any thread may call the
// getters and setters; init_ini_cfg_data runs on the main thread before any service starts.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace cybs::config {

class Inicfghelper {
public:
    static Inicfghelper& instance();

    // Loads orvandel.ini beside the executable; always true (a missing file is logged at Info and
    // every key takes its default).
    bool init_ini_cfg_data();
    // The same for a given file (tests).
    bool init_ini_cfg_data(const std::string& path);

    int32_t get_type();
    void set_type(int32_t type);
    int32_t get_enable_server();
    void set_enable_server(int32_t value);
    int32_t get_server_state();
    void set_server_state(int32_t value);
    std::string get_main_server_ip();
    void set_main_server_ip(const std::string& ip);
    std::string get_local_server_ip();
    int32_t get_bs_listen_port();
    int32_t get_ds_listen_port();
    std::string get_ssd();
    void set_ssd(const std::string& ssd);
    // Appends the drive letters of SSD ("E:D:" gives E, D); empty pieces are skipped. Always true.
    bool get_ssd_disk_list(std::vector<char>& letters);
    // Stores the letters as SSD, each as "%c:" in front of the text so far (D, E gives "E:D:").
    void set_ssd_disk_list(const std::vector<char>& letters);
    int32_t get_conver_type();
    void set_conver_type(int32_t value);
    // Read from the file at every call, not held in memory.
    int32_t get_more_os_wait_time();
    // Chooses between the ".com" and ".bin" boot file names; no key sets it, so it stays 0.
    uint32_t get_boot_file_kind();

    // [Peers] BindAddress: the local address that pins the server-to-server and block-server
    // listeners and the links made from them (servers side by side on one machine); "0.0.0.0"
    // when unset or empty. Read from the file at every call.
    std::string get_peers_bind_address();
    // [Disk] KeepFreeMB: the room a download leaves free on its drive, in bytes; old packages are
    // deleted to keep it. def when unset or not a number of 0 or more. Read from the file at every call.
    uint64_t get_disk_keep_free_bytes(uint64_t def);

    std::string path();

private:
    Inicfghelper() = default;
    void write_value(const char* key, int32_t value);
    void write_value(const char* key, const std::string& value);
    // The one rule of every field: read and changed under mutex_, the file written after the
    // lock is released.
    template <class T>
    T guarded(const T& field) {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    template <class T>
    void store(T& field, const char* key, const T& value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            field = value;
        }
        write_value(key, value);
    }

    std::mutex mutex_;
    std::string path_;             // guarded by mutex_ after loading
    int32_t type_ = 0;             // guarded by mutex_
    int32_t enable_server_ = 0;    // guarded by mutex_
    int32_t server_state_ = 0;     // guarded by mutex_
    uint32_t boot_file_kind_ = 0;  // guarded by mutex_
    std::string main_server_ip_;   // guarded by mutex_
    int32_t bs_listen_port_ = 0;   // guarded by mutex_
    std::string local_server_ip_;  // guarded by mutex_
    int32_t ds_listen_port_ = 0;   // guarded by mutex_
    std::string ssd_;              // guarded by mutex_
    int32_t conver_type_ = 0;      // guarded by mutex_
};

}  // namespace cybs::config
