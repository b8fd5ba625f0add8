// The centre list's commands against the real server program on loopback: a download to the
// default place marks the package on the server, which stores it and pushes it back; removing
// the café's own package drops exactly its row from the server's database; a local package
// added on a folder below one of the server's drives keeps the console's index, stamped by the
// server, and arrives back with its Windows-form path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Dlg/DlgResourceModule/ResourceCommands.h"
#include "Dlg/DlgResourceModule/DLgLocalPkgMakeIdx.h"
#include "Dlg/DlgResourceModule/LocalPkgRules.h"
#include "common/ServerDrivePaths.h"
#include "Dlg/DlgResourceModule/ResourceRequests.h"
#include "Dlg/DlgResourceModule/ResourceRules.h"
#include "lumisk_core/console_link_fixture.h"
#include "lumisk_core/server_e2e_fixture.h"
#include "pkgidx/pkg_idx_file.h"
#include "platform/drive_map.h"
#include "resource_fixture.h"
#include "support/eventually.h"

namespace {

// A namespace-scope constant is initialised before the tests run, so the process has entered its
// own network before a server or console opens a socket.
const bool kOwnNetwork = lumisk_test::enter_own_network();

class ResourceServerE2E : public lumisk_test::ServerE2E {
protected:
    // Prepares the installation but leaves starting the server to the test, because some tests
    // must write the drive configuration first and others start it twice to seed the database.
    void SetUp() override {
        (void)kOwnNetwork;
        install();
    }
};

// Seeding takes two starts: the first creates the tables, then rows are inserted with the server
// stopped, and the second start serves them. Package 124 is a control row that no command touches.
TEST_F(ResourceServerE2E, DownloadMarksAndPushesBackAndLocalRemovalDropsTheRow) {
    start_server();  // creates the tables
    ASSERT_TRUE(server_.terminate());
    // 123 is a package the café added itself (resource type 1).
    ASSERT_EQ(sql("insert into pkg_info(pkg_id,pkg_name,pkg_specialtype,pkg_idc_version,pkg_local_version,pkg_size,"
                  "pkg_down_status,pkg_down_path,pkg_resource_type) values(20001,'alpha',0,3,0,1024,0,'',0),"
                  "(123,'own',0,1,1,10,1,'D:\\own',1),(124,'kept',0,1,1,10,1,'D:\\kept',1);"
                  "delete from bar_param_info where key in ('universal_disk_enable','universal_disk_path');"
                  "insert into bar_param_info(key,value) values('universal_disk_enable','1'),"
                  "('universal_disk_path','F:\\');"),
              "");
    start_server();
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");
    ASSERT_TRUE(console.notes.wait_ids({25604, 25605})) << dir_.read("server.out");
    // The default download below depends on this setting, so it has to have reached the console's
    // model before the command runs.
    ASSERT_EQ(console.model.get_bar_param_info().universal_disk_enable, 1u);
    // 25605 also follows the download attributes, which may come before the package list.
    pkt::bsbv::PkgInfoItem seeded;
    // The predicate fills seeded as a side effect. The wait's own result is dropped because the
    // next assertion on the id fails just the same when time runs out.
    support::eventually([&] { return console.model.get_pkg_info(20001, seeded); }, std::chrono::seconds(60));
    ASSERT_EQ(seeded.pkg_id, 20001u) << dir_.read("server.out");

    lumisk::resource::TcppktmgrResourceRequests requests(console.manager);
    lumisk_test::RecordingNotifier bus;
    lumisk::resource::ResourceCommands commands(console.model, console.progress, requests, bus, {});
    // The count is taken before the command, so the wait below needs a push that came after this
    // point and can't be satisfied by one from login.
    const size_t pushes = console.notes.count(25610);
    commands.download_default({20001});
    // The database is checked first and the push second: the row proves the server stored the
    // mark, the push that it told the console.
    ASSERT_TRUE(wait_sql("select pkg_down_status from pkg_info where pkg_id=20001", "1")) << dir_.read("server.out");
    ASSERT_TRUE(console.notes.wait_count(25610, pushes + 1)) << dir_.read("server.out");
    pkt::bsbv::PkgInfoItem alpha;
    ASSERT_TRUE(console.model.get_pkg_info(20001, alpha));
    EXPECT_EQ(alpha.pkg_down_status, 1u);

    commands.remove({123}, false);
    EXPECT_TRUE(wait_sql("select count(*) from pkg_info where pkg_id=123", "0")) << dir_.read("server.out");
    // Packages 20001 and 124 must both remain, which rules out a delete that reaches beyond id
    // 123.
    EXPECT_EQ(sql("select count(*) from pkg_info where pkg_id in (20001,124)"), "2");
}

TEST_F(ResourceServerE2E, LocalPackageAddedBelowAServerDriveKeepsTheConsoleIndex) {
    const std::string drive = dir_.file("drives_here/D");
    // The file is written before the server starts, and the test's own DriveMap reads the same one
    // below, so both sides map D to the same folder in the temporary directory.
    dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n[Drives]\nD=" + drive + "\n");
    const std::string folder = drive + "/Games/Abc";
    std::filesystem::create_directories(folder + "/bin");
    // The two files add up to 43690 + 5 = 43695 bytes. The total is deliberately no multiple of
    // 1024, so the rounding of the stored size can be seen.
    std::ofstream(folder + "/bin/run.exe", std::ios::binary) << std::string(43690, 'x');
    std::ofstream(folder + "/readme.txt", std::ios::binary) << "hello";
    start_server();
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");

    // What the editor does on OK, over the server's own drive map.
    platform::DriveMap drives(dir_.path(), dir_.file("orvandel.ini"));
    // Translates the native folder back to its Windows form, which ends in a backslash. That form
    // is what goes into the package record and later into the database.
    const std::string windows = lumisk::common::windows_folder_of(drives, folder);
    ASSERT_EQ(windows, "D:\\Games\\Abc\\");
    const lumisk::resource::LocalPkgIndexResult index = lumisk::resource::make_local_pkg_index(folder + "/", {});
    // The accepted size equals the two game files, so the index file made in the same folder is
    // not counted.
    ASSERT_EQ(index.accepted_size(), 43695u);
    pkt::bsbv::PkgInfoItem made;
    lumisk::resource::fill_local_pkg(made, {0, "Abc", windows, "bin\\run.exe", "", index.total, 1'700'000'000});
    // A copy of the head as the console wrote it must be loaded before the package is sent,
    // because the server later stamps the same file in place.
    pkt::pkgidx::PkgIdxHead console_head;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder + "/cyqndspkg.idx", console_head));

    lumisk::resource::TcppktmgrResourceRequests requests(console.manager);
    lumisk_test::RecordingNotifier bus;
    lumisk::resource::CommandUi ui;
    // Plays the editor without a dialog: it hands the finished record to the send callback, as OK
    // would, and returns it as the accepted result.
    ui.edit_local_pkg = [&](uint32_t, const auto& send) {
        send(made);
        return std::optional<pkt::bsbv::PkgInfoItem>(made);
    };
    lumisk::resource::ResourceCommands commands(console.model, console.progress, requests, bus, ui);
    const size_t pushes = console.notes.count(25610);
    commands.edit_local_pkg(0);

    ASSERT_TRUE(wait_sql("select count(*) from pkg_info where pkg_name='Abc'", "1")) << dir_.read("server.out");
    // The row is found by name because the id it is stored under isn't known to the test
    // beforehand.
    const std::string id = sql("select pkg_id from pkg_info where pkg_name='Abc'");
    // The stored size is in units of 1024 bytes, rounded down: 43695 / 1024 gives 42. Version 1 is
    // the value the index head must carry as well.
    EXPECT_EQ(sql("select pkg_down_path||'|'||pkg_run_exe||'|'||pkg_idc_version||'|'||pkg_size from pkg_info "
                  "where pkg_id=" + id),
              "D:\\Games\\Abc\\|bin\\run.exe|1|42");
    ASSERT_TRUE(console.notes.wait_count(25610, pushes + 1)) << dir_.read("server.out");
    pkt::bsbv::PkgInfoItem pushed;
    // Reads the record the console received, so the Windows path is checked after the whole round
    // trip and not just in the database.
    ASSERT_TRUE(console.model.get_pkg_info(static_cast<uint32_t>(std::stoul(id)), pushed));
    EXPECT_EQ(pushed.pkg_down_path, "D:\\Games\\Abc\\");

    // The server stamped id and version into the head and kept the console's entries and blocks.
    pkt::pkgidx::PkgIdxHead stamped;
    ASSERT_TRUE(pkt::pkgidx::load_pkg_idx(folder + "/cyqndspkg.idx", stamped));
    EXPECT_EQ(std::to_string(stamped.package_id), id);
    EXPECT_EQ(stamped.version, 1u);
    EXPECT_EQ(stamped.entries.size(), console_head.entries.size());
    EXPECT_EQ(stamped.blocks.size(), console_head.blocks.size());
    // The loop stops at the shorter list, so a difference in size is reported by the checks above
    // and cannot lead to reading past the end. Equal paths and checksums in the same order show
    // that the entries were not rebuilt differently.
    for (size_t i = 0; i < stamped.entries.size() && i < console_head.entries.size(); ++i) {
        EXPECT_EQ(stamped.entries[i].path, console_head.entries[i].path);
        EXPECT_EQ(stamped.entries[i].file_crc, console_head.entries[i].file_crc);
    }

    // "打开目录" on the new package reaches its native folder through the server's drive map.
    std::vector<std::string> opened;
    // Stands in for the file manager: a path that maps to no drive returns false and records
    // nothing, otherwise the native folder is kept for the check below.
    ui.open_folder = [&](const std::string& windows_path) {
        std::string native;
        if (!drives.to_native(windows_path, &native)) return false;
        opened.push_back(native);
        return true;
    };
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    // A second command object is built once the folder and confirm callbacks are set. The earlier
    // one was constructed before they existed.
    lumisk::resource::ResourceCommands page_commands(console.model, console.progress, requests, bus, ui);
    const uint32_t pkg_id = static_cast<uint32_t>(std::stoul(id));
    page_commands.open_folder({pkg_id});
    ASSERT_EQ(opened.size(), 1u);
    // Both paths are resolved before comparing, so symbolic links or a different spelling don't
    // matter. This needs the folder to exist, so it has to come before the removal.
    EXPECT_EQ(std::filesystem::canonical(opened[0]), std::filesystem::canonical(folder));

    // Removal with its files deletes exactly the package's folder below the drive.
    const std::string sibling = drive + "/Games/Other";
    std::filesystem::create_directories(sibling);
    std::ofstream(sibling + "/keep.txt") << "keep";
    std::ofstream(dir_.file("drives_here/outside.txt")) << "keep";
    page_commands.remove_on_local_page({pkg_id}, true);
    ASSERT_TRUE(wait_sql("select count(*) from pkg_info where pkg_id=" + id, "0")) << dir_.read("server.out");
    // The folder gets its own wait, since the row's disappearance alone doesn't show that the
    // files are gone. The check after it decides the outcome.
    support::eventually([&] { return !std::filesystem::exists(folder); }, std::chrono::seconds(60));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(sibling + "/keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(drive + "/Games"));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("drives_here/outside.txt")));
}

// Keeps the update-log events the console's dispatcher posts (any thread).
class UpdateEvents : public cy::msg::Notifier {
public:
    void notify(uint32_t id, uint32_t, int32_t, cy::msg::Payload payload) override {
        // The payload is tested for null as well as the id, because the pointer is dereferenced
        // below and other notices arrive here too.
        const auto* event = cy::msg::payload_as<pkt::bsbv::NotifyPkgUpdateLogInfo>(payload);
        if (id != 25670 || event == nullptr) return;
        // Notices may come from the dispatcher's thread while the test polls events(), so both
        // take the same lock.
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(*event);
    }
    // Returns a copy, so the caller can walk the events without holding the lock while new ones
    // are added.
    std::vector<pkt::bsbv::NotifyPkgUpdateLogInfo> events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::vector<pkt::bsbv::NotifyPkgUpdateLogInfo> events_;
};

// Deleting a package with its files on the local page keeps another package's folder inside it,
// and the console's update log says so, naming the deleted package (no longer listed) and the
// package kept.
TEST_F(ResourceServerE2E, LocalRemovalWithFilesTellsWhatItKeptForAnotherPackage) {
    const std::string drive = dir_.file("drives_here/D");
    dir_.write("orvandel.ini", "[Main]\nType=1\nConverType=0\n[Drives]\nD=" + drive + "\n");
    // The folder of package 124 lies inside that of package 123, so deleting the outer one
    // recursively would take the inner game with it.
    std::filesystem::create_directories(drive + "/own/kept");
    std::ofstream(drive + "/own/kept/k.exe") << "kept";
    std::ofstream(drive + "/own/o.exe") << "own";
    start_server();
    ASSERT_TRUE(server_.terminate());
    ASSERT_EQ(sql("insert into pkg_info(pkg_id,pkg_name,pkg_specialtype,pkg_idc_version,pkg_local_version,pkg_size,"
                  "pkg_down_status,pkg_down_path,pkg_resource_type) values"
                  "(123,'own',0,1,1,10,1,'D:\\own',1),(124,'kept',0,1,1,10,1,'D:\\own\\kept',1);"),
              "");
    start_server();
    UpdateEvents events;  // outlives the console, which posts to it
    lumisk_test::ConsoleCore console;
    // Set before the console starts, so that events from the very first connection on are passed
    // along.
    console.notes.forward = &events;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");
    pkt::bsbv::PkgInfoItem seeded;
    // Package 124 must be listed before the removal, as it is the one whose folder has to be kept
    // and named.
    ASSERT_TRUE(support::eventually([&] { return console.model.get_pkg_info(124, seeded); }, std::chrono::seconds(10),
                                    std::chrono::milliseconds(25)))
        << dir_.read("server.out");

    lumisk::resource::TcppktmgrResourceRequests requests(console.manager);
    lumisk_test::RecordingNotifier bus;
    lumisk::resource::CommandUi ui;
    ui.confirm = [](const std::string&, const std::string&) { return true; };
    lumisk::resource::ResourceCommands commands(console.model, console.progress, requests, bus, ui);
    commands.remove_on_local_page({123}, true);
    ASSERT_TRUE(wait_sql("select count(*) from pkg_info where pkg_id=123", "0")) << dir_.read("server.out");
    // The nested file stays while the file directly in the outer folder goes, so the removal was
    // partial and not skipped.
    EXPECT_TRUE(std::filesystem::exists(drive + "/own/kept/k.exe"));
    EXPECT_FALSE(std::filesystem::exists(drive + "/own/o.exe"));

    std::vector<std::string> lines;
    ASSERT_TRUE(support::eventually(
        [&] {
            // The lines are rebuilt from the full list of events on each poll, so clearing them
            // first keeps earlier polls from adding duplicates.
            lines.clear();
            for (const auto& event : events.events()) {
                pkt::bsbv::PkgInfoItem listed;
                std::string line;
                uint32_t abnormal = 9;
                // A package the model no longer lists gives an empty name, and the message then
                // falls back to the name the event carries. That is how the deleted package still
                // appears as "own".
                const std::string name = console.model.get_pkg_info(event.pkg_id, listed) ? listed.pkg_name : "";
                // Events that have no line for the log are skipped, so they don't end the wait.
                if (lumisk::resource::update_event_message(event, name, line, abnormal)) lines.push_back(line);
            }
            return !lines.empty();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(25)))
        << dir_.read("server.out");
    // The whole list is compared, so a second line about the same removal would fail the test too.
    EXPECT_EQ(lines, std::vector<std::string>{"[123:own]游戏路径D:\\own中游戏[124:kept]的目录已保留，其余已删除"});
}

// The local package page's commands on the real server: "更新游戏" on a current and a withdrawn
// package marks only the current one (its push shows the new state), removing two of the
// café's own packages drops exactly their rows, and a new game path is stored.
TEST_F(ResourceServerE2E, LocalPageUpdateRemovalsAndPathChange) {
    // Package 20001 has version 2 of 3 and can be updated. Package 20002 has local version -1,
    // which marks it as withdrawn. Packages 123 to 125 are the café's own, and 125 is left alone
    // as a control.
    start_server();
    ASSERT_TRUE(server_.terminate());
    ASSERT_EQ(sql("insert into pkg_info(pkg_id,pkg_name,pkg_specialtype,pkg_idc_version,pkg_local_version,pkg_size,"
                  "pkg_down_status,pkg_down_path,pkg_resource_type) values"
                  "(20001,'current',0,3,2,1024,0,'D:\\cur',0),(20002,'withdrawn',0,3,-1,1024,0,'D:\\old',0),"
                  "(123,'own1',0,1,1,10,1,'D:\\own1',1),(124,'own2',0,1,1,10,1,'D:\\own2',1),"
                  "(125,'own3',0,1,1,10,1,'D:\\own3',1);"
                  "delete from bar_param_info where key in ('universal_disk_enable','universal_disk_path');"
                  "insert into bar_param_info(key,value) values('universal_disk_enable','1'),"
                  "('universal_disk_path','F:\\');"),
              "");
    start_server();
    lumisk_test::ConsoleCore console;
    ASSERT_TRUE(console.start(console_port_));
    ASSERT_TRUE(console.notes.wait_state(cy::bv::DataMgr::kLoggedIn)) << dir_.read("server.out");
    pkt::bsbv::PkgInfoItem seeded;
    support::eventually([&] { return console.model.get_pkg_info(125, seeded); }, std::chrono::seconds(60));
    ASSERT_EQ(seeded.pkg_id, 125u) << dir_.read("server.out");
    pkt::bsbv::PkgInfoItem withdrawn;
    ASSERT_TRUE(console.model.get_pkg_info(20002, withdrawn));
    // The -1 in the database arrives in the model's unsigned field as kDeletedVersion, the value
    // the status rules and commands compare against.
    ASSERT_EQ(withdrawn.pkg_local_version, lumisk::resource::kDeletedVersion);

    pkt::bsbv::PkgInfoItem before;
    ASSERT_TRUE(console.model.get_pkg_info(20001, before));
    // An older version is on disk, yet down status 0 makes the cell read as not downloaded. After
    // the update it has to change to waiting.
    EXPECT_EQ(lumisk::resource::centre_status(before, false, std::nullopt).text, "未下载");

    lumisk::resource::TcppktmgrResourceRequests requests(console.manager);
    lumisk_test::RecordingNotifier bus;
    lumisk::resource::CommandUi ui;
    std::vector<std::string> boxes;
    ui.inform = [&](const std::string&, const std::string& text) { boxes.push_back(text); };
    // Checks that the command offers the stored path as the starting value, then sends the new one
    // and returns it as if the dialog had been accepted.
    ui.edit_game_path = [](const std::string& current, const auto& send) -> std::optional<std::string> {
        EXPECT_EQ(current, "D:\\cur");
        send("E:\\新的\\cur");
        return std::string("E:\\新的\\cur");
    };
    lumisk::resource::ResourceCommands commands(console.model, console.progress, requests, bus, ui);

    const size_t pushes = console.notes.count(25610);
    commands.update_packages({20001, 20002}, false);
    EXPECT_TRUE(boxes.empty());  // among several, the withdrawn one is only logged
    // Two packages were asked for, but exactly one notice goes out.
    EXPECT_EQ(bus.ids(), (std::vector<uint32_t>{25607}));
    ASSERT_TRUE(wait_sql("select pkg_down_status from pkg_info where pkg_id=20001", "1")) << dir_.read("server.out");
    // This is read after the row of 20001 has changed, so it isn't merely too early to see a
    // change to 20002.
    EXPECT_EQ(sql("select pkg_down_status||'|'||pkg_local_version from pkg_info where pkg_id=20002"), "0|-1");
    ASSERT_TRUE(console.notes.wait_count(25610, pushes + 1)) << dir_.read("server.out");
    pkt::bsbv::PkgInfoItem pushed;
    ASSERT_TRUE(console.model.get_pkg_info(20001, pushed));
    EXPECT_EQ(pushed.pkg_down_status, 1u);
    // The pushed record has status 1 and version 2 of 3, so without progress it waits. The local
    // page reaches the same text from a progress of 0.
    EXPECT_EQ(lumisk::resource::centre_status(pushed, false, std::nullopt).text, "等待更新");
    EXPECT_EQ(lumisk::resource::local_status(pushed, false, 0u).text, "等待更新");

    commands.remove_on_local_page({123, 124}, false);
    ASSERT_TRUE(wait_sql("select count(*) from pkg_info where pkg_id in (123,124)", "0")) << dir_.read("server.out");
    // The own package that was not selected and both centre packages must still be there, the
    // withdrawn one included.
    EXPECT_EQ(sql("select group_concat(pkg_id) from pkg_info where pkg_id in (125,20001,20002) order by pkg_id"),
              "20001,20002,125");
    pkt::bsbv::PkgInfoItem gone;
    // The removed package has to leave the console's list as well as the database.
    EXPECT_FALSE(console.model.get_pkg_info(123, gone));

    // The new path holds non-ASCII characters, so the comparison below also shows that they reach
    // the database unchanged.
    commands.set_pkg_path(20001);
    EXPECT_TRUE(wait_sql("select pkg_down_path from pkg_info where pkg_id=20001", "E:\\新的\\cur"))
        << dir_.read("server.out");
}

}  // namespace
