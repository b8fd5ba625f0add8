/*
 * Turns what a user typed or picked for a local package into a checked record. The text helpers
 * work on GBK bytes, check_local_pkg() reports the first field that is blank or too long, and
 * fill_local_pkg() then writes the fields with the same trimming, so the lengths checked are the
 * lengths stored.
 */
#include "Dlg/DlgResourceModule/LocalPkgRules.h"

#include "common/WireTextLimit.h"

namespace lumisk::resource {

namespace {

bool is_gbk_lead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

}  // namespace

// Works bytewise on GBK text, since the second byte of a two-byte character is 0x40 or higher and
// can't be one of these blanks.
std::string trim_blanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Keeps the length unchanged, which program_in_folder() relies on. The bytes 0x81 0x41 stay as
// they are, although 0x41 alone would be 'A'.
std::string gbk_lower(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (is_gbk_lead(c) && i + 1 < out.size()) {
            ++i;  // the trailing byte may look like an ASCII letter
            continue;
        }
        if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string folder_name_of(const std::string& windows_folder) {
    std::string folder = windows_folder;
    // "D:\" becomes "D:", which has no '\' left and so gives an empty name.
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    const size_t slash = folder.rfind('\\');
    if (slash == std::string::npos) return {};
    return folder.substr(slash + 1);
}

std::optional<std::string> program_in_folder(const std::string& folder, const std::string& picked) {
    if (folder.empty()) return picked;
    const std::string low_folder = gbk_lower(folder);
    const std::string low_picked = gbk_lower(picked);
    // Requiring picked to be longer than folder also makes rest non-empty, so rest.front() below
    // is valid.
    if (low_picked.size() <= low_folder.size() || low_picked.compare(0, low_folder.size(), low_folder) != 0) {
        return std::nullopt;
    }
    // A folder given without its last '\' must not match a sibling ("D:\Ab" against "D:\Abc\x.exe").
    std::string rest = picked.substr(folder.size());
    if (folder.back() != '\\') {
        if (rest.front() != '\\') return std::nullopt;
        rest.erase(0, 1);
    }
    // Reached when picked is the folder itself with a '\' added: "D:\Ab\" against "D:\Ab".
    if (rest.empty()) return std::nullopt;
    return rest;
}

LocalPkgCheck check_local_pkg(const std::string& name, const std::string& program, const std::string& folder,
                              const std::string& params) {
    if (trim_blanks(name).empty()) return {LocalPkgField::kName, "游戏名称不能为空!"};
    if (trim_blanks(program).empty()) return {LocalPkgField::kProgram, "游戏可执行文件不能为空!"};
    if (trim_blanks(folder).empty()) return {LocalPkgField::kFolder, "游戏路径不能为空!"};
    // Each text as fill_local_pkg puts it into the record.
    const std::string sent[] = {trim_blanks(name), trim_blanks(folder), trim_blanks(program)};
    // Must keep the order of the list given to first_too_long(), because which indexes both.
    // params is checked untrimmed, as it is stored.
    static const LocalPkgField kFields[] = {LocalPkgField::kName, LocalPkgField::kFolder, LocalPkgField::kProgram,
                                            LocalPkgField::kParams};
    size_t which = 0;
    std::string fault = common::first_too_long(
        {{"游戏名称", sent[0]}, {"保存路径", sent[1]}, {"执行文件路径", sent[2]}, {"运行参数", params}},
        common::kServerTextBytes, &which);
    if (!fault.empty()) return {kFields[which], std::move(fault)};
    return {};
}

void fill_local_pkg(pkt::bsbv::PkgInfoItem& pkg, const LocalPkgInput& input) {
    pkg.pkg_id = input.pkg_id;
    pkg.pkg_down_path = trim_blanks(input.folder);
    pkg.pkg_main_exe = trim_blanks(input.program);
    pkg.pkg_run_exe = pkg.pkg_main_exe;
    pkg.pkg_name = trim_blanks(input.name);
    pkg.pkg_run_param = input.params;
    pkg.change_time = input.now;
    // Whole KB, rounded down and capped: 5 TB would be 5368709120 KB and is stored as 0xFFFFFFFF.
    pkg.pkg_size = static_cast<uint32_t>(std::min<uint64_t>(input.total_bytes / 1024, 0xFFFFFFFFull));
    pkg.pkg_source = "本地上传";
    // Raised on each call, so fill a record once per accepted edit.
    pkg.pkg_idc_version += 1;
}

}  // namespace lumisk::resource
