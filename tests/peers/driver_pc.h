#pragma once
// A diskless PC's boot loader as it fetches its network card's driver from the bar server's
// diskless UDP port: the device request, then each file's size and its pieces. Every request
// carries its own number in head word 0 and every answer must echo the number of the request
// it answers, so an answer lost, late past the wait or out of order shows as an error. Cards
// are vendor 0x3333 (the cards of write_official_driver_store), 6.1 64-bit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers/boot_loader_standin.h"

namespace peers {

// An official driver store in `program_folder`/PNP/6.1_x64 that knows cards 0x3333:0000 to
// 0x3333:0FFF (any subsystem, any revision: they match the entry without them), each with the
// package of one file "e1.sys" holding `driver`. False when a file could not be written.
bool write_official_driver_store(const std::string& program_folder, const std::string& driver);

class DriverPc {
public:
    struct DeviceAnswer {
        bool answered = false;
        uint32_t result = 1;
        std::vector<std::string> files;  // the driver files the answer names
    };

    explicit DriverPc(const std::string& address);
    bool ok() const { return socket_.ok(); }
    const std::string& error() const { return error_; }

    // The answer to a device request for card 0x3333:`device` with `subsystem`.
    DeviceAnswer ask_device(uint16_t device, uint32_t subsystem, int timeout_ms = 5000);
    // A device request sent without waiting for its answer (a flood); drain() reads the answers.
    bool send_device(uint16_t device, uint32_t subsystem);
    // Reads what came so far without waiting; the number of datagrams.
    size_t drain();
    // The whole file through its size and one read of it, or nothing (error() says why).
    std::optional<std::string> fetch(const std::string& name, int timeout_ms = 5000);

private:
    // The next answer to request `number`; false (error_ set) when none came or another did.
    bool answer_to(uint32_t number, BootAnswer& out, int timeout_ms);

    BootLoaderStandin socket_;
    uint32_t next_ = 1;
    std::string error_;
};

}  // namespace peers
