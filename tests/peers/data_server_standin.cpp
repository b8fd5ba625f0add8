/*
 * Answers data server requests from state a test has set: the probe replies to UDP tests with its
 * load, and the TCP server records each packet and then replies according to its command id.
 * Requests arrive on the network library's workers while the test sets and reads values on its own
 * thread, so lock_ guards the lists, the package source and the package stamp, and the other
 * scripted values are atomics. on_accepted() and on_closed() keep links_ current for drop_links().
 */
#include "peers/data_server_standin.h"

#include <algorithm>

#include "ustd/net/asio/asio.h"

namespace peers {

namespace ls = pkt::lsvsbsibs;

DataServerProbe::~DataServerProbe() {
    // This has to happen here and not in a base destructor: once this body ends, virtual calls no
    // longer reach this class's on_packet() and its members are gone.
    detach();
    stop();
}

void DataServerProbe::on_packet(uint32_t id, PacketPtr& packet, const char* ip, uint16_t port) {
    if (!packet || packet->cmd_id != ls::kUdpPacketTest) return;
    // Counted before the answer goes out, so a test that has seen the answer also finds the probe
    // in probes().
    ++probes_;
    ls::Packet<ls::UdpPacketTestAck, ls::kUdpPacketTest | ls::kAckBit> ack;
    ack.score = load_;
    static_cast<void>(send_packet(id, ack, ip, port));
}

DataServerStandin::~DataServerStandin() {
    // Runs while lock_ and links_ still exist, since stop() and the callbacks use both.
    detach();
    stop();
}

uint16_t DataServerStandin::start(uint16_t port) {
    uint16_t bound = 0;
    // bound receives the port really taken, which the caller needs after asking for port 0. An id
    // of 0 means that nothing is listening, and stop() relies on that.
    listen_id_ = listen("127.0.0.1", port, &bound);
    return listen_id_ == 0 ? 0 : bound;
}

void DataServerStandin::stop() {
    // The listener is closed before the links: in the other order a client could connect again
    // between the two steps and keep its new link.
    if (listen_id_ != 0) close(listen_id_);
    listen_id_ = 0;
    drop_links();
}

void DataServerStandin::drop_links() {
    // The ids are copied so that close() runs without the lock. on_closed() takes the same
    // non-recursive mutex and erases from links_, so closing under the lock could deadlock or
    // change the list during the loop.
    std::vector<uint32_t> links;
    {
        std::lock_guard<std::mutex> g(lock_);
        links = links_;
    }
    for (uint32_t id : links) close(id);
}

void DataServerStandin::set_package_source(const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> g(lock_);
    source_ip_ = ip;
    source_port_ = port;
}

void DataServerStandin::set_packages(uint32_t stamp, std::vector<pkt::lsvsbsibs::LsvsPkgRecord> packages) {
    // Stamp and records change under one lock, so a detail index answer cannot pair a new stamp
    // with the old records.
    std::lock_guard<std::mutex> g(lock_);
    pkg_stamp_ = stamp;
    packages_ = std::move(packages);
}

std::vector<pkt::lsvsbsibs::P2pUploadDowningInfo> DataServerStandin::link_reports() {
    std::lock_guard<std::mutex> g(lock_);
    // The returned copy is made while the guard is still held, so a worker cannot append to the
    // list halfway through.
    return link_reports_;
}

std::vector<uint32_t> DataServerStandin::received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

std::vector<std::string> DataServerStandin::login_names() {
    std::lock_guard<std::mutex> g(lock_);
    return login_names_;
}

void DataServerStandin::on_accepted(uint32_t, uint32_t new_id) {
    ++accepted_;
    std::lock_guard<std::mutex> g(lock_);
    links_.push_back(new_id);
}

void DataServerStandin::on_closed(uint32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    links_.erase(std::remove(links_.begin(), links_.end(), id), links_.end());
}

std::vector<std::vector<char>> DataServerStandin::bodies(uint32_t cmd_id) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::vector<char>> out;
    for (const auto& [id, body] : bodies_) {
        if (id == cmd_id) out.push_back(body);
    }
    return out;
}

void DataServerStandin::on_packet(uint32_t id, PacketPtr& packet) {
    if (!packet) return;
    std::vector<char> bytes;
    // The packet arrives decoded, so its bytes are made by writing it again, and the 16-byte head
    // is cut off: 40 written bytes leave a body of 24.
    if (ls::PacketIo::write(*packet, bytes) && bytes.size() >= 16) bytes.erase(bytes.begin(), bytes.begin() + 16);
    {
        // Recorded before any answer is sent, so a test that has its answer finds the request in
        // received() and bodies(). The block ends before the switch because several cases lock the
        // same mutex again.
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back(packet->cmd_id);
        bodies_.emplace_back(packet->cmd_id, std::move(bytes));
    }
    switch (packet->cmd_id) {
        case ls::kLogin: {
            // The cast only serves to record the name; the log-in is answered with the scripted
            // code either way.
            if (auto login = pkt::codec::packet_cast<ls::Packet<ls::Login, ls::kLogin>>(packet)) {
                std::lock_guard<std::mutex> g(lock_);
                login_names_.push_back(login->user_name);
            }
            ls::Packet<ls::LoginAck, ls::kLogin | ls::kAckBit> ack;
            ack.result = login_code_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kUserInfo: {
            ls::Packet<ls::UserInfoAck, ls::kUserInfo | ls::kAckBit> ack;
            ack.bar_id = bar_id_;
            ack.bar_name = "standin bar";
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kLsssNodeInfo: {
            ls::Packet<ls::LsssNodeInfoAck, ls::kLsssNodeInfo | ls::kAckBit> ack;
            // Held so that the address and the port come from the same set_package_source() call.
            std::lock_guard<std::mutex> g(lock_);
            ack.node.port = source_port_;
            ack.node.address = source_ip_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kMenuInfoIndex: {
            ls::Packet<ls::MenuInfoIndexAck, ls::kMenuInfoIndex | ls::kAckBit> ack;
            // Sent even when it is 0, unlike the package and upload stamps, where 0 means silence.
            ack.value = menu_stamp_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kMenuInfo: {
            ls::Packet<ls::MenuInfoAck, ls::kMenuInfo | ls::kAckBit> ack;
            ls::MenuRecord menu;
            menu.menu_id = 3;
            menu.menu_name = "games";
            menu.menu_order = 2;
            ack.menus.push_back(menu);
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kPkgInfoIndex: {
            ls::Packet<ls::PkgInfoIndexAck, ls::kPkgInfoIndex | ls::kAckBit> ack;
            std::lock_guard<std::mutex> g(lock_);
            // The request goes unanswered but has already been recorded, so a test can still see
            // that it was made.
            if (pkg_stamp_ == 0) break;
            ack.value = pkg_stamp_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kPkgInfoDetailIndexEx: {
            ls::Packet<ls::PkgInfoDetailIndexAckEx, ls::kPkgInfoDetailIndexEx | ls::kAckBit> ack;
            std::lock_guard<std::mutex> g(lock_);
            // The index carries three fields of each record; a client fetches the full records
            // with kPkgInfoEx.
            for (const ls::LsvsPkgRecord& r : packages_)
                ack.packages.push_back({r.pkg_id, r.version, r.cloud_time});
            ack.stamp = pkg_stamp_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kPkgInfoEx: {
            auto asked = pkt::codec::packet_cast<ls::Packet<ls::PkgInfo, ls::kPkgInfoEx>>(packet);
            if (!asked) break;
            ls::Packet<ls::PkgInfoAck, ls::kPkgInfoEx | ls::kAckBit> ack;
            std::lock_guard<std::mutex> g(lock_);
            // Id and version must both match. With (7, 2) in the catalogue, a request for (7, 1)
            // and (7, 2) gets one record; pairs not found are left out, and the answer is sent
            // even if it is empty.
            for (const auto& [pkg_id, version] : asked->packages) {
                for (const ls::LsvsPkgRecord& r : packages_) {
                    if (r.pkg_id == pkg_id && r.version == version) ack.packages.push_back(r);
                }
            }
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kQuerySpeedSetIndex: {
            ls::Packet<ls::QuerySpeedSetIndexAck, ls::kQuerySpeedSetIndex | ls::kAckBit> ack;
            ack.value = speed_stamp_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kQuerySpeedSet: {
            ls::Packet<ls::QuerySpeedSetAck, ls::kQuerySpeedSet | ls::kAckBit> ack;
            // One fixed group, number 2 with the pair (100, 200), whatever the stamp says.
            ack.groups.push_back({2, {{100, 200}}});
            ack.stamp = speed_stamp_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kP2pUploadParamInfoIndex: {
            if (upload_stamp_ == 0) break;
            ls::Packet<ls::P2pUploadParamInfoIndexAck, ls::kP2pUploadParamInfoIndex | ls::kAckBit> ack;
            ack.value = upload_stamp_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kQueryP2PUploadParamInfo: {
            if (upload_stamp_ == 0) break;
            ls::Packet<ls::QueryP2PUploadParamInfoAck, ls::kQueryP2PUploadParamInfo | ls::kAckBit> ack;
            // flag2 carries the link-report switch given to set_upload_params().
            ack.flag2 = link_report_ ? 1 : 0;
            ack.stamp = upload_stamp_;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        case ls::kP2pUploadDowningInfo: {
            // Reports are stored for link_reports() and get no answer.
            if (auto report = pkt::codec::packet_cast<ls::Packet<ls::P2pUploadDowningInfo, ls::kP2pUploadDowningInfo>>(
                    packet)) {
                std::lock_guard<std::mutex> g(lock_);
                link_reports_.push_back(*report);
            }
            break;
        }
        case ls::kKeepAlive: {
            ls::Packet<ls::KeepAliveAck, ls::kKeepAlive | ls::kAckBit> ack;
            static_cast<void>(send_packet(id, ack));
            break;
        }
        // Other commands are recorded above but not answered.
        default: break;
    }
}

}  // namespace peers
