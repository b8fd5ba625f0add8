/*
 * Turns a driver INF into store files plus index entries, and takes a device out again.
 * ImportPnpDriver opens the INF, picks the driver for the hardware id, lets FillIndexEntries and
 * AddTotalRegFile build the package, writes the files through PackageWriter and enters the package
 * in the store's tables. The package's two file lists steer the rest: they name what an import
 * writes and what a removal may delete. Both directions take a snapshot before they touch the
 * tables and end in save_indexes, which puts that snapshot back when a save fails.
 */
#include "netcard/PnpImport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/atomic_file.h"
#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "pnpidx/pnp_index_codec.h"
#include "ustd/log.h"

namespace netcard {
namespace {

// 256 * 1024 * 1024 = 268,435,456 bytes, the limit handed to read_file for one source file, which
// Copy holds in memory whole.
constexpr size_t kMaxDriverFileBytes = 256u << 20;
constexpr const char* kTotalRegName = "total_.reg.reg";

// Part of a store-relative path after its last backslash.
std::string file_part(const std::string& relative) {
    // The second byte of a GBK character can be 0x5C, the code of the backslash, so a plain byte
    // search could cut a name inside a character.
    const size_t cut = platform::gbk::find_last_of(relative, "\\");
    return cut == std::string::npos ? relative : relative.substr(cut + 1);
}

std::string folder_part(const std::string& relative) {
    const size_t cut = platform::gbk::find_last_of(relative, "\\");
    // "dev\a.reg" gives "dev". Without a backslash the result is empty, whereas file_part then
    // returns the whole text.
    return cut == std::string::npos ? std::string() : relative.substr(0, cut);
}

// Compares whole texts, ignoring case: "jumbo frame" matches "Jumbo Frame", "Jumbo Frame Size"
// does not.
bool is_one_of(std::string_view text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (platform::gbk::iequals(text, w)) return true;
    return false;
}

// Writes the files of one import; the first failure stops it with a reason.
class PackageWriter {
public:
    PackageWriter(PnpIndexStore& store, std::string* error) : store_(store), error_(error) {}

    // The path is confined to the store folder before anything is created, so a refused path
    // leaves no folder behind. The store's write step goes along, which lets a test fail these
    // writes like those of the indexes.
    bool Write(const std::string& relative, std::string_view bytes) {
        std::string native, reason;
        if (!store_.NativePath(relative, &native, &reason)) return Fail("驱动文件路径不在驱动库内：" + relative + "（" + reason + "）");
        if (!MakeFolder(native)) return false;
        platform::ReplaceOptions options;
        options.write_step = store_.WriteStep();
        if (!platform::replace_file(native, bytes, options, &reason)) return Fail("写入驱动文件失败：" + relative + "（" + reason + "）");
        return true;
    }

    // source: the native path of the file beside the INF, empty when there is none; name: how
    // the INF names it (GBK).
    bool Copy(const std::string& source, const std::string& name, const std::string& relative) {
        // An empty source counts as missing without a disk access; otherwise read_file sets the
        // flag, and the message below tells an absent file from an unreadable one.
        bool missing = source.empty();
        const std::optional<std::string> bytes =
            missing ? std::nullopt : platform::read_file(source, kMaxDriverFileBytes, &missing);
        if (!bytes) return Fail((missing ? "驱动文件不存在：" : "读取驱动文件失败：") + name);
        return Write(relative, *bytes);
    }

    // Returns false so that a caller can end with "return Fail(...)". The error pointer given to
    // the constructor must not be null.
    bool Fail(const std::string& why) {
        *error_ = why;
        USTD_LOG(ustd::log::kError, "pnp import failed:%s", why.c_str());
        return false;
    }

private:
    // Creates one level only: for "dev\a.sys" the store folder itself must already exist. EEXIST
    // is the normal case from the second file of a device folder on.
    bool MakeFolder(const std::string& native_file) {
        const size_t slash = native_file.rfind('/');
        const std::string folder = native_file.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return true;
        // Copied at once, because building the message below may change errno.
        const int error = errno;
        return Fail("无法创建目录：" + platform::log_name(folder) + "，错误码：" + std::to_string(error));
    }

    PnpIndexStore& store_;
    std::string* error_;
};

// Saves both indexes after a change of the tables; on failure restores the tables and the
// second index file from before. PnpSecond.xml goes first: until PnpFirst.xml names a new
// package, an extra package entry is harmless.
bool save_indexes(PnpIndexStore& store, PnpIndexStore::Snapshot before, std::string* error) {
    // The && keeps PnpFirst.xml untouched when PnpSecond.xml fails. LastError is copied into the
    // message before the rollback, whose own SaveSecond can overwrite it.
    if (store.SaveSecond() && store.SaveFirst()) return true;
    *error = "保存驱动索引失败：" + store.LastError();
    store.Restore(std::move(before));
    if (!store.SaveSecond()) USTD_LOG(ustd::log::kError, "pnp index rollback failed:%s", store.LastError().c_str());
    return false;
}

}  // namespace

// Stops at the first overlong text, leaving entry and package partly filled, so a caller must drop
// both on false. Neither id is set here: the package keeps kNewId until the store's Update numbers
// it. driver.install must not be null.
bool FillIndexEntries(const PnpDeviceDriver& driver, PnpFirstEntry* entry, PnpSecondEntry* package, std::string* error) {
    const auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    entry->ven_dev = driver.ven_dev;
    entry->subsys = driver.subsys;
    entry->revision = driver.revision;
    entry->name = driver.description;
    // Limits count bytes, not characters: a Chinese character takes two in GBK, so 127 bytes hold
    // 63 of them.
    if (entry->name.size() > pkt::pnpidx::kMaxNameBytes) return refuse("网卡名称超过127字节");
    for (const std::string& r : driver.install->reg_files) {
        if (r.size() > pkt::pnpidx::kMaxNameBytes) return refuse("注册表文件名超过127字节：" + r);
        package->reg_files.push_back(r);
    }
    // The files of all services add up in one list, while name and group are overwritten in each
    // round, so those of the last service remain.
    for (const PnpServiceInfo& s : driver.install->services) {
        if (s.name.size() > pkt::pnpidx::kMaxServerNameBytes) return refuse("服务名称超过14字节：" + s.name);
        if (s.group.size() > pkt::pnpidx::kMaxGroupNameBytes) return refuse("加载顺序组名称超过30字节：" + s.group);
        package->server_name = s.name;
        package->group_name = s.group;
        for (const std::string& f : s.files) {
            if (f.size() > pkt::pnpidx::kMaxNameBytes) return refuse("驱动文件名超过127字节：" + f);
            package->files.push_back(f);
        }
    }
    return true;
}

// A first file "dev\a.reg" puts "dev\total_.reg.reg" at index 0 and moves the others up by one;
// ImportPnpDriver relies on that position. Call it once per package, since a second call would
// insert the name again.
void AddTotalRegFile(PnpSecondEntry* package) {
    if (package->reg_files.empty()) return;
    package->reg_files.insert(package->reg_files.begin(), folder_part(package->reg_files.front()) + "\\" + kTotalRegName);
}

// Parameters are recognised by their description, but the result is keyed by registry value name,
// which is what DisklessParamLines writes. A parameter without a matching option is left out and
// so keeps the driver's own setting.
std::map<std::string, int> SelectDisklessParams(const PnpAdvParams& params) {
    std::map<std::string, int> chosen;
    for (const auto& [name, p] : params.Params()) {
        if (is_one_of(p.desc, {"巨型帧", "巨帧", "Jumbo Frame", "流控制", "流程控制", "流量控制", "Flow Control",
                               "大量传输减负", "大量传送减负", "Largesend", "LargesendOffload", "节能环保", "环保节能",
                               "GreenEthernet", "EEE", "Interrupt Moderation"})) {
            // For an enumeration the option's name is the number and its text the label: name "0"
            // with text "Disable" stores 0. If several labels match, the last one stays.
            for (const PnpAdvOption& o : p.options)
                if (is_one_of(o.text, {"关闭", "禁止", "禁用", "Disable", "关", "off"}))
                    chosen[name] = PnpAdvParams::ReadDecimal(o.name);
        } else if (platform::gbk::iequals(p.desc, "Max IRQ per Second")) {
            // Here the option name is a keyword and its text the number: "max" with text "20000"
            // stores 20000, and the first "max" ends the search.
            for (const PnpAdvOption& o : p.options) {
                if (!platform::gbk::iequals(o.name, "max")) continue;
                chosen[name] = PnpAdvParams::ReadDecimal(o.text);
                break;
            }
        }
    }
    return chosen;
}

// The value 0 for "EEE" becomes HKR,,EEE,0,"0" and CR LF. The empty second field makes it a direct
// value of the device key. The Diskless line is added only when at least one value was chosen.
std::string DisklessParamLines(const std::map<std::string, int>& values) {
    if (values.empty()) return {};
    std::string lines;
    for (const auto& [name, value] : values) lines += "HKR,," + name + ",0,\"" + std::to_string(value) + "\"\r\n";
    lines += "HKR,,Diskless,0,\"1\"\r\n";
    return lines;
}

// Each check returns before the first write, so a bad INF, hardware id or overlong name leaves the
// store folder as it was. After that, a failed write or copy returns before the tables are
// touched; files written up to then stay on disk.
bool ImportPnpDriver(PnpIndexStore& store, const std::string& hwid_text, const std::string& inf_path,
                     PnpImportResult* result, const PnpProgress& progress) {
    const auto report = [&](int percent) {
        if (progress) progress(percent);
    };
    *result = PnpImportResult{};
    PnpInfReader reader;
    if (!reader.Open(inf_path) || !reader.CheckVersion()) {
        result->error = "不是网卡驱动INF文件：" + platform::log_name(inf_path);
        return false;
    }
    // Stays 1 when a later step fails, so a caller can tell a wrong INF from a failed import.
    result->valid = 1;
    report(10);
    pkt::pnpidx::HwIds ids;
    if (!pkt::pnpidx::ParseHwIdText(hwid_text, &ids)) {
        result->error = "网卡硬件ID无效：" + hwid_text;
        return false;
    }
    report(20);
    const PnpDeviceDriver* driver = reader.FindDriver(ids.ven_dev, ids.subsys, ids.revision, store.OsCode());
    if (!driver) {
        result->error = "该INF文件中没有适用于此网卡（" + hwid_text + "）和此系统的驱动";
        return false;
    }
    report(50);
    PnpFirstEntry entry;
    PnpSecondEntry package;
    if (!FillIndexEntries(*driver, &entry, &package, &result->error)) return false;
    result->card_name = entry.name;
    report(80);
    // Must come after FillIndexEntries, which fills the list, and before the writing below, which
    // takes index 0 as the total file.
    AddTotalRegFile(&package);

    PackageWriter writer(store, &result->error);
    // The section files, then the total file made of them, as the server reads them.
    std::map<std::string, std::string> sections;  // device-folder-relative file name -> bytes
    // Keys are lower-cased because the package may spell a file in another case than its section:
    // "dev\Foo.reg" is looked up below as "foo.reg".
    for (const auto& [section, bytes] : reader.RenderRegFiles()) sections[platform::gbk::to_lower_ascii(section + ".reg")] = bytes;
    if (!package.reg_files.empty()) {
        const std::string device_folder = folder_part(package.reg_files.front());
        for (const auto& [section, bytes] : reader.RenderRegFiles())
            if (!writer.Write(device_folder + "\\" + section + ".reg", bytes)) return false;
        std::string total;
        // Starts at 1 because index 0 is the total file being built. Sections are joined in
        // package order, not in the map's alphabetical order; a name without a rendered section
        // adds nothing.
        for (size_t i = 1; i < package.reg_files.size(); ++i) {
            const auto it = sections.find(platform::gbk::to_lower_ascii(file_part(package.reg_files[i])));
            if (it != sections.end()) total += it->second;
        }
        // The parameters are parsed from the joined sections before the diskless lines are
        // appended, so the choice rests on the driver's own lines. ApplyDirectValues also drops
        // edit-type parameters, which therefore never reach SelectDisklessParams.
        PnpAdvParams params;
        params.ReadRegText(total, kTotalRegName);
        params.ApplyDirectValues();
        total += DisklessParamLines(SelectDisklessParams(params));
        if (!writer.Write(package.reg_files.front(), total)) return false;
    }
    for (const std::string& f : package.files) {
        // The package holds the store path, the INF may name the file differently: SourceOf maps
        // the bare target name to the source name, and NativeFileOf finds that file on disk.
        const std::string source = reader.SourceOf(file_part(f));
        if (!writer.Copy(reader.NativeFileOf(source), source, f)) return false;
    }
    if (!package.files.empty() || !package.reg_files.empty()) {
        // The INF goes into the folder of the first registry file, or of the first driver file
        // when there is none; a package with neither gets no copy.
        const std::string any = package.reg_files.empty() ? package.files.front() : package.reg_files.front();
        if (!writer.Copy(inf_path, platform::log_name(inf_path), folder_part(any) + "\\ThisPNP.inf")) return false;
    }

    // Must precede Update, or the rollback would restore the changed tables.
    PnpIndexStore::Snapshot before = store.TakeSnapshot();
    store.Update(hwid_text, entry, &package);
    if (!save_indexes(store, std::move(before), &result->error)) return false;
    report(100);
    return true;
}

bool RemovePnpDriver(PnpIndexStore& store, const std::string& hwid_text, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    PnpIndexStore::Snapshot before = store.TakeSnapshot();
    PnpSecondEntry package;
    bool dropped = false;
    const bool found = store.Remove(hwid_text, &package, &dropped);
    // Remove also returns false when the device was there but its package was not. The table size
    // tells the cases apart: 5 entries before and 5 after means no such device, 4 after means the
    // entry was erased and has to be saved.
    if (!found && store.FirstTable().size() == before.first.size()) {
        why = "no such device: " + hwid_text;
        return false;
    }
    if (!save_indexes(store, std::move(before), &why)) return false;
    // A device whose package was already missing is removed all the same: its entry is gone
    // from the saved index, and no file is deleted.
    if (!found || !dropped) return true;
    std::set<std::string> done;
    const auto remove = [&](const std::string& relative) {
        // The dropped package has already left the table, so FileInUse sees the remaining ones
        // alone. The set skips a path listed twice in the package, whatever its case.
        if (store.FileInUse(relative) || !done.insert(platform::gbk::to_lower_ascii(relative)).second) return;
        std::string native, reason;
        if (!store.NativePath(relative, &native, &reason)) {
            USTD_LOG(ustd::log::kError, "pnp remove: path leaves the store, not deleted:%s", relative.c_str());
            return;
        }
        // A file already gone counts as deleted. Other failures are just logged and the removal
        // still returns true, as the saved indexes no longer name the file.
        if (::unlink(native.c_str()) != 0 && errno != ENOENT)
            USTD_LOG(ustd::log::kError, "pnp remove: cannot delete %s:%s", platform::log_name(native).c_str(),
                     std::strerror(errno));
    };
    for (const std::string& f : package.reg_files) remove(f);
    for (const std::string& f : package.files) remove(f);
    return true;
}

}  // namespace netcard
