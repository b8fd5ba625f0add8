#pragma once
// One driver store folder in memory: its two index documents and the maps read from them.
// PnpFirst.xml maps a network card's PCI ids to a driver package id, PnpSecond.xml lists the
// files of every package. Guarded by the loader's mutex while loaded or written and by the
// driver store's locks while looked up.
#include <tinyxml.h>

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pnpidx {

// Second-index id of a device known to have no driver.
constexpr uint32_t kNoDriver = 0xFFFFFFFFu;
// Longest texts kept, in bytes (longer ones are cut at a character boundary).
constexpr size_t kCardNameBytes = 126;
constexpr size_t kServerNameBytes = 14;
constexpr size_t kGroupNameBytes = 30;
// Longest file name of a record; a longer one refuses its record.
constexpr size_t kFileNameBytes = 127;

struct PNPDeviceKey {
    uint32_t VenDevID = 0;
    uint32_t SubVenDevID = 0;
    uint32_t RevisionID = 0;
    auto operator<=>(const PNPDeviceKey&) const = default;
};

struct PNPFirstIndexInfo {
    std::string card_name;
    uint32_t second_id = 0;  // kNoDriver: no driver
    uint32_t requester = 0;  // host-order address of the last client that asked; not stored
};

struct PNPSecondIndexInfo {
    std::vector<std::string> reg_files;  // relative to the store folder
    std::string server_name;
    std::string group_name;
    std::vector<std::string> sys_files;  // relative to the store folder
};

class PNPInfoContextEx {
public:
    virtual ~PNPInfoContextEx();
    // Drops both documents and empties both maps.
    void reset();

    uint8_t loading = 0;
    uint8_t loaded = 0;
    std::string folder;  // native, ending with '/'
    std::unique_ptr<TiXmlDocument> first_document;
    std::unique_ptr<TiXmlDocument> second_document;
    std::map<PNPDeviceKey, PNPFirstIndexInfo> first_index;
    std::map<uint32_t, PNPSecondIndexInfo> second_index;
};

}  // namespace pnpidx
