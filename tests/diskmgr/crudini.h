#pragma once
// The crudini program as an independent reader and writer of the ini files under test.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace diskmgr_test {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a command and returns its standard output, trailing newline removed; ok false when the
// command failed.
inline std::string run_command(const std::string& cmd, bool* ok = nullptr) {
    std::string out;
    FILE* f = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (f == nullptr) {
        if (ok) *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = ::pclose(f);
    if (ok) *ok = rc == 0;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline bool crudini_set(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
    bool ok = false;
    run_command("crudini --ini-options=nospace --set " + shell_quote(file) + " " + shell_quote(section) + " " +
                    shell_quote(key) + " " + shell_quote(value),
                &ok);
    return ok;
}

// The value, or "<missing>" when crudini finds no such key.
inline std::string crudini_get(const std::string& file, const std::string& section, const std::string& key) {
    bool ok = false;
    std::string v = run_command(
        "crudini --get " + shell_quote(file) + " " + shell_quote(section) + " " + shell_quote(key), &ok);
    return ok ? v : "<missing>";
}

// The keys of a section one a line, or "<missing>" when the section is absent.
inline std::string crudini_keys(const std::string& file, const std::string& section) {
    bool ok = false;
    std::string v = run_command("crudini --get " + shell_quote(file) + " " + shell_quote(section), &ok);
    return ok ? v : "<missing>";
}

}  // namespace diskmgr_test
