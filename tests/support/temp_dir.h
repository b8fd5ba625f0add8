#pragma once
// A fresh folder per test under the temporary folder (TMPDIR), removed with everything in it when
// the test ends, so tests running in parallel never share files.
#include <string>

namespace support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder; empty when it could not be made.
    const std::string& path() const { return path_; }
    // A name inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `text` as the whole content of the file `name` inside the folder.
    void write(const std::string& name, const std::string& text) const;
    // The whole content of the file `name` inside the folder; empty when it cannot be read.
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace support
