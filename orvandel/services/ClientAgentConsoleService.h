#pragma once
// What the console service asks of the client agent service (cybs::client::ClientMgr): push the
// changed agent parameters and safety-centre lists to the logged-in agents, and carry console
// commands to the client PCs. Installed with set() by the client agent service; null until it
// is installed (the console service then logs that the agents were not told). Any thread.
// Implemented by cybs::client::ClientMgr's ConsoleFacing (bc/); any thread; set in ClientMgr::start, run by
// the start-up step of that name.
#include <cstdint>
#include <string>
#include <vector>

#include "services/service_slot.h"

namespace cybs::client {

class ClientAgentConsoleService {
public:
    struct Command {
        uint32_t client_ip = 0;
        std::string command;  // "Wakeup" wakes the PC over the network; others go to its agent
    };

    virtual ~ClientAgentConsoleService() = default;
    virtual void push_bc_param_info() = 0;
    virtual void push_process_safe_info() = 0;
    virtual void process_client_cmd(const std::vector<Command>& cmds) = 0;

    static ClientAgentConsoleService* get() { return cy::ServiceSlot<ClientAgentConsoleService>::get(); }
    static void set(ClientAgentConsoleService* s) { cy::ServiceSlot<ClientAgentConsoleService>::set(s); }
};

}  // namespace cybs::client
