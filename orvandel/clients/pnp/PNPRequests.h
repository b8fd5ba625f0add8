#pragma once
// The records of the driver store's three questions, filled by the boot-time handlers.
#include <cstdint>
#include <string>
#include <vector>

namespace pnp {

struct PNPFileGroup {
    std::string server_name;
    std::string group_name;
    std::vector<std::string> files;  // relative to LPNP
};

// Which driver belongs to a network card and client system.
struct PNPDevRequest {
    uint32_t client = 0;  // host-order address of the asking client
    uint32_t unread0 = 0;
    uint32_t VenDevID = 0;
    uint32_t SubVenDevID = 0;
    uint32_t RevisionID = 0;
    uint32_t unread1 = 0;
    uint32_t unread2 = 0;
    uint32_t unread3 = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t bits = 0;
    // Filled by the store.
    std::string card_name;
    std::vector<PNPFileGroup> file_groups;
    std::vector<std::string> reg_files;
};

// The size of a named file.
struct PNPFileRequest {
    uint32_t client = 0;
    std::string name;  // as the client wrote it, Windows form
    uint32_t size = 0;  // filled by the store
};

// A piece of a named file: data receives min(length, size - offset) bytes, never more.
struct PNPReadRequest {
    uint32_t client = 0;
    std::string name;
    uint32_t offset = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;  // filled by the store
};

}  // namespace pnp
