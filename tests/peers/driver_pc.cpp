/*
 * Writes a small driver store and plays the PC that fetches a driver over numbered datagrams.
 * ask_device() returns the file names from one device answer; fetch() asks for a file's size and
 * then reads it in pieces. Both number their requests from next_ and have answer_to() check the
 * number echoed in word 0. Answers are taken in order of arrival, so those to send_device() must
 * be cleared with drain() first, or a leftover one fails the next call's check.
 */
#include "peers/driver_pc.h"

#include <filesystem>
#include <fstream>

#include "commudp/commudp_packet_io.h"

namespace peers {

namespace commudp = pkt::commudp;

namespace {

// The distance between piece offsets that fetch() expects; it has to match the piece size the
// server sends.
constexpr uint32_t kPiece = 1280;

bool write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

bool write_official_driver_store(const std::string& program_folder, const std::string& driver) {
    const std::filesystem::path folder = std::filesystem::path(program_folder) / "PNP" / "6.1_x64";
    std::error_code ec;
    // The error code is not looked at: if the folder is missing, the file writes below fail and
    // the function returns false.
    std::filesystem::create_directories(folder, ec);
    std::string first = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PNPInfoFirst>";
    for (uint32_t i = 0; i < 0x1000; ++i) {
        // The id is written in decimal, vendor in the high half and device in the low: i = 1 gives
        // 858980353. Each entry points to ID 8, the one index PnpSecond.xml describes, so all
        // cards share one package.
        first += "<VenDev><VenDevID>" + std::to_string(0x33330000u + i) +
                 "</VenDevID><SubVenDevID>0</SubVenDevID><RevisionID>0</RevisionID><NetworkCarName>c"
                 "</NetworkCarName><ID>8</ID></VenDev>";
    }
    return write(folder / "PnpFirst.xml", first + "</PNPInfoFirst>") &&
           write(folder / "PnpSecond.xml",
                 "<PNPInfoSecond><SecondIndex><ID>8</ID><RegFileNameNod></RegFileNameNod><DevInfor><ServerName>e1"
                 "</ServerName><GroupName>g</GroupName><SysFileName><FileName>e1.sys</FileName></SysFileName>"
                 "</DevInfor></SecondIndex></PNPInfoSecond>") &&
           write(folder / "e1.sys", driver);
}

DriverPc::DriverPc(const std::string& address) : socket_(address) {}

bool DriverPc::send_device(uint16_t device, uint32_t subsystem) {
    return socket_.send(900, commudp::kPnpGetDeviceInfor, BootLoaderStandin::pnp_device(0x3333, device, subsystem, 0, 6, 1, 64), next_++);
}

size_t DriverPc::drain() {
    size_t n = 0;
    BootAnswer a;
    while (socket_.receive(a, 0)) ++n;
    return n;
}

bool DriverPc::answer_to(uint32_t number, BootAnswer& out, int timeout_ms) {
    if (!socket_.receive(out, timeout_ms)) {
        error_ = "request " + std::to_string(number) + " not answered";
        return false;
    }
    if (out.words[0] != number) {
        error_ = "request " + std::to_string(number) + " answered by the answer to " + std::to_string(out.words[0]);
        return false;
    }
    return true;
}

DriverPc::DeviceAnswer DriverPc::ask_device(uint16_t device, uint32_t subsystem, int timeout_ms) {
    DeviceAnswer out;
    // Noted before send_device() uses this number and moves next_ on.
    const uint32_t number = next_;
    BootAnswer a;
    if (!send_device(device, subsystem) || !answer_to(number, a, timeout_ms)) return out;
    if (a.words[1] != (commudp::kPnpGetDeviceInfor | commudp::kAckBit)) {
        error_ = "device request answered with command " + std::to_string(a.words[1]);
        return out;
    }
    // A refusal counts as answered too; result then tells it apart, and the body is not parsed.
    out.answered = true;
    out.result = a.words[4];
    if (out.result != 0) return out;
    LeReader r(a.body);
    r.text();  // the card's name
    // r.ok() is part of the loop conditions so that a large count in a damaged answer stops at the
    // first failed read.
    for (uint32_t n = r.u32(); r.ok() && n > 0; --n) r.text();  // the registry files
    for (uint32_t groups = r.u32(); r.ok() && groups > 0; --groups) {
        r.text();
        r.text();
        for (uint32_t n = r.u32(); r.ok() && n > 0; --n) out.files.push_back(r.text());
    }
    // answered stays true here and files may hold only part of the list, so error() is what shows
    // the damage.
    if (!r.ok() || !r.at_end()) error_ = "device answer cut short or too long";
    return out;
}

std::optional<std::string> DriverPc::fetch(const std::string& name, int timeout_ms) {
    uint32_t number = next_++;
    BootAnswer a;
    if (!socket_.send(900, commudp::kPnpGetFileInfor, BootLoaderStandin::file_infor(name), number) ||
        !answer_to(number, a, timeout_ms)) {
        return std::nullopt;
    }
    LeReader size_reader(a.body, 64);
    const uint32_t size = size_reader.u32();
    if (a.words[4] != 0 || !size_reader.ok()) {
        error_ = name + ": no size (result " + std::to_string(a.words[4]) + ")";
        return std::nullopt;
    }
    number = next_++;
    if (!socket_.send(900, commudp::kPnpReadFileData, BootLoaderStandin::read_file(name, 0, size), number)) return std::nullopt;
    std::string bytes;
    // One request brings all the pieces, so each echoes the same number and the offset alone tells
    // them apart. A size of 3000 expects offsets 0, 1280 and 2560; a lost or swapped piece ends
    // the fetch.
    for (uint32_t done = 0; done < size; done += kPiece) {
        if (!answer_to(number, a, timeout_ms)) return std::nullopt;
        if (a.words[4] != 0) {
            error_ = name + ": read refused after " + std::to_string(bytes.size()) + " bytes";
            return std::nullopt;
        }
        LeReader r(a.body, 64);
        const uint32_t offset = r.u32(), length = r.u32();
        // The data starts at byte 72, after 64 bytes and the two words just read, so a 1280-byte
        // piece needs a body of exactly 1352 bytes.
        if (!r.ok() || offset != done || a.body.size() != 72 + length) {
            error_ = name + ": piece at " + std::to_string(done) + " malformed";
            return std::nullopt;
        }
        bytes += a.body.substr(72);
    }
    return bytes;
}

}  // namespace peers
