#pragma once
// The control server's settings from ControlServer.ini beside the program, with its built-in
// ports. Loaded once by cs::init on the main thread before any control-server traffic; read
// without a lock afterwards. The only key written back is IP of section General.
//
// The built-in ports, the DHCP and TFTP ports and the DHCP broadcast target may be changed in
// section Ports (so that tests use free loopback ports or a namespace of their own):
// UploaderPort, DisklessPort, CommonUdpPort, DiskServerPort, DiskServerPort2, ToolPort, CsPort,
// DhcpPort, DhcpClientPort, TftpPort, DhcpBroadcast.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cs {

class Config {
public:
    static Config& instance();

    // Reads the ini beside the program.
    void load();
    // Reads a given ini with a given list of this machine's addresses (tests).
    void load(const std::string& ini_path, const std::vector<std::string>& local_ips);

    std::string ip;
    std::string main_bar_server_ip;
    uint16_t uploader_port = 914;
    uint16_t diskless_port = 904;
    uint16_t common_udp_port = 900;
    uint16_t disk_server_port = 910;
    uint16_t disk_server_port2 = 910;
    uint8_t boot_file_flag = 1;
    int32_t more_os_wait_time_default = 5;
    std::string password = "579";
    uint8_t uploader_flag2 = 1;
    uint8_t uploader_flag1 = 1;
    int32_t version_id = 0;
    std::string key;
    std::vector<char> letters;
    int32_t quick_shut_down = 1;
    uint16_t tool_port = 915;
    uint16_t cs_port = 916;
    uint16_t dhcp_port = 67;
    uint16_t dhcp_client_port = 68;
    uint16_t tftp_port = 69;
    // [General] TftpMaxTransfers: the boot transfers' table cap (memory only), at least
    // TFTPServer::kMinTransfers; 0: the server's own.
    uint32_t tftp_max_transfers = 0;
    std::string dhcp_broadcast = "255.255.255.255";
    // [General] DhcpLoanMs: how long a free slot lent at a DISCOVER waits for the card's REQUEST;
    // 0: the registry's own period.
    uint32_t dhcp_loan_ms = 0;
    std::string ini_path;
};

}  // namespace cs
