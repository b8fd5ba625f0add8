#pragma once
// The files of a test main server with TFTP on at 127.0.0.1 (DHCP on free loopback ports, its
// broadcast kept on loopback) and its four boot files, scrambled as the boot folder holds them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kit/ScrambleBootFileData.h"
#include "net/net_server_fixture.h"

namespace tftptest {

struct BootServerFiles {
    uint16_t tftp_port = 0;
    std::array<std::string, 4> plain;  // cy0.com … cy3.com as served
};

// Writes orvandel.ini, ControlServer.ini and pnp/boot/cy0.com … cy3.com of `sizes` bytes (random,
// one seed a file) into `dir`.
inline BootServerFiles write_boot_server_files(orvtest::TempDir& dir, const std::array<size_t, 4>& sizes) {
    BootServerFiles files;
    dir.write("orvandel.ini",
              orvtest::ServerIni{.enable_server = 1, .local_ip = "127.0.0.1", .main_ip = "127.0.0.1"}.text());
    files.tftp_port = orvtest::free_loopback_port();
    dir.write("ControlServer.ini", "[Ports]\nTftpPort=" + std::to_string(files.tftp_port) +
                                       "\nDhcpPort=" + std::to_string(orvtest::free_loopback_port()) +
                                       "\nDhcpClientPort=" + std::to_string(orvtest::free_loopback_port()) +
                                       "\nDhcpBroadcast=127.0.0.1\n");
    std::filesystem::create_directories(dir.file("pnp/boot"));
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string plain(sizes[i], '\0'), scrambled(plain.size(), '\0');
        std::mt19937 rng(static_cast<uint32_t>(i + 1));
        for (char& c : plain) c = static_cast<char>(rng());
        cs::ScrambleBootFileData(reinterpret_cast<const uint8_t*>(plain.data()),
                                 reinterpret_cast<uint8_t*>(scrambled.data()), plain.size());
        dir.write("pnp/boot/cy" + std::to_string(i) + ".com", scrambled);
        files.plain[i] = std::move(plain);
    }
    return files;
}

using netserver::register_pcs_sql;

}  // namespace tftptest
