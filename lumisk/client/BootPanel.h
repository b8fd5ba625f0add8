#pragma once
// The boot and display block the three client editors share, without its widgets: the slot
// cascade of the four boot images, the restore points the slots resolve to, the resolution and
// refresh-rate readings, and the server choices. Pure over copies of the data model; UI thread.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cy::bv {
class DataMgr;
}

namespace lumisk::client {

extern const char* const kChoosePlaceholder;   // "<-请选择->"
extern const char* const kAutoBalanceText;     // "自动负载均衡"
extern const char* const kUnknownRestorePoint;  // "<-未知还原点->"

struct BootSlots {
    std::array<uint32_t, 4> image{};
    std::array<uint32_t, 4> config{};
    bool complete(size_t slot) const { return image[slot] != 0 && config[slot] != 0; }
};

// Slot k is enabled only when every slot before it is complete (slot 0 always).
std::array<bool, 4> SlotEnabled(const BootSlots& slots);
// The first incomplete slot among 0..2 (its configuration combo shows the placeholder), -1 none.
int FirstIncompleteSlot(const BootSlots& slots);

// The configurations of an image in the model's order (id, name).
std::vector<std::pair<uint32_t, std::string>> ImageConfigs(cy::bv::DataMgr& model, uint32_t image);
// The slot's configuration after its image changed or the editor opened: the wanted id when the
// image has it, its first configuration when wanted is 0, else 0. An image of 0 keeps `current`.
uint32_t PickConfig(cy::bv::DataMgr& model, uint32_t image, uint32_t wanted, uint32_t current);
// The static text of a slot: its configuration's current restore point, or "<-未知还原点->".
std::string SlotRestorePointText(cy::bv::DataMgr& model, uint32_t image, uint32_t config);

struct ResolvedSlots {
    std::vector<uint32_t> disk_ids;
    std::string question;  // asked (Yes/No) before going on; empty: no question
};
// The restore points of the slots up to the first that does not resolve. images_listed: the
// default-image combo holds at least one image.
ResolvedSlots ResolveBootSlots(cy::bv::DataMgr& model, const BootSlots& slots, bool images_listed);

// A value read from a list-or-custom pair of controls.
struct PanelRead {
    bool ok = true;
    uint32_t value = 0;
    std::string message;
    int focus = 0;  // 1 width (or refresh) box, 2 height box
};
// custom: the entry mode; selected_value: the item's data, or -1 for the placeholder or none;
// keep_allowed: the batch modify reads the placeholder as 0 ("keep").
PanelRead ReadResolution(bool custom, int64_t selected_value, const std::string& width, const std::string& height,
                         bool keep_allowed);
PanelRead ReadRefreshRate(bool custom, int64_t selected_value, const std::string& rate, bool keep_allowed);

// Showing a stored value: the list item index in the table (1-based after the placeholder),
// or -1 when custom mode is needed (a non-zero value not listed); 0 for value 0 with no default.
int ResolutionIndex(uint32_t value);
int RefreshIndex(uint32_t value);

// Server choices of a role bit (2 diskless, 4 game disk): "自动负载均衡" (0) then the servers.
std::vector<std::pair<std::string, uint32_t>> ServerChoices(cy::bv::DataMgr& model, uint32_t role);

}  // namespace lumisk::client
