/*
 * Lets presenter code run without a server, message boxes or viewer windows. Overrides copy what
 * they are given into public members that a test reads afterwards, and their results come from
 * public members the test sets beforehand. Nothing is passed on: a recorded notification reaches
 * no page until the test delivers it. There are no locks, so calls and reads belong on one thread.
 */
#pragma once
// Recording stand-ins for what the client presenters call: the request interface, the boxes
// (answered from a script) and the notification bus.
#include <deque>
#include <string>
#include <vector>

#include "client/ClientCommands.h"
#include "client/ClientPrompt.h"
#include "client/ClientRequests.h"
#include "msg/Observer.h"

namespace lumisk_test {

// Each request adds to its own vector and to order in the same step. With link_up false it adds to
// neither and returns false, so the vectors hold only requests that left.
struct RecordedRequests : lumisk::client::ClientRequests {
    struct Command {
        std::vector<uint32_t> clients;
        std::string word;
    };
    std::vector<Command> commands;
    std::vector<std::vector<pkt::bsbv::ClientInfor>> added;
    std::vector<std::vector<pkt::bsbv::ModifyClientInforItem>> modified;
    std::vector<std::vector<uint32_t>> deleted;
    // Pairs keep the argument order of set_admin: client first, then value.
    std::vector<std::pair<uint32_t, uint32_t>> admin_on;
    std::vector<pkt::bsbv::CancelClientAdminInfor> admin_off;
    std::vector<std::pair<uint32_t, uint32_t>> sessions;
    std::vector<std::vector<std::string>> groups;
    std::vector<std::vector<pkt::bsbv::AutoRunTaskItem>> tasks;
    std::vector<std::vector<pkt::bsbv::DeskTopShortCutItem>> shortcuts;
    std::vector<std::string> hardware;
    std::vector<std::string> order;  // request names in the order sent
    bool link_up = true;             // false: no request leaves

    // The command word itself goes into order, not a fixed name, so commands and other requests
    // can be checked in one sequence: groups followed by a word w gives {"groups", w}.
    bool client_command(const std::vector<uint32_t>& c, const std::string& w) override {
        if (link_up) {
            commands.push_back({c, w});
            order.push_back(w);
        }
        return link_up;
    }
    // One call is one entry, whatever its size: three clients in a batch give added.size() 1,
    // added[0].size() 3 and a single "add".
    bool add_clients(const std::vector<pkt::bsbv::ClientInfor>& c) override {
        if (link_up) {
            added.push_back(c);
            order.push_back("add");
        }
        return link_up;
    }
    bool modify_clients(const std::vector<pkt::bsbv::ModifyClientInforItem>& c) override {
        if (link_up) {
            modified.push_back(c);
            order.push_back("modify");
        }
        return link_up;
    }
    bool delete_clients(const std::vector<uint32_t>& c) override {
        if (link_up) {
            deleted.push_back(c);
            order.push_back("delete");
        }
        return link_up;
    }
    bool set_admin(uint32_t c, uint32_t v) override {
        if (link_up) {
            admin_on.emplace_back(c, v);
            order.push_back("admin_on");
        }
        return link_up;
    }
    bool cancel_admin(const pkt::bsbv::CancelClientAdminInfor& r) override {
        if (link_up) {
            admin_off.push_back(r);
            order.push_back("admin_off");
        }
        return link_up;
    }
    bool query_session(uint32_t c, uint32_t m) override {
        if (link_up) {
            sessions.emplace_back(c, m);
            order.push_back("session");
        }
        return link_up;
    }
    // Every call keeps its own copy of the list, so earlier versions stay comparable with
    // groups.back().
    bool update_groups(const std::vector<std::string>& n) override {
        if (link_up) {
            groups.push_back(n);
            order.push_back("groups");
        }
        return link_up;
    }
    bool update_autorun_tasks(const std::vector<pkt::bsbv::AutoRunTaskItem>& t) override {
        if (link_up) {
            tasks.push_back(t);
            order.push_back("tasks");
        }
        return link_up;
    }
    bool update_shortcuts(const std::vector<pkt::bsbv::DeskTopShortCutItem>& i) override {
        if (link_up) {
            shortcuts.push_back(i);
            order.push_back("shortcuts");
        }
        return link_up;
    }
    // One MAC per call, so this vector is flat, unlike the batch requests.
    bool confirm_hardware(const std::string& mac) override {
        if (link_up) {
            hardware.push_back(mac);
            order.push_back("hardware");
        }
        return link_up;
    }
};

struct ScriptedPrompt : lumisk::client::ClientPrompt {
    std::vector<std::string> shown;   // every text, notices and questions alike
    std::deque<bool> answers;         // for confirm; empty: true
    void show(const std::string&, const std::string& text, Icon) override { shown.push_back(text); }
    // The text is recorded before the answer is chosen, so refused questions show up too. With
    // answers {false}, the first call returns false and the second, finding the script empty,
    // returns true.
    bool confirm(const std::string&, const std::string& text, Icon) override {
        shown.push_back(text);
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Keeps only the ids, in order and with duplicates; the other arguments are dropped.
struct RecordedBus : cy::msg::Notifier {
    std::vector<uint32_t> ids;
    void notify(uint32_t id, uint32_t, int32_t, cy::msg::Payload) override { ids.push_back(id); }
};

// Plays the user in the restore point dialogs: accept stands for OK or Cancel, chosen and name for
// the input.
struct ScriptedDialogs : lumisk::client::RestorePointDialogs {
    bool accept = true;
    uint32_t chosen = 0;
    std::string name = "kept";
    uint32_t offered = 0;
    // chosen is written to c even when accept is false, so a caller has to go by the return value.
    bool choose_restore_point(uint32_t o, uint32_t& c) override {
        offered = o;
        c = chosen;
        return accept;
    }
    // On cancel, send is not called and sent keeps its former value. Otherwise the result of send
    // is also the dialog's result, so a request that could not leave counts as not accepted.
    bool name_restore_point(uint32_t current, const SendCancel& send) override {
        if (!accept) return false;
        pkt::bsbv::CancelClientAdminInfor r;
        r.console_value = current;
        r.first_flag = r.second_flag = 1;
        r.description = name;
        sent = send(r);
        return sent;
    }
    bool sent = false;  // the last named request left
};

// The test fills open with the viewers that are meant to be running; nothing here adds to it.
struct FakeViewers : lumisk::client::RemoteViewers {
    std::vector<std::pair<uint32_t, uint32_t>> open;  // (client, mode)
    std::vector<std::string> log;
    bool running(uint32_t c, uint32_t m) override {
        // Client and mode must both match: with (5, 1) open, running(5, 2) is false.
        for (auto& v : open) if (v.first == c && v.second == m) return true;
        return false;
    }
    void bring_to_front(uint32_t, uint32_t m) override { log.push_back("front" + std::to_string(m)); }
    // Logged even when no such viewer is open. The log names the mode only, so closing client 5 in
    // mode 2 gives "close2"; open tells which client went.
    void close(uint32_t c, uint32_t m) override {
        log.push_back("close" + std::to_string(m));
        std::erase(open, std::make_pair(c, m));
    }
};

}  // namespace lumisk_test
