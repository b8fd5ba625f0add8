#pragma once
// Helpers shared by the runtime-base tests: a temporary folder per test, file reading, and a
// recorder that lets a test wait for events of worker threads.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ustd_test {

using TempDir = support::TempDir;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

inline void touch(const std::string& path, const std::string& content = "") {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Collects values from worker threads; a test waits until enough have arrived. The real
// time-out is only a safety net against a hang, never a measured period.
template <class T>
class Recorder {
public:
    void add(T value) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
    }
    bool wait_for_count(size_t n) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return values_.size() >= n; });
    }
    std::vector<T> values() const {
        std::lock_guard<std::mutex> guard(lock_);
        return values_;
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return values_.size();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

// A gate a worker blocks on until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Milliseconds since 1970 of a UTC date and time (the driven clock breaks time down as UTC).
inline int64_t utc_ms(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int ms = 0) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(::timegm(&tm)) * 1000 + ms;
}

}  // namespace ustd_test
