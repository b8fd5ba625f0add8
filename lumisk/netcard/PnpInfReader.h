#pragma once
// Reads a network-card driver INF: checks that it is a network-class INF, finds the model line
// of one PCI device for one target system, and collects what the driver store needs (device
// description, services with their binaries and load-order groups, the files to copy, the
// AddReg sections) and the registry text of each AddReg section.
//
// All texts are GBK. Paths in the results are relative to a store folder, Windows form:
// the device folder ("%08x%08x%08x\") and a file name. Every name the INF gives for a file
// (CopyFiles items, file-list lines, ServiceBinary, AddReg section names) must be a plain file
// name; others are skipped with a log line, so nothing outside the INF folder is read and
// nothing outside the device folder is written. One reader per import; one thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netcard/InfFile.h"

namespace netcard {

struct PnpServiceInfo {
    std::string name;
    std::string group;               // load-order group, may be empty
    std::vector<std::string> files;  // the binary first
};

struct PnpInstallInfo {
    std::vector<std::string> reg_files;  // device folder + AddReg section + ".reg"
    std::vector<PnpServiceInfo> services;
};

struct PnpModelLine {
    std::string hwid;             // the part after the line's first comma, trimmed
    std::string description;
    std::string install_section;  // the part before the first comma
};

struct PnpDeviceDriver {
    uint32_t ven_dev = 0;  // the numbers of the matched model line (0 where a fallback matched)
    uint32_t subsys = 0;
    uint32_t revision = 0;
    std::string description;
    const PnpInstallInfo* install = nullptr;  // owned by the reader
};

class PnpInfReader {
public:
    // Drops everything of the previous INF and reads the file at the native path; false when
    // it cannot be read.
    bool Open(const std::string& path);
    // The same from bytes; inf_folder is the native folder of the INF's own files (ends in '/').
    void OpenBytes(std::string_view bytes, const std::string& inf_folder);

    // True for a network-class INF ($Windows NT$ or $Chicago$ with the network ClassGUID);
    // fills the header line of the registry texts from DriverVer.
    bool CheckVersion();

    // The driver of the device for the OS code; nullptr when there is none. Tries the given
    // subsystem and revision, then (subsystem, 0), (0, revision), (0, 0).
    const PnpDeviceDriver* FindDriver(uint32_t ven_dev, uint32_t subsys, uint32_t revision, int os_code);

    // Registry text of every AddReg section met, in order of first appearance: section name
    // and the file's bytes (GBK, CR LF).
    std::vector<std::pair<std::string, std::string>> RenderRegFiles() const;
    std::string RenderRegFile(const std::string& section) const;

    const std::string& InfFolder() const { return inf_folder_; }
    // The file beside the INF that a listed name is copied from (a file list may rename it).
    std::string SourceOf(const std::string& listed_name) const;
    // The native path of a file beside the INF that the INF names (GBK): the one conversion of
    // names (platform/native_name.h), matched without ASCII case as Windows does; empty when no
    // regular file of that name is there or the name does not convert.
    std::string NativeFileOf(const std::string& name) const;
    const std::string& HeaderLine() const { return header_line_; }
    bool NvnetFlag() const { return nvnet_; }
    // Candidate model sections of the last search, in the order they are visited.
    std::vector<std::string> Candidates() const;

    // Parts of a hardware-id text; 0 when a part is missing.
    static uint32_t GetHwIdVendor(std::string_view hwid);
    static uint32_t GetHwIdDevice(std::string_view hwid);
    static uint32_t GetHwIdSubsys(std::string_view hwid);
    static uint32_t GetHwIdRevision(std::string_view hwid);
    // Decoration as compared: none or two dots unchanged, three or more cut after the second
    // dot's following character; nullopt (never matches) for exactly one dot.
    static std::optional<std::string> NormalizeDecoration(std::string_view decoration);

private:
    struct Form {
        std::vector<PnpServiceInfo> services;
        std::vector<std::string> files;
    };

    std::vector<std::string> LogicalLines(std::string_view section) const;
    static void SplitNameValue(const std::string& line, std::string* name, std::string* value);
    std::optional<std::string> ResolveString(std::string_view text, bool trim_quotes) const;
    void CollectModelSections(const std::vector<std::string>& wanted);
    bool HasNvnetBusId(std::string_view section) const;
    std::optional<PnpModelLine> FindModelLine(uint32_t ven_dev, uint32_t subsys, uint32_t revision);
    const PnpDeviceDriver* BuildDeviceDriver(const PnpModelLine& line, const std::string& device_folder);
    void ReadAddService(const std::string& form, const std::string& device_folder, Form* out) const;
    void ReadCopyFiles(const std::string& form, const std::string& device_folder, Form* out);
    void ReadFileList(std::string_view section, const std::string& device_folder, Form* out);
    void TakeFile(const std::string& dest, const std::string& source, const std::string& device_folder, Form* out);
    void ReadAddReg(const std::string& form, const std::string& device_folder, PnpInstallInfo* info);
    bool SourceAvailable(const std::string& source) const;

    InfFile inf_;
    std::string inf_folder_;
    std::string header_line_;
    int os_code_ = 0;
    bool nvnet_ = false;
    std::map<std::string, std::string> candidates_;  // section.decoration -> decoration
    std::map<std::string, std::unique_ptr<PnpInstallInfo>> install_cache_;
    std::vector<std::string> addreg_sections_;   // each once, ignoring case, in order met
    std::map<std::string, std::string> file_table_;  // destination -> source
    std::unique_ptr<PnpDeviceDriver> driver_;
};

}  // namespace netcard
