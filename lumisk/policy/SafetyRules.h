#pragma once
// The safety-centre rules without widgets: the four lists (1 protected processes, 2 blocked
// processes, 4 blocked windows, 8 blocked web sites) and their switch word, the entry check, the
// editor of one list and the save that sends everything in one request. The server keeps the
// entries as key names of an ini file, so an entry the ini layer could not store is refused at input. UI thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bsbv/bsbv_packet_io.h"
#include "policy/PolicyRequests.h"

namespace cy::bv {
class DataMgr;
}

namespace lumisk::policy {

using SafetyMap = std::map<uint32_t, std::vector<std::string>>;
inline constexpr uint32_t kSafetyKinds[] = {1, 2, 4, 8};

// Texts of one kind: window title, list title, hint, message for an empty entry.
struct SafetyKindTexts {
    const char* window_title;
    const char* list_title;
    const char* hint;
    const char* empty_message;
    const char* entry_box;  // the entry box's name in a refusal
};
const SafetyKindTexts& SafetyTexts(uint32_t kind);

// The message refusing, by name, an entry the server could not store as an ini key (the ini
// layer's own rule, platform::IniDocument::key_name_fault); empty when accepted. An empty entry
// gets the kind's own message.
std::string SafetyEntryRefusal(uint32_t kind, const std::string& entry);

// The request: kinds 1, 2, 4, 8 in order, each list in order, entries upper-cased (ASCII
// letters only: the trail bytes of GBK characters stay as they are), then the switch word.
pkt::bsbv::UpdateProcessSafeInfo BuildSafetyRequest(const SafetyMap& rules, uint32_t switches);

// One list being edited: kept sorted as the list box shows it (letters without their case), and
// saved in that order.
class SafetyListEditor {
public:
    SafetyListEditor(uint32_t kind, std::vector<std::string> entries);
    // "添加": the refusal message, or empty when added.
    std::string Add(const std::string& entry);
    // "删除" of the given rows: the message when none is given.
    std::string Delete(std::vector<size_t> rows);
    const std::vector<std::string>& entries() const { return entries_; }
    bool changed() const { return changed_; }

private:
    uint32_t kind_;
    std::vector<std::string> entries_;
    bool changed_ = false;
};

// The dialog's working copy: switches and lists; Save sends only when something changed.
class SafetyCentre {
public:
    SafetyCentre(cy::bv::DataMgr& model, PolicyRequests& requests);
    uint32_t switches() const { return switches_; }
    std::vector<std::string> List(uint32_t kind) const;
    // An editor's result for a kind.
    void Edited(uint32_t kind, const SafetyListEditor& editor);
    // true when a request was sent; false when nothing changed, or when it did not leave (then
    // Unsaved stays true).
    bool Save(uint32_t switches);
    bool Unsaved(uint32_t switches) const { return dirty_ || switches != switches_; }

private:
    cy::bv::DataMgr& model_;
    PolicyRequests& requests_;
    uint32_t switches_;
    SafetyMap rules_;
    bool dirty_ = false;
};

}  // namespace lumisk::policy
