#pragma once
// A Logger of the log tests' own: it writes only to its day file in a temporary folder, which the
// test reads back; its own subnet (for the peer budget) is 127.0.0.0/8.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "test_support.h"
#include "ustd/log.h"
#include "ustd/logger.h"

namespace ustd_test {

struct FileLogger {
    // `format`: the line's prefix bits; none keeps the Logger's own.
    explicit FileLogger(std::string file_name = "n", std::optional<uint32_t> format = 0u) : name(std::move(file_name)) {
        logger.set_directory(dir.path().c_str());
        logger.set_name(name.c_str());
        logger.set_outputs(ustd::log::kOutputFile);
        if (format) logger.set_format(*format);
        // Loopback is the server's own subnet whatever the machine's interfaces.
        logger.set_own_subnets({{127u << 24, 0xFF000000u}});
    }
    // The file of the day (yyyymmdd) as it is now, nothing flushed.
    std::string file(const char* day = "20260309") const { return read_file(dir.file(name + day + ".log")); }
    // The day's file once the buffered lines are written.
    std::string flushed(const char* day = "20260309") {
        logger.flush();
        return file(day);
    }

    std::string name;
    TempDir dir;  // outlives the logger, which may still write while it ends
    ustd::log::Logger logger;
};

}  // namespace ustd_test
