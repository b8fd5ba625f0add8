#pragma once
// Sends the program log to a temporary file for the life of the object, so a test can check
// that a failure was logged. The log writes the file from other threads while a test reads it:
// the reading goes through pread on the descriptor and never moves the stream's position
// (a rewind and read on the shared stream let the next line be written over an earlier one).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ustd/logger.h"

namespace lumisk_test {

class LogCapture {
public:
    LogCapture() : file_(std::tmpfile()) {
        auto& logger = ustd::log::Logger::instance();
        saved_outputs_ = logger.outputs();
        saved_mask_ = logger.mask();
        logger.set_console(file_);
        logger.set_outputs(ustd::log::kOutputConsole);
        logger.set_mask(0x7F);
    }
    ~LogCapture() {
        auto& logger = ustd::log::Logger::instance();
        logger.set_console(stdout);
        logger.set_outputs(saved_outputs_);
        logger.set_mask(saved_mask_);
        if (file_) std::fclose(file_);
    }
    std::string text() const {
        std::string out;
        if (!file_) return out;
        std::fflush(file_);
        char buf[4096];
        off_t at = 0;
        for (ssize_t n; (n = ::pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    FILE* file_;
    uint32_t saved_outputs_ = 0;
    uint32_t saved_mask_ = 0;
};

// How often `what` stands in a captured text.
inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace lumisk_test
