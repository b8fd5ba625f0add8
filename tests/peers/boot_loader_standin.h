#pragma once
// A stand-in for a diskless PC's boot loader and the diskless tools: plain datagrams of the
// little-endian diskless client protocol, written and read byte by byte from the protocol (a
// 24-byte head of six u32 words, then the body), from a socket bound to a loopback address of
// the test's choice (the server knows PCs by their address).
#include <cstdint>
#include <string>
#include <vector>

namespace peers {

// Little-endian body builder.
class LeBytes {
public:
    LeBytes& u8(uint8_t v);
    LeBytes& u16(uint16_t v);
    LeBytes& u32(uint32_t v);
    LeBytes& raw(const std::string& bytes);
    // A fixed field of n bytes: the text, then zeros.
    LeBytes& fixed(const std::string& text, size_t n);
    const std::string& bytes() const { return b_; }

private:
    std::string b_;
};

// Little-endian reader; ok() false once a read ran past the end.
class LeReader {
public:
    explicit LeReader(const std::string& bytes, size_t pos = 0) : b_(bytes), pos_(pos) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    std::string raw(size_t n);
    // A counted text (u32 length, then the bytes).
    std::string text();
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == b_.size(); }

private:
    const std::string& b_;
    size_t pos_;
    bool ok_ = true;
};

struct BootAnswer {
    uint32_t words[6] = {};  // word0, command id, total length, word3, word4, word5
    std::string body;
    std::string datagram;
};

class BootLoaderStandin {
public:
    // Binds local_ip (any 127.x.y.z) at a free port; ok() false when it could not.
    explicit BootLoaderStandin(const std::string& local_ip = "127.0.0.1");
    ~BootLoaderStandin();
    BootLoaderStandin(const BootLoaderStandin&) = delete;
    BootLoaderStandin& operator=(const BootLoaderStandin&) = delete;
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }

    // One request: head (word0, id, length, 0, 0, word5) and body, to server_ip:server_port.
    bool send(uint16_t server_port, uint32_t cmd_id, const std::string& body, uint32_t word0 = 0, uint32_t word5 = 0,
              const std::string& server_ip = "127.0.0.1");
    bool send_raw(uint16_t server_port, const std::string& datagram, const std::string& server_ip = "127.0.0.1");
    // The next datagram within timeout_ms; false when none came.
    bool receive(BootAnswer& out, int timeout_ms = 5000);

    // Bodies of the requests.
    static std::string discover(const std::string& mac6, uint32_t boot_type, uint32_t memory_mb);
    static std::string ask_config(uint8_t kind, const std::string& mac6, uint32_t first_ip, uint32_t last_ip);
    static std::string find_reg(const std::string& mac6, const std::string& name);
    static std::string reg_addr(const std::string& mac6, uint32_t ip);
    static std::string file_infor(const std::string& name);
    static std::string read_file(const std::string& name, uint32_t offset, uint32_t length);
    // The network card (vendor and device ids, subsystem ids, revision) and the client system.
    static std::string pnp_device(uint16_t vendor, uint16_t device, uint32_t subsystem, uint16_t revision,
                                  uint16_t major, uint16_t minor, uint16_t bits);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace peers
