/*
 * Checks, sorts and packs the safety-centre rule entries on their way between the data model and
 * the server. SafetyCentre copies the lists and the switch word from the model; one list goes out
 * through List into a SafetyListEditor and comes back through Edited, which marks the copy dirty.
 * Save then builds one request from the four lists and writes the model only after that request
 * has left.
 */
#include "policy/SafetyRules.h"

#include <algorithm>

#include "common/formatters.h"
#include "datamgr/DataMgr.h"
#include "platform/ini_document.h"

namespace lumisk::policy {

const SafetyKindTexts& SafetyTexts(uint32_t kind) {
    static const SafetyKindTexts kTexts[] = {
        {"进程保护设置", "进程保护信息列表:", "请在下列输入框输入客户机进程完整路径(不区分大小写),例如:E:\\qq\\qq.exe",
         "请输入客户机上的进程完整路径。", "进程完整路径"},
        {"进程阻止设置", "进程阻止信息列表:",
         "请在下列输入框输入进程名(不区分大小写),例如:360Safe.exe  \r\n或者输入进程文件MD5码,例如:d41d8cd98f00b204e9800998ecf8427e",
         "请输入进程名或者MD5码。", "进程名或MD5码"},
        {"窗口阻止设置", "窗口阻止信息列表:", "请在下列输入框输入窗口名称(不区分大小写),例如:qq", "请输入窗口名称。", "窗口名称"},
        {"网站阻止设置", "网址阻止信息列表:", "请在下列输入框输入完整网址(不区分大小写),例如:www.example.com",
         "请输入完整网址。", "完整网址"},
    };
    // Kinds are the values 1, 2, 4 and 8, not indexes. Kind 1 and unknown kinds share the first
    // row, so the returned reference is valid for every input.
    switch (kind) {
    case 2: return kTexts[1];
    case 4: return kTexts[2];
    case 8: return kTexts[3];
    default: return kTexts[0];
    }
}

std::string SafetyEntryRefusal(uint32_t kind, const std::string& entry) {
    if (entry.empty()) return SafetyTexts(kind).empty_message;
    // The server keeps each entry as a key of an ini file: the ini layer's own rule of keys.
    using Fault = platform::IniDocument::NameFault;
    const char* why = nullptr;
    switch (platform::IniDocument::key_name_fault(entry)) {
    case Fault::kNone: return "";
    case Fault::kEmpty: return SafetyTexts(kind).empty_message;
    case Fault::kLineBreak: why = "不能包含回车、换行或空字符"; break;
    case Fault::kEquals: why = "不能包含“=”"; break;
    case Fault::kBracket: why = "不能包含“]”"; break;
    case Fault::kSplitCharacter: why = "以不完整的汉字结尾"; break;
    case Fault::kEdgeBlank: why = "开头或结尾不能有空格或制表符"; break;
    case Fault::kLeadingMark: why = "不能以“[”、“;”或“#”开头"; break;
    }
    return "“" + entry + "”无法保存：" + why + "，请修改后重新输入。";
}

pkt::bsbv::UpdateProcessSafeInfo BuildSafetyRequest(const SafetyMap& rules, uint32_t switches) {
    pkt::bsbv::UpdateProcessSafeInfo body;
    // Walks the fixed kinds and not the map, so a map key outside the four is not sent.
    for (uint32_t kind : kSafetyKinds) {
        auto it = rules.find(kind);
        if (it == rules.end()) continue;
        for (const std::string& entry : it->second) body.items.push_back({cy::bv::to_upper_text(entry), kind});
    }
    body.options = switches;
    return body;
}

namespace {

// The order of the sorted list box: letters compared without their case, then byte by byte.
bool list_order(const std::string& a, const std::string& b) {
    const std::string ua = cy::bv::to_upper_text(a), ub = cy::bv::to_upper_text(b);
    // The raw bytes decide between texts that differ only in case: "QQ.exe" comes before "qq.exe"
    // because 'Q' is 0x51 and 'q' is 0x71.
    return ua != ub ? ua < ub : a < b;
}

}  // namespace

SafetyListEditor::SafetyListEditor(uint32_t kind, std::vector<std::string> entries)
    : kind_(kind), entries_(std::move(entries)) {
    std::sort(entries_.begin(), entries_.end(), list_order);
}

std::string SafetyListEditor::Add(const std::string& entry) {
    std::string refusal = SafetyEntryRefusal(kind_, entry);
    if (!refusal.empty()) return refusal;
    // upper_bound needs entries_ sorted by this same list_order, as the constructor leaves it.
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), entry, list_order), entry);
    changed_ = true;
    return "";
}

std::string SafetyListEditor::Delete(std::vector<size_t> rows) {
    if (rows.empty()) return "请选择需要删除的行。";
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Erasing from the highest row down keeps the lower indexes right. Rows {3, 1, 3} become {1,
    // 3}, then 3 goes and then 1; without unique the second 3 would take the neighbour that moved
    // up.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it < entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(*it));
    }
    changed_ = true;
    return "";
}

SafetyCentre::SafetyCentre(cy::bv::DataMgr& model, PolicyRequests& requests)
    : model_(model), requests_(requests), switches_(model.get_process_safe_options()) {
    model_.get_process_safe_items(rules_);
}

std::vector<std::string> SafetyCentre::List(uint32_t kind) const {
    auto it = rules_.find(kind);
    return it == rules_.end() ? std::vector<std::string>() : it->second;
}

void SafetyCentre::Edited(uint32_t kind, const SafetyListEditor& editor) {
    if (!editor.changed()) return;
    dirty_ = true;
    rules_[kind] = editor.entries();
}

bool SafetyCentre::Save(uint32_t switches) {
    if (!dirty_ && switches == switches_) return false;
    // The model keeps the texts as typed; the request carries them upper-cased.
    pkt::bsbv::QueryProcessSafeItemInfoAck stored;
    for (uint32_t kind : kSafetyKinds) {
        for (const std::string& entry : List(kind)) stored.items.push_back({entry, kind});
    }
    stored.options = switches;
    // Not sent (no link): the edits stay unsaved.
    if (!requests_.update_safety_rules(BuildSafetyRequest(rules_, switches))) return false;
    model_.set_process_safe_info(stored);
    // The sent switches become the new baseline, so a second Save with the same value sends
    // nothing.
    switches_ = switches;
    dirty_ = false;
    return true;
}

}  // namespace lumisk::policy
