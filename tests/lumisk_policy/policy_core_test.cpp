// The client-policy rules without a display: safety-centre entries, their GBK-aware upper
// casing and the save; boot-task ids, rows and editor checks; the peer-to-peer test on a
// driven timer source.
#include <gtest/gtest.h>

#include "datamgr/DataMgr.h"
#include "msg/Observer.h"
#include "platform/ini_document.h"
#include "policy/BootTasks.h"
#include "policy/DownloadSettings.h"
#include "policy/P2pTest.h"
#include "policy/SafetyRules.h"
#include "policy/SystemSettings.h"
#include "policy_fakes.h"

namespace {

using namespace lumisk::policy;
using lumisk_test::DrivenTimers;
using lumisk_test::RecordedPolicyRequests;

// The server keeps the entries as keys of its ini file: what the editor takes is what the ini
// layer stores, and a refusal names the entry and why.
TEST(SafetyRules, entries_the_server_cannot_store_are_refused_by_name) {
    // The entries are std::string because the one with an embedded NUL needs its length of 3; as a
    // C string it would end after "a" and pass. "[", ";" and "#" are refused at the start only,
    // hence "x[y;" and "x#" pass. "a\x81" ends in a GBK lead byte without its trail byte.
    const struct { std::string entry; bool ok; } cases[] = {
        {"qq.exe", true}, {"E:\\qq\\qq.exe", true}, {"a=b", false}, {"[x", false}, {";x", false},
        {"x[y;", true}, {"a\rb", false}, {"a\nb", false}, {std::string("a\0b", 3), false},
        {"魔兽世界[怀旧服]", true}, {"D:\\GAME\\WOW.EXE ", false}, {" qq.exe", false}, {"qq.exe\t", false},
        {"#x", false}, {"x#", true}, {"a\x81", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Each entry is judged twice, by the editor's rule and by the ini layer, where nullptr
        // means the key name is acceptable. If one of the two changes alone, this test fails.
        EXPECT_EQ(SafetyEntryRefusal(2, c.entry).empty(), c.ok);
        EXPECT_EQ(platform::IniDocument::check_key_name(c.entry) == nullptr, c.ok);
    }
    // An empty entry gets a request to fill it in, worded for its list: list 8 asks for a web
    // address, list 2 for a process name or MD5.
    EXPECT_EQ(SafetyEntryRefusal(8, ""), "请输入完整网址。");
    // The refusal quotes the entry as typed, trailing space included, so that the operator can see
    // what is wrong with it.
    EXPECT_EQ(SafetyEntryRefusal(1, "D:\\GAME\\WOW.EXE "),
              "“D:\\GAME\\WOW.EXE ”无法保存：开头或结尾不能有空格或制表符，请修改后重新输入。");
    EXPECT_EQ(SafetyEntryRefusal(2, "#x"), "“#x”无法保存：不能以“[”、“;”或“#”开头，请修改后重新输入。");
}

TEST(SafetyRules, upper_casing_keeps_gbk_trail_bytes) {
    // "ｑ" is not ASCII; the GBK character 0x8161 has the trail byte 'a'; qq.exe becomes QQ.EXE.
    const std::string gbk_with_letter_trail = "\x81\x61x.exe";
    // List 8 is given before list 1, yet the request must hold the entries by ascending list
    // number: two of list 1 in their given order, then the one of list 8.
    const auto body = BuildSafetyRequest({{8, {"www.qq.com"}}, {1, {"qq.exe", gbk_with_letter_trail}}}, 9);
    ASSERT_EQ(body.items.size(), 3u);
    EXPECT_EQ(body.items[0].entry, "QQ.EXE");
    EXPECT_EQ(body.items[0].list, 1u);
    // Casing byte by byte would turn the trail byte 0x61 into 0x41 and so make another GBK
    // character. The "x" after it is a letter of its own and does become "X".
    EXPECT_EQ(body.items[1].entry, "\x81\x61X.EXE");
    EXPECT_EQ(body.items[2].list, 8u);
    EXPECT_EQ(body.options, 9u);
    EXPECT_TRUE(BuildSafetyRequest({}, 0).items.empty());
}

TEST(SafetyRules, editor_and_save) {
    cy::bv::DataMgr model;
    pkt::bsbv::QueryProcessSafeItemInfoAck stored;
    stored.items = {{"b.exe", 2}};
    stored.options = 2;
    model.set_process_safe_info(stored);
    RecordedPolicyRequests requests;
    SafetyCentre centre(model, requests);
    // An editor closed without a change hands back the same list, and options 2 equal the stored
    // ones, so Save returns false.
    SafetyListEditor untouched(2, centre.List(2));
    centre.Edited(2, untouched);
    EXPECT_FALSE(centre.Save(2));  // nothing changed: nothing sent
    SafetyListEditor editor(2, centre.List(2));
    // Add returns the text to show, or an empty string once the entry is in the list.
    EXPECT_EQ(editor.Add(""), "请输入进程名或者MD5码。");
    EXPECT_FALSE(editor.Add("x=1").empty());
    EXPECT_EQ(editor.Add("a.exe"), "");
    // "a.exe" was added last but stands first: the editor inserts in sorted order.
    EXPECT_EQ(editor.entries(), (std::vector<std::string>{"a.exe", "b.exe"}));
    EXPECT_EQ(editor.Delete({}), "请选择需要删除的行。");
    // The editor works on its own copy; the centre learns of the new entry only here, and the save
    // below depends on it.
    centre.Edited(2, editor);
    // 2 | 8 is 10, so both the options and list 2 differ from the stored state. One request
    // carries them, and the model holds 10 afterwards.
    EXPECT_TRUE(centre.Save(2 | 8));
    ASSERT_EQ(requests.safety.size(), 1u);
    // Upper casing touches the request only; the model's copy is compared further down.
    EXPECT_EQ(requests.safety[0].items[0].entry, "A.EXE");
    EXPECT_EQ(model.get_process_safe_options(), 10u);
    std::map<uint32_t, std::vector<std::string>> kept;
    model.get_process_safe_items(kept);
    EXPECT_EQ(kept[2].front(), "a.exe");  // the model keeps the texts as typed
}

// The list keeps its entries as the sorted list box shows them, letters compared without their
// case, and the save sends them in that order.
TEST(SafetyRules, entries_are_sent_in_the_lists_order) {
    cy::bv::DataMgr model;
    pkt::bsbv::QueryProcessSafeItemInfoAck stored;
    stored.items = {{"b.exe", 2}};
    model.set_process_safe_info(stored);
    RecordedPolicyRequests requests;
    SafetyCentre centre(model, requests);
    SafetyListEditor editor(2, centre.List(2));
    ASSERT_EQ(editor.Add("C.exe"), "");
    ASSERT_EQ(editor.Add("a.exe"), "");
    // In plain byte order "C.exe" would come first, as "C" is 0x43 and "a" is 0x61. Comparing
    // without case puts it last.
    EXPECT_EQ(editor.entries(), (std::vector<std::string>{"a.exe", "b.exe", "C.exe"}));
    centre.Edited(2, editor);
    ASSERT_TRUE(centre.Save(0));
    ASSERT_EQ(requests.safety.size(), 1u);
    std::vector<std::string> sent;
    // The sent texts are compared in order, so a request built in byte order (C, A, B) would fail
    // here even though it holds the same entries.
    for (const auto& item : requests.safety[0].items) sent.push_back(item.entry);
    EXPECT_EQ(sent, (std::vector<std::string>{"A.EXE", "B.EXE", "C.EXE"}));
}

TEST(BootTasks, file_extension_by_path_form) {
    // The form decides which separator counts: a client path needs a backslash, a local one a
    // slash, and a path of the other kind yields no extension. A bare "setup.exe" has no separator
    // and yields none either. The dot in "C:\a.b\setup" belongs to a folder and is not taken for
    // one.
    const struct { const char* path; PathForm form; const char* ext; } cases[] = {
        {"C:\\tools\\setup.exe", PathForm::kClient, "exe"}, {"setup.exe", PathForm::kClient, ""},
        {"C:\\tools\\setup", PathForm::kClient, ""},        {"C:\\a.b\\setup", PathForm::kClient, ""},
        {"/srv/tools/run.bat", PathForm::kLocal, "bat"},     {"/srv/tools/run.bat", PathForm::kClient, ""},
        {"C:\\x\\y.reg", PathForm::kLocal, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFileExtension(c.path, c.form), c.ext) << c.path;
}

TEST(BootTasks, ids_rows_and_close) {
    cy::bv::DataMgr model;
    RecordedPolicyRequests requests;
    BootTaskList list(model, requests);
    EXPECT_EQ(list.NextId(), 1u);
    BootTask task;
    task.auto_run_task_type = 1;
    task.target_client_group = {"A", "B"};
    task.run_file_path = "D:\\x.exe";
    task.enable = 1;
    EXPECT_EQ(list.Add(task), 1u);
    EXPECT_EQ(list.Add(task), 2u);
    EXPECT_EQ(list.Add(task), 3u);
    // The task was handed in with enable set to 1; Add clears it.
    EXPECT_EQ(list.tasks().at(3).enable, 0u);  // new tasks start disabled
    list.Delete({3});
    // Ids 1 and 2 remain after the delete, so 3 is free and is handed out again; an id is not
    // unique over the life of the list.
    EXPECT_EQ(list.NextId(), 3u);
    EXPECT_FALSE(list.AllEnabled());
    list.SetAllEnabled(true);
    // The row is built from the task's current state, so it has to be made after SetAllEnabled to
    // show the task as enabled.
    const BootTaskRow row = MakeBootTaskRow(list.tasks().at(1));
    EXPECT_TRUE(row.enabled);
    EXPECT_EQ(row.cells[3], "执行客户机出盘盘符上的文件");
    // The group names are joined with the full-width comma, not the ASCII one.
    EXPECT_EQ(row.cells[4], "A，B");
    EXPECT_EQ(row.cells[6], "D:\\x.exe");
    // Close sends the remaining tasks as one whole list, not one request per task, and stores the
    // same list in the model.
    ASSERT_TRUE(list.Close());
    ASSERT_EQ(requests.tasks.size(), 1u);
    EXPECT_EQ(requests.tasks[0].size(), 2u);
    std::map<uint32_t, BootTask> stored;
    model.get_autorun_tasks(stored);
    EXPECT_EQ(stored.size(), 2u);
}

TEST(BootTasks, editor_checks) {
    // Takes the place of the server's drive lookup: exactly one path exists, and it is compared as
    // typed, before any change to the drive form.
    auto exists = [](const std::string& p) { return p == "d:/srv/run.bat"; };
    BootTaskEntries e{"t", 1, {"A"}, false, 0, "C:\\tools\\setup.exe", ""};
    EXPECT_TRUE(CheckBootTask(e, false, exists).ok);
    e.name.clear();
    EXPECT_EQ(CheckBootTask(e, false, exists).message, "请填写任务名称，以便查看任务信息！");
    e.name = "t";
    e.groups.clear();
    // A task without a group is not refused but raises a question. Passing true as the second
    // argument means that the operator has agreed, and the same entries then pass.
    EXPECT_TRUE(CheckBootTask(e, false, exists).question);
    EXPECT_TRUE(CheckBootTask(e, true, exists).ok);
    // Without a folder the name has no extension by the client form, which makes the path invalid.
    e.path = "setup.exe";
    EXPECT_EQ(CheckBootTask(e, true, exists).message, "要执行的文件的路径不合法，请填写准确的文件路径！");
    // Kind 2 names a file on the server, so now the existence test decides; for kind 1 the path
    // lies on a client PC and was not looked up.
    e.kind = 2;
    e.path = "d:/srv/other.bat";
    EXPECT_EQ(CheckBootTask(e, true, exists).message, "要下发的文件在服务器上的路径不存在，请填写准确的文件路径！");
    e.path = "d:/srv/run.bat";
    e.delay_on = true;
    e.delay = 30;
    BootTask before;
    before.run_file_path = "C:\\keep.exe";
    // Kind 2 writes the download path and leaves run_file_path alone, so the path of the other
    // kind survives a change of kind. The drive letter is raised and the slashes are turned:
    // "d:/srv/run.bat" becomes "D:\srv\run.bat".
    const BootTask after = ApplyBootTask(before, e);
    EXPECT_EQ(after.down_run_file_path, "D:\\srv\\run.bat") << "stored in the server's drive form";
    EXPECT_EQ(after.run_file_path, "C:\\keep.exe");
    EXPECT_EQ(after.delay_time, 30u);
}

// The server stores a boot task's name, program and parameters in at most 255 GBK bytes each and
// refuses the whole list otherwise: the editor refuses such a text first.
TEST(BootTasks, editor_refuses_texts_the_server_cannot_store) {
    // Every file exists here, so a refusal can come from the length alone.
    auto exists = [](const std::string&) { return true; };
    // The limit counts bytes, not characters: 128 characters of 2 bytes make 256, one over.
    std::string han128;
    for (int i = 0; i < 128; ++i) han128 += "汉";
    // 3 bytes of "C:\", 248 of name and 4 of ".exe" make exactly 255, the longest path that
    // passes. The cases with 249 reach 256.
    const std::string path255 = "C:\\" + std::string(248, 'x') + ".exe";
    struct Case {
        std::string name;
        uint32_t kind;
        std::string path;
        std::string params;
        const char* message;  // "" when passed; else the start of the message
    };
    const Case cases[] = {
        {std::string(255, 't'), 1, path255, std::string(255, 'p'), ""},
        {std::string(256, 't'), 1, "C:\\a.exe", "", "任务名称过长：最多可保存255个字节（一个汉字占2个字节），现超出1个字节，请删去末尾的1个字符！"},
        {han128, 1, "C:\\a.exe", "", "任务名称过长"},
        {"t", 1, "C:\\" + std::string(249, 'x') + ".exe", "", "执行文件路径过长"},
        {"t", 2, "d:/" + std::string(249, 'x') + ".bat", "", "执行文件路径过长"},  // sent as D:\...
        {"t", 1, "C:\\a.exe", std::string(288, 'p'), "运行参数过长"},
    };
    for (const Case& c : cases) {
        const BootTaskEntries e{c.name, c.kind, {"A"}, false, 0, c.path, c.params};
        const BootTaskCheck check = CheckBootTask(e, false, exists);
        EXPECT_EQ(check.ok, *c.message == '\0') << c.name.size() << " " << c.path.size() << " " << c.params.size();
        EXPECT_FALSE(check.question);
        // This compares the start of the message only. An empty expectation matches any message,
        // so for the passing case it is the check of ok that counts.
        EXPECT_EQ(check.message.rfind(c.message, 0), 0u) << check.message;
    }
}

TEST(P2pTest, ports) {
    // A port must be a number from 1 to 65535. "65535" and "65536" lie on either side of the upper
    // bound, and "12a" shows that digits followed by a letter are not read as 12.
    const struct { const char* text; bool ok; } cases[] = {
        {"", false}, {"0", false}, {"1", true}, {"9802", true}, {"65535", true}, {"65536", false}, {"70000", false},
        {"123456", false}, {"12a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(P2pPortRefusal(c.text).empty(), c.ok) << c.text;
}

TEST(P2pTest, success_after_the_port_answer) {
    RecordedPolicyRequests requests;
    DrivenTimers timers;
    P2pTest test(requests, timers, 1, 9802);
    test.Start();
    EXPECT_EQ(timers.running.at(P2pTest::kStartTimer), 2000);
    // Nothing is sent by Start itself; the port request goes out when the start timer fires.
    test.OnTimer(P2pTest::kStartTimer);
    ASSERT_EQ(requests.port_tests.size(), 1u);
    EXPECT_EQ(requests.port_tests[0], std::make_pair(1u, uint16_t{9802}));
    // Answer 0 accepts the port and sends the reachability request in the same call, so no timer
    // step is needed in between.
    test.OnPortAnswer(0);
    EXPECT_TRUE(test.port_accepted());
    EXPECT_EQ(requests.reach_tests, std::vector<uint32_t>{1});
    EXPECT_EQ(timers.running.at(P2pTest::kTimeoutTimer), 10000);
    // Six ticks fill the row to "......"; the seventh starts again at one dot.
    for (int i = 0; i < 7; ++i) test.OnTimer(P2pTest::kDotsTimer);
    EXPECT_EQ(test.dots(), ".");  // one to six dots, then again from one
    test.OnTestAnswer(0);
    EXPECT_EQ(test.message(), "连接成功");
    EXPECT_TRUE(timers.running.empty());
}

TEST(P2pTest, listen_failure_and_time_outs) {
    RecordedPolicyRequests requests;
    DrivenTimers timers;
    P2pTest failed(requests, timers, 0, 9802);
    failed.Start();
    failed.OnTimer(P2pTest::kStartTimer);
    // Here the failure code is 3; the message does not depend on it and names the port instead.
    failed.OnPortAnswer(3);
    EXPECT_EQ(failed.message(), "端口9802监听失败，可能是被占用导致，请修改端口重试。");
    EXPECT_FALSE(failed.port_accepted());
    EXPECT_TRUE(requests.reach_tests.empty());

    // No port answer at all: the time-out still ends the wait.
    DrivenTimers silent_timers;
    // It gets timers of its own, since the timer ids are the same for each P2pTest and the checks
    // below must see this one's alone.
    P2pTest silent(requests, silent_timers, 0, 9802);
    silent.Start();
    silent.OnTimer(P2pTest::kStartTimer);
    // The time-out is already running once the port request is out, not only after its answer.
    ASSERT_EQ(silent_timers.running.count(P2pTest::kTimeoutTimer), 1u);
    silent.OnTimer(P2pTest::kTimeoutTimer);
    EXPECT_TRUE(silent.timed_out());
    EXPECT_TRUE(silent_timers.running.empty());

    // A reachability answer after the time-out text still shows its box.
    DrivenTimers late_timers;
    P2pTest late(requests, late_timers, 0, 9802);
    late.Start();
    late.OnTimer(P2pTest::kStartTimer);
    late.OnPortAnswer(0);
    late.OnTimer(P2pTest::kTimeoutTimer);
    EXPECT_TRUE(late.timed_out());
    // The time-out does not close the test to answers: result 1 still replaces the message with
    // the failure text.
    late.OnTestAnswer(1);
    EXPECT_EQ(late.message(), "链接失败");
}

TEST(SystemSettings, task_counts_and_sync_choices) {
    // The count is held within 1 to 5. Empty text and "0" give 1, and "123456789012", too large
    // for 32 bits, must give 5 and not a wrapped value.
    const struct { const char* text; uint32_t n; } counts[] = {{"", 1}, {"0", 1}, {"3", 3}, {"9", 5}, {"123456789012", 5}};
    for (const auto& c : counts) EXPECT_EQ(ClampTaskCount(c.text), c.n) << c.text;
    const auto choices = SyncSpeedChoices();
    ASSERT_EQ(choices.size(), 9u);
    EXPECT_EQ(choices[1].first, "2 MB/s");
    EXPECT_EQ(choices[8].first, "50 MB/s");
    EXPECT_EQ(SyncSpeedIndex(3000), 0);  // not listed: unlimited
    pkt::bsbv::BarParamInfoAck params;
    params.sync_speed = 3000;
    // A stored speed that is not in the list loads as 0, the value of the unlimited choice, so the
    // page never shows 3000.
    EXPECT_EQ(LoadSync(params).speed, 0u);
    EXPECT_EQ(LoadSync(params).task_count, 5u);
}

TEST(SystemSettings, saves_send_what_changed) {
    cy::bv::DataMgr model;
    pkt::bsbv::BarParamInfoAck params;
    params.sync_task_count = 3;
    params.user_local_password = "old";
    model.set_bar_param_info(params);
    model.set_barclient_param_info({{"bc_start_game_menu_key", "1"}, {"other_key", "x"}, {"bc_main_dlg_bkg_key", "77"}});
    RecordedPolicyRequests requests;
    // The copy is what the page was opened with; the save functions compare the entries with it to
    // find out what changed.
    const auto copy = model.get_bar_param_info();
    SyncValues sync = LoadSync(copy);
    // True means that the page may close, not that something was sent.
    EXPECT_TRUE(SaveSync(model, requests, copy, sync));  // unchanged: nothing sent
    EXPECT_TRUE(requests.bar_params.empty());
    sync.speed = 10240;
    requests.link_up = false;  // not sent: nothing stored
    EXPECT_FALSE(SaveSync(model, requests, copy, sync));
    EXPECT_EQ(model.get_bar_param_info().sync_speed, 0u);
    requests.link_up = true;
    EXPECT_TRUE(SaveSync(model, requests, copy, sync));
    EXPECT_EQ(model.get_bar_param_info().sync_speed, 10240u);

    // The copy is still the one from before the sync save, so its speed is 0 while the model holds
    // 10240. The checks below rely on that gap.
    SecurityValues security = LoadSecurity(model, copy);
    EXPECT_EQ(security.remote_password, "old");
    security.lock_password = "typed";
    requests.link_up = false;
    EXPECT_FALSE(SaveSecurity(model, requests, copy, security));
    // The lock password is a client option, not a bar parameter. After the failed send its key is
    // still absent from the model.
    EXPECT_FALSE(model.get_barclient_param("bc_screenlock_super_pwd", security.lock_password));
    requests.link_up = true;
    EXPECT_TRUE(SaveSecurity(model, requests, copy, security));  // unchanged: only the options go out
    // The one entry is the sync page's save; this save has added none.
    EXPECT_EQ(requests.bar_params.size(), 1u);
    ASSERT_EQ(requests.options.size(), 1u);
    security.remote_login = true;
    security.remote_password = "secret";
    // The current record is passed this time, as the whole record is sent: a record built on the
    // old copy would carry speed 0.
    SaveSecurity(model, requests, model.get_bar_param_info(), security);
    ASSERT_EQ(requests.bar_params.size(), 2u);
    EXPECT_EQ(requests.bar_params[1].bv_remote_login, 1u);
    EXPECT_EQ(requests.bar_params[1].sync_speed, 10240u);  // the sync page's save survives

    GameMenuValues menu = LoadGameMenu(model);
    // The model was set up with "1" for the start menu key, and the page reads that as off.
    EXPECT_FALSE(menu.start_menu);
    EXPECT_EQ(menu.background, 0u);  // an unknown background shows the classic one
    SaveGameMenu(model, requests, menu);
    // The request holds the full set of options, not just the page's own, so "other_key" has to be
    // in it and keeps its place.
    const auto& sent = requests.options.back();
    ASSERT_GE(sent.size(), 9u);
    EXPECT_EQ(sent[1].key, "other_key");  // options the page does not know travel unchanged
    std::string value;
    ASSERT_TRUE(model.get_barclient_param("bc_main_dlg_bkg_key", value));
    // The unknown background 77 was loaded as 0, and saving the page writes that 0 back over it.
    EXPECT_EQ(value, "0");
}

// ---- download page ----

struct RecordedNotes : cy::msg::Notifier {
    // Ids in the order they arrive; the parameters and the payload are dropped.
    std::vector<uint32_t> ids;
    void notify(uint32_t id, uint32_t, int32_t, cy::msg::Payload) override { ids.push_back(id); }
};

TEST(DownloadSettings, speed_list) {
    cy::bv::DataMgr model;
    EXPECT_EQ(DownloadSpeedChoices(model, 0).size(), 1u);  // only "不限速"
    // The first number picks the list: the entry with 1 is left out when list 0 is asked for,
    // leaving three speeds after the unlimited one.
    model.set_speed_params({{0, 100, 2000}, {0, 50, 1500}, {0, 10, 512}, {1, 5, 256}});
    const auto choices = DownloadSpeedChoices(model, 0);
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[1].first, "2 MB/s");
    // 1500 is shown as a whole number of MB, while 512 stays in KB.
    EXPECT_EQ(choices[2].first, "1 MB/s");
    EXPECT_EQ(choices[3].first, "512 KB/s");
    // A speed that is not offered selects index 0, the unlimited choice.
    EXPECT_EQ(DownloadSpeedIndex(choices, 777), 0);
    EXPECT_EQ(DownloadSpeedIndex(choices, 512), 3);
}

TEST(DownloadSettings, save_decisions_and_questions) {
    struct Case {
        const char* what;
        bool universal;
        std::vector<std::string> ticked;
        bool has_game_disk;
        std::vector<int> answers;  // yes_no as 0/1 (1 yes), yes_no_cancel as 0, 1, 2
        bool saved;
        // It has three states: nullptr when the question must only name the cleared drive, "" when
        // nothing may be asked, otherwise the exact text.
        const char* last_text;     // the last question or box, "" for none
        std::vector<uint32_t> moved, removed;
        bool link_down;
    };
    // Clearing E: concerns the downloaded packages on that drive. Answer 0 sends a new path for
    // 20001 only and leaves 5 out; answer 1 removes both; answer 2 stops the save.
    const Case cases[] = {
        {"unchanged", true, {"D:", "E:"}, true, {}, true, "", {}, {}, false},
        {"no disk ticked", true, {}, true, {}, false, "万能盘信息不能为空，请先设置万能盘信息.", {}, {}, false},
        {"off without game disk", false, {}, false, {}, false,
         "您未设置游戏盘，不允许取消万能盘，请先在服务器列表下进行游戏盘的设置.", {}, {}, false},
        {"off declined", false, {}, true, {0}, false, "您已取消了万能盘：\r\n需要主服务重启后生效；\r\n是否继续？", {}, {}, false},
        {"off", false, {}, true, {1}, true, "您已取消了万能盘：\r\n需要主服务重启后生效；\r\n是否继续？", {}, {}, false},
        {"E cleared, yes", true, {"D:"}, true, {0}, true, nullptr, {20001}, {}, false},
        {"E cleared, no", true, {"D:"}, true, {1}, true, nullptr, {}, {5, 20001}, false},  // map order
        {"E cleared, cancel", true, {"D:"}, true, {2}, false, nullptr, {}, {}, false},
        // The link down: nothing leaves and nothing is stored.
        {"E cleared, yes, no link", true, {"D:"}, true, {0}, false, nullptr, {}, {}, true},
        {"E cleared, no, no link", true, {"D:"}, true, {1}, false, nullptr, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cy::bv::DataMgr model;
        pkt::bsbv::BarParamInfoAck params;
        params.universal_disk_enable = 1;
        params.universal_disk_path = "D:;E:;";
        params.down_task_count = 5;
        model.set_bar_param_info(params);
        // The save looks at this server's game path: without a game disk, the universal disk
        // cannot be switched off.
        pkt::bsbv::DisklessServerInfoItem main;
        main.server_ip = "192.168.1.2";
        main.type = 1;
        main.game_path = c.has_game_disk ? "D" : "";
        model.set_diskless_server_list({main});
        // Three packages on E: show who is affected: two with status 1, of which only 20001 is
        // moved on a yes, and one with status 0 that must appear in neither list.
        pkt::bsbv::PkgInfoItem cloud, local, idle;
        cloud.pkg_id = 20001;
        cloud.pkg_down_status = 1;
        cloud.pkg_down_path = "E:\\Games\\a";
        local.pkg_id = 5;
        local.pkg_down_status = 1;
        local.pkg_down_path = "E:\\Mine\\b";
        idle.pkg_id = 20002;
        idle.pkg_down_path = "E:\\Games\\c";  // status 0: not affected
        model.set_pkg_info_list({cloud, local, idle});
        RecordedPolicyRequests requests;
        requests.link_up = !c.link_down;
        RecordedNotes notes;
        std::vector<std::string> asked;
        std::vector<int> answers = c.answers;
        auto next = [&]() {
            // When the answers run out the reply is 0, which declines a yes/no question but means
            // yes to a three-way one. Each case therefore lists the answers it needs.
            const int a = answers.empty() ? 0 : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        };
        // The box, the yes/no question and the three-way question share one record, so
        // asked.back() is the last text shown, whichever kind it was.
        DownloadQuestions ask{[&](const std::string& t) { asked.push_back(t); },
                              [&](const std::string& t) { asked.push_back(t); return next() == 1; },
                              [&](const std::string& t) { asked.push_back(t); return next(); }};
        DownloadEntries e;
        // Equal to the stored count, so only the universal disk and its drives can make a
        // difference.
        e.task_count = 5;
        e.universal = c.universal;
        e.ticked_drives = c.ticked;
        EXPECT_EQ(SaveDownloadSettings(model, requests, notes, model.get_bar_param_info(), e, ask), c.saved);
        if (c.last_text) {
            if (*c.last_text) {
                ASSERT_FALSE(asked.empty());
                EXPECT_EQ(asked.back(), c.last_text);
            } else {
                EXPECT_TRUE(asked.empty());
            }
        } else {
            ASSERT_FALSE(asked.empty());
            EXPECT_NE(asked.back().find("E:,"), std::string::npos);
        }
        std::vector<uint32_t> moved;
        // The path requests are flattened to package ids, as the number of requests they were
        // split over does not matter here.
        for (const auto& list : requests.paths) for (const auto& item : list) moved.push_back(item.pkg_id);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(requests.removed, c.removed);
        const bool sent = !requests.bar_params.empty();
        // An unchanged page is saved without a request; it is the one case where saved and sent
        // differ.
        EXPECT_EQ(sent, c.saved && std::string(c.what) != "unchanged");
        if (sent) {
            // A save that went out raises exactly one notification.
            EXPECT_EQ(notes.ids, std::vector<uint32_t>{25604});
        }
        // A refusal, a cancel and a dead link must look alike from outside: no notification, and
        // the model as it was.
        if (!c.saved) {
            EXPECT_TRUE(notes.ids.empty());
            EXPECT_EQ(model.get_bar_param_info().universal_disk_path, "D:;E:;");
            EXPECT_EQ(model.get_bar_param_info().down_task_count, 5u);
        }
    }
}

}  // namespace
