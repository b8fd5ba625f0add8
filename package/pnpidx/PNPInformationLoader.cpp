/*
 * Keeps the driver store indexes in step between disk and memory: two XML files per store folder
 * become two maps, device key to package id and package id to file lists. Init fixes the context
 * array and program folder, prepares the LPNP folders and calls LoadAll, which empties the
 * contexts, sets their folders, parses the documents and fills the maps. WriteMemoryToFile goes
 * the other way, from maps to files. mutex_ covers documents, maps and the write step; methods
 * that need it lock it themselves, while the two ReadPnp methods rely on LoadSingleContextElement
 * holding it.
 */
#include "pnpidx/PNPInformationLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "platform/gbk_scan.h"
#include "platform/native_name.h"
#include "platform/path_guard.h"
#include "ustd/log.h"

namespace pnpidx {

namespace {

constexpr const char* kFirstFile = "PnpFirst.xml";
constexpr const char* kSecondFile = "PnpSecond.xml";

// The text of an element's first child, "" when that is not a text.
std::string text_of(const TiXmlElement* element) {
    const TiXmlNode* child = element ? element->FirstChild() : nullptr;
    const TiXmlText* text = child ? child->ToText() : nullptr;
    return text && text->Value() ? std::string(text->Value()) : std::string();
}

// A decimal text read as a 64-bit number and kept as its low 32 bits; 0 without a text.
uint32_t number_of(const TiXmlElement* element) {
    // The 64-bit read lets "4294967295" through, which a 32-bit signed number could not hold; it
    // comes back as 0xFFFFFFFF, the same as "-1". A text that does not start with a number gives
    // 0.
    const std::string text = text_of(element);
    return static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

void add_text(TiXmlElement* parent, const char* name, const std::string& value) {
    // LinkEndChild hands the node to its parent, which deletes it with the tree, so nothing is
    // freed by hand here.
    TiXmlElement* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(value));
    parent->LinkEndChild(e);
}

void add_number(TiXmlElement* parent, const char* name, uint32_t value) { add_text(parent, name, std::to_string(value)); }

// The document's root element after every child of it is removed; made when missing.
TiXmlElement* empty_root(TiXmlDocument& document, const char* name) {
    // A document whose load failed may hold part of a tree, so it is emptied before a root is
    // looked for.
    if (document.Error()) document.Clear();
    TiXmlElement* root = document.FirstChildElement();
    if (root == nullptr) {
        // Without a root, whatever else the document holds is dropped, so that the declaration
        // comes out first.
        document.Clear();
        document.LinkEndChild(new TiXmlDeclaration("1.0", "gb2312", ""));
        root = new TiXmlElement(name);
        document.LinkEndChild(root);
    }
    root->Clear();
    return root;
}

// A file name of a record: short enough and relative to its store folder.
bool file_name_ok(const std::string& name, std::string* reason) {
    if (name.size() > kFileNameBytes) {
        *reason = "name longer than 127 bytes";
        return false;
    }
    // Only the verdict is used: the confined path is thrown away, and the record keeps its name
    // relative to the store folder.
    std::string confined;
    return platform::confine_native("/", name, &confined, reason);
}

// A file or folder already on disk in another letter case is used as it is spelled there, so a
// save replaces that file instead of adding a second one beside it. The given spelling serves when
// nothing is found.
std::string found_or_named(const std::string& folder, const char* name) {
    const std::string found = platform::find_entry_nocase(folder, name);
    return found.empty() ? folder + "/" + name : found;
}

std::string index_file(const std::string& folder, const char* name) {
    // context_folder ends its result with '/', which is cut off here because found_or_named puts
    // in its own.
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return found_or_named(dir, name);
}

// Replaces `path` with the printed document.
bool save(const TiXmlDocument& document, const std::string& path, const platform::WriteStep& step) {
    TiXmlPrinter printer;
    document.Accept(&printer);
    platform::ReplaceOptions options;
    options.write_step = step;
    std::string reason;
    if (!platform::replace_file(path, std::string(printer.CStr(), printer.Size()), options, &reason)) {
        USTD_LOG(ustd::log::kError, "driver index %s not written: %s", platform::log_name(path).c_str(),
                 reason.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string cut_gbk(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = 0;
    while (end < text.size()) {
        const size_t n = platform::gbk::char_length(text, end);
        // With max 14, thirteen one-byte characters followed by a two-byte one are cut to 13
        // bytes: 13 + 2 exceeds 14, so the loop stops before the pair would be split.
        if (end + n > max) break;
        end += n;
    }
    return text.substr(0, end);
}

bool PNPInformationLoader::Init(PNPInfoContextEx* contexts, const std::string& program_folder) {
    // contexts_ stays set even when a later step fails, so only the first call with an array gets
    // past this check. The array is kept by pointer and must outlive its use by the loader.
    if (contexts_ != nullptr || contexts == nullptr) return false;
    contexts_ = contexts;
    program_folder_ = program_folder;
    while (program_folder_.size() > 1 && program_folder_.back() == '/') program_folder_.pop_back();
    // Must follow the assignment of program_folder_, from which store_root builds the path of
    // LPNP.
    if (!CheckLPNPDirExist()) return false;
    return LoadAll();
}

void PNPInformationLoader::set_write_step(platform::WriteStep step) {
    // Locked because WriteMemoryToFile uses write_step_ while it holds the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    write_step_ = std::move(step);
}

std::string PNPInformationLoader::store_root(const char* store) const { return found_or_named(program_folder_, store); }

std::string PNPInformationLoader::context_folder(size_t index) const {
    return found_or_named(store_root(kStore[index]), kSystem[index]) + "/";
}

bool PNPInformationLoader::CheckLPNPDirExist() {
    const std::string root = store_root("LPNP");
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        // EEXIST is accepted, since the folder may have been created between the two calls.
        if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
            USTD_LOG(ustd::log::kError, "Failed To Create Directory LPNP, code=%u", static_cast<unsigned>(errno));
        }
    } else if (!S_ISDIR(st.st_mode)) {
        // A plain file or a link in the folder's place: removed (a link's target is left alone).
        USTD_LOG(ustd::log::kWarning, "%s is not a folder; it is replaced by one",
                 platform::log_name(root).c_str());
        if (::unlink(root.c_str()) != 0 || ::mkdir(root.c_str(), 0755) != 0) {
            USTD_LOG(ustd::log::kError, "LPNP no found and created failed, Code:%u", static_cast<unsigned>(errno));
            return false;
        }
    }
    for (const char* system : {"5.1_x86", "6.1_x86", "6.1_x64"}) {
        const std::string folder = found_or_named(root, system);
        // Anything here that is not a folder, a link included, is removed so that mkdir can take
        // its name; for an existing folder mkdir fails and changes nothing.
        if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(folder.c_str());
        ::mkdir(folder.c_str(), 0755);  // its own failure shows as a missing index later
    }
    return true;
}

bool PNPInformationLoader::LoadAll() {
    if (contexts_ == nullptr) return false;
    // This step and the two below lock mutex_ themselves, and one thread cannot take a std::mutex
    // twice, so LoadAll must be called without it.
    ResetContexts(contexts_, kContexts);
    // reset leaves folder alone, so it is set here, before CreateDocument builds the file paths
    // from it.
    for (size_t i = 0; i < kContexts; ++i) contexts_[i].folder = context_folder(i);
    if (!CreateDocument(contexts_, kContexts)) return false;
    for (size_t i = 0; i < kContexts; ++i) {
        if (!LoadSingleContextElement(contexts_[i])) break;
    }
    return true;
}

void PNPInformationLoader::ResetContexts(PNPInfoContextEx* first, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count; ++i) first[i].reset();
}

namespace {

// A store that has no index yet (a fresh install, or a system no driver was ever stored for) is
// an empty store, not a fault; an index that is there and does not read is.
void log_index_not_loaded(const std::string& path, const TiXmlDocument& document) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        USTD_LOG(ustd::log::kDebug, "no driver index at %s: that store is empty",
                 platform::log_name(path).c_str());
        return;
    }
    USTD_LOG(ustd::log::kWarning, "xml PNPManager::LoadFile failed!Path=%s (%s)",
             platform::log_name(path).c_str(), document.ErrorDesc());
}

}  // namespace

bool PNPInformationLoader::CreateDocument(PNPInfoContextEx* first, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count; ++i) {
        PNPInfoContextEx& c = first[i];
        // The two flags tell LoadSingleContextElement what to pass over: only a parsed
        // PnpSecond.xml turns them to loading 0 and loaded 1. A PnpFirst.xml that did not load
        // changes neither, so the packages are still read without the cards.
        c.loading = 1;
        c.loaded = 0;
        try {
            c.first_document = std::make_unique<TiXmlDocument>();
            c.second_document = std::make_unique<TiXmlDocument>();
        } catch (const std::bad_alloc&) {
            USTD_LOG(ustd::log::kError, "failed alloc memory,szie=%u", static_cast<unsigned>(sizeof(TiXmlDocument)));
            return false;
        }
        const std::string first_path = index_file(c.folder, kFirstFile);
        // Legacy encoding makes TinyXML take the text as plain bytes and disregard the declared
        // charset. That fits GBK, whose trail bytes start at 0x40 and so cannot be mistaken for
        // '<' (0x3C) or '&' (0x26).
        if (!c.first_document->LoadFile(first_path.c_str(), TIXML_ENCODING_LEGACY)) {
            log_index_not_loaded(first_path, *c.first_document);
        }
        const std::string second_path = index_file(c.folder, kSecondFile);
        if (c.second_document->LoadFile(second_path.c_str(), TIXML_ENCODING_LEGACY)) {
            c.loading = 0;
            c.loaded = 1;
        } else {
            log_index_not_loaded(second_path, *c.second_document);
        }
    }
    return true;
}

bool PNPInformationLoader::LoadSingleContextElement(PNPInfoContextEx& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A store whose PnpSecond.xml did not load counts as done with empty maps; returning true lets
    // LoadAll go on to the next one.
    if (c.loaded != 1 || c.loading != 0) return true;
    bool result = true;
    const TiXmlElement* root = c.first_document ? c.first_document->RootElement() : nullptr;
    if (root != nullptr) {
        result = ReadPnpFirstIndexByRoot(&c, root);
    } else {
        USTD_LOG(ustd::log::kError, "failed RootElement,index=%s", platform::log_name(c.folder).c_str());
    }
    root = c.second_document ? c.second_document->RootElement() : nullptr;
    if (root == nullptr) {
        USTD_LOG(ustd::log::kError, "failed RootElement,index=%s", platform::log_name(c.folder).c_str());
        return false;
    }
    // The call stands before result so that the packages are read even when the card list failed;
    // the other way round, && would skip it.
    return ReadPnpSecondIndexByRoot(&c, root) && result;
}

// A record without one of its three key elements ends the read with false; the records before it
// stay in the map.
bool PNPInformationLoader::ReadPnpFirstIndexByRoot(PNPInfoContextEx* c, const TiXmlElement* root) {
    if (root == nullptr || c == nullptr) {
        USTD_LOG(ustd::log::kError, "PNPManager:fail to RootElement!");
        return false;
    }
    const TiXmlElement* record = root->FirstChildElement("VenDev");
    if (record == nullptr) {
        USTD_LOG(ustd::log::kDebug, "PNPManager:fail to VerDev!");  // an empty index (every card deleted)
        return true;
    }
    // Steps to the next sibling of any name, so the elements after the first VenDev need the three
    // key elements too.
    for (; record != nullptr; record = record->NextSiblingElement()) {
        const TiXmlElement* ven = record->FirstChildElement("VenDevID");
        if (ven == nullptr) {
            USTD_LOG(ustd::log::kError, "PNPManager:it's error read  for VenDevID!");
            return false;
        }
        const TiXmlElement* sub = record->FirstChildElement("SubVenDevID");
        if (sub == nullptr) {
            USTD_LOG(ustd::log::kError, "PNPManager:it's error read  for SubVenDevID!");
            return false;
        }
        const TiXmlElement* rev = record->FirstChildElement("RevisionID");
        if (rev == nullptr) {
            USTD_LOG(ustd::log::kError, "PNPManager:it's error read  for RevisionID!");
            return false;
        }
        const PNPDeviceKey key{number_of(ven), number_of(sub), number_of(rev)};
        PNPFirstIndexInfo info;
        // Unlike the key elements, a missing name or package id is only logged: the record is kept
        // with an empty name or with second_id 0.
        if (const TiXmlElement* name = record->FirstChildElement("NetworkCarName")) {
            info.card_name = cut_gbk(text_of(name), kCardNameBytes);
        } else {
            USTD_LOG(ustd::log::kError, "PNPManager:it's error read  for NetworkCarName:VenDevID=%u,SubVenDev=%u!",
                     key.VenDevID, key.SubVenDevID);
        }
        if (const TiXmlElement* id = record->FirstChildElement("ID")) {
            info.second_id = number_of(id);
        } else {
            USTD_LOG(ustd::log::kError, "PNPManager:it's error read  for FileIndexId:VenDevID=%u,SubVenDev=%u!",
                     key.VenDevID, key.SubVenDevID);
        }
        // Of several records with the same key the last one wins, whereas ReadPnpSecondIndexByRoot
        // stops at a repeated id.
        c->first_index[key] = std::move(info);
    }
    return true;
}

bool PNPInformationLoader::ReadPnpSecondIndexByRoot(PNPInfoContextEx* c, const TiXmlElement* root) {
    if (root == nullptr || c == nullptr) {
        USTD_LOG(ustd::log::kError, "PNPManager:fail to RootElement!");
        return false;
    }
    try {
        const TiXmlElement* record = root->FirstChildElement("SecondIndex");
        if (record == nullptr) {
            USTD_LOG(ustd::log::kDebug, "PNPManager:fail to SecondIndex!");  // an empty index
            return true;
        }
        for (; record != nullptr; record = record->NextSiblingElement()) {
            const TiXmlElement* id = record->FirstChildElement("ID");
            if (id == nullptr) {
                USTD_LOG(ustd::log::kError, "PNPManager:it's error read  for VenDevID!");
                return false;
            }
            const TiXmlElement* regs = record->FirstChildElement("RegFileNameNod");
            if (regs == nullptr) {
                USTD_LOG(ustd::log::kError, "PNPManager:fail to RegFileNameNod!");
                return false;
            }
            PNPSecondIndexInfo info;
            for (const TiXmlElement* r = regs->FirstChildElement("RegFileName"); r; r = r->NextSiblingElement("RegFileName")) {
                const std::string name = text_of(r);
                // An empty name ends the whole read, while a name refused by file_name_ok further
                // down costs only its own record.
                if (name.empty()) return false;
                info.reg_files.push_back(name);
            }
            const TiXmlElement* dev = record->FirstChildElement("DevInfor");
            if (dev == nullptr) return false;
            // A record may carry several of these elements: their system files are gathered in one
            // list, while a later server or group name replaces an earlier one. WriteMemoryToFile
            // writes them back as a single DevInfor.
            for (; dev != nullptr; dev = dev->NextSiblingElement()) {
                if (const TiXmlElement* server = dev->FirstChildElement("ServerName")) {
                    info.server_name = cut_gbk(text_of(server), kServerNameBytes);
                }
                if (const TiXmlElement* group = dev->FirstChildElement("GroupName")) {
                    info.group_name = cut_gbk(text_of(group), kGroupNameBytes);
                }
                const TiXmlElement* files = dev->FirstChildElement("SysFileName");
                if (files == nullptr) return false;
                for (const TiXmlElement* f = files->FirstChildElement("FileName"); f; f = f->NextSiblingElement("FileName")) {
                    const std::string name = text_of(f);
                    if (name.empty()) return false;
                    info.sys_files.push_back(name);
                }
            }
            const uint32_t key = number_of(id);
            std::string reason;
            bool sound = true;
            for (const auto* list : {&info.reg_files, &info.sys_files}) {
                for (const std::string& name : *list) {
                    if (sound && !file_name_ok(name, &reason)) {
                        USTD_LOG(ustd::log::kError, "driver package %u of %s refused: file %s: %s", key,
                                 platform::log_name(c->folder).c_str(), name.c_str(), reason.c_str());
                        sound = false;
                    }
                }
            }
            // The record does not reach the map, so the next WriteMemoryToFile leaves it out of
            // the file as well.
            if (!sound) continue;
            // emplace does not overwrite: when an id comes twice, the first record stays and the
            // read ends with false.
            if (!c->second_index.emplace(key, std::move(info)).second) return false;
        }
    } catch (const std::exception&) {
        USTD_LOG(ustd::log::kError, "Fail to get value!");
        return false;
    }
    return true;
}

// Rebuilds both documents from the maps alone, so what the maps lack disappears from the files. A
// context that was reset or never loaded can be written too, since missing documents are made
// here.
bool PNPInformationLoader::WriteMemoryToFile(PNPInfoContextEx& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        if (!c.first_document) c.first_document = std::make_unique<TiXmlDocument>();
        if (!c.second_document) c.second_document = std::make_unique<TiXmlDocument>();
        TiXmlElement* first = empty_root(*c.first_document, "PNPInfoFirst");
        // std::map iterates in key order, so equal content is written in the same order however it
        // was added.
        for (const auto& [key, info] : c.first_index) {
            // A device remembered without a driver lives in memory only: any PC can invent one.
            if (info.second_id == kNoDriver) continue;
            TiXmlElement* record = new TiXmlElement("VenDev");
            add_number(record, "VenDevID", key.VenDevID);
            add_number(record, "SubVenDevID", key.SubVenDevID);
            add_number(record, "RevisionID", key.RevisionID);
            add_text(record, "NetworkCarName", info.card_name);
            add_number(record, "ID", info.second_id);
            first->LinkEndChild(record);
        }
        TiXmlElement* second = empty_root(*c.second_document, "PNPInfoSecond");
        for (const auto& [id, info] : c.second_index) {
            TiXmlElement* record = new TiXmlElement("SecondIndex");
            add_number(record, "ID", id);
            TiXmlElement* regs = new TiXmlElement("RegFileNameNod");
            for (const std::string& r : info.reg_files) add_text(regs, "RegFileName", r);
            record->LinkEndChild(regs);
            TiXmlElement* dev = new TiXmlElement("DevInfor");
            add_text(dev, "ServerName", info.server_name);
            add_text(dev, "GroupName", info.group_name);
            TiXmlElement* files = new TiXmlElement("SysFileName");
            for (const std::string& f : info.sys_files) add_text(files, "FileName", f);
            dev->LinkEndChild(files);
            record->LinkEndChild(dev);
            second->LinkEndChild(record);
        }
        // The package list first: PnpFirst.xml never names a package its partner lacks.
        return save(*c.second_document, index_file(c.folder, kSecondFile), write_step_) &&
               save(*c.first_document, index_file(c.folder, kFirstFile), write_step_);
    } catch (const std::exception&) {
        USTD_LOG(ustd::log::kError, "Fail to get value!");
        return false;
    }
}

}  // namespace pnpidx
