#pragma once
// The client editors' services over a test's model, requests and prompt, on a host at
// 192.168.1.5 behind the gateway 192.168.1.1 (also its DNS server).
#include "client/ClientEditors.h"
#include "client_model_fixture.h"

namespace lumisk_test {

inline lumisk::client::EditorServices editor_services(cy::bv::DataMgr& model, lumisk::client::ClientRequests& requests,
                                                      lumisk::client::ClientPrompt& prompt) {
    lumisk::client::EditorServices s;
    s.model = &model;
    s.requests = &requests;
    s.prompt = &prompt;
    s.host.address = ip(192, 168, 1, 5);
    s.host.gateway = ip(192, 168, 1, 1);
    s.host.dns = {"192.168.1.1"};
    return s;
}

}  // namespace lumisk_test
