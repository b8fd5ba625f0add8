#pragma once
// What the whole-server benches share: the program's working folder laid out as `scripts/run` lays
// it, and a look into the program's captured output. Needs ORV_DEFAULTS_DIR.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench_server {

// Whether the file holds `text` (the server's output, read whole).
inline bool output_has(const std::string& file, const char* text) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
}

// A folder `dir` with the program and the default configuration beside it.
inline bool prepare_default_folder(const std::string& dir, const std::string& program) {
    std::error_code ec;
    std::filesystem::create_directories(dir + "/data", ec);
    for (const auto& f : std::filesystem::directory_iterator(ORV_DEFAULTS_DIR, ec)) {
        std::filesystem::copy_file(f.path(), dir + "/" + f.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    std::filesystem::copy_file(program, dir + "/orvandel", std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace bench_server
