/*
 * Builds the start-up configuration from config.xml and can later rewrite one port in that file.
 * load_config_from first adds the database entry, then lets one reader per section copy what the
 * file gives, and last fills the gaps, where an empty string or a zero port means "not given".
 * That last pass also runs when the file could not be read, so the record is complete either way.
 * LoadConfig only supplies the real folder, name and address lookup. The save functions work on
 * the file alone and share no state with the loader.
 */
#include "config/LoadConfig.h"

#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/path_util.h"
#include "config/exe_location.h"
#include "ustd/log.h"

#ifndef ORV_IBGS_HOST
#define ORV_IBGS_HOST "127.0.0.1"
#endif
#ifndef ORV_P2P_REGSVR_HOST
#define ORV_P2P_REGSVR_HOST "127.0.0.1"
#endif
#ifndef ORV_P2P_SESSION_HOST
#define ORV_P2P_SESSION_HOST "127.0.0.1"
#endif

namespace cybs::config {

const char* default_ibgs_server_ip() {
    return ORV_IBGS_HOST;
}
const char* default_globalp2p_regsvr_ip() {
    return ORV_P2P_REGSVR_HOST;
}
const char* default_globalp2p_session_server_ip() {
    return ORV_P2P_SESSION_HOST;
}

namespace {

// Reads the elements of one section in their fixed order. The first element that is missing,
// has no text or does not parse ends the section: later elements keep their initial values.
class SectionReader {
public:
    explicit SectionReader(const tinyxml2::XMLElement* section) : section_(section) {}

    // A failed lookup leaves out untouched and still returns the reader, so a chain runs to its
    // end without checks between the calls.
    SectionReader& text(const char* name, std::string& out) {
        if (const char* t = next(name)) out = t;
        return *this;
    }
    SectionReader& port(const char* name, uint16_t& out) {
        int value = 0;
        if (const char* t = next(name)) {
            if (std::sscanf(t, "%d", &value) == 1) {
                // Only the low 16 bits are kept: 70000 becomes 4464, and 65536 becomes 0, which
                // load_config_from then replaces by the default port.
                out = static_cast<uint16_t>(static_cast<unsigned>(value) & 0xFFFFu);
            } else {
                stopped_ = true;
            }
        }
        return *this;
    }
    // Unlike a port, a 0 read here stays 0, because no later step fills these fields: max_day_mb 0
    // really means no cap.
    SectionReader& number(const char* name, uint32_t& out) {
        unsigned value = 0;
        if (const char* t = next(name)) {
            if (std::sscanf(t, "%u", &value) == 1) {
                out = value;
            } else {
                stopped_ = true;
            }
        }
        return *this;
    }

private:
    // The gate of every read: after the first failure, or with no section at all, it gives null,
    // so callers may pass a null section. The search is by name, so the order inside the file does
    // not matter, only the order of the calls. The text belongs to the document and must be copied
    // or parsed while that lives.
    const char* next(const char* name) {
        if (stopped_ || section_ == nullptr) return nullptr;
        const tinyxml2::XMLElement* e = section_->FirstChildElement(name);
        const char* t = e ? e->GetText() : nullptr;
        if (t == nullptr || *t == '\0') {
            stopped_ = true;
            return nullptr;
        }
        return t;
    }

    const tinyxml2::XMLElement* section_;
    bool stopped_ = false;
};

// The order of the chain decides what is lost: without bm_listen_port, barview_listen_port and
// ds_listen_port are not read either and take their defaults.
void read_bsparam(const tinyxml2::XMLElement* e, XmlConfig& c) {
    SectionReader(e)
        .text("bs_listen_ip", c.bs_listen_ip)
        .text("bs_listen_sync_ip", c.bs_listen_sync_ip)
        .port("client_listen_port", c.client_listen_port)
        .port("bs_listen_udp_port", c.bs_listen_udp_port)
        .port("bm_listen_port", c.bm_listen_port)
        .port("barview_listen_port", c.barview_listen_port)
        .port("ds_listen_port", c.ds_listen_port);
}

// bsp2p_port stands last, so it is read only when the six elements before it are present and
// readable.
void read_idc(const tinyxml2::XMLElement* e, XmlConfig& c) {
    SectionReader(e)
        .port("ibgs_udp_port", c.ibgs_udp_port)
        .text("ibgs_server_ip", c.ibgs_server_ip)
        .port("globalp2p_regsvr_port", c.globalp2p_regsvr_port)
        .text("globalp2p_regsvr_ip", c.globalp2p_regsvr_ip)
        .port("globalp2p_session_port", c.globalp2p_session_port)
        .text("globalp2p_session_server_ip", c.globalp2p_session_server_ip)
        .port("bsp2p_port", c.bsp2p_port);
}

// prefix_name is overwritten by load_config_from, but it still has to be present for storage_type
// and max_day_mb to be read.
void read_log(const tinyxml2::XMLElement* e, XmlConfig& c) {
    SectionReader(e)
        .text("directory", c.log.directory)
        .number("level", c.log.level)
        .text("prefix_name", c.log.prefix_name)
        .number("storage_type", c.log.storage_type)
        .number("max_day_mb", c.log.max_day_mb);
}

// Every element stands alone: a missing or unreadable one keeps its default (logged when unreadable).
void read_net(const tinyxml2::XMLElement* e, NetLimitsConfig& n) {
    if (e == nullptr) return;
    const std::pair<const char*, uint32_t*> fields[] = {
        {"send_queue_limit", &n.send_queue_limit},
        {"login_links_per_address", &n.login_links_per_address},
        {"login_links_total", &n.login_links_total},
        {"login_held_bytes", &n.login_held_bytes},
        {"login_silent_ms", &n.login_silent_ms},
        {"logged_in_held_bytes", &n.logged_in_held_bytes},
        {"logged_in_address_bytes", &n.logged_in_claimant_bytes},  // its older name: the one below wins
        {"logged_in_claimant_bytes", &n.logged_in_claimant_bytes},
        {"login_deadline_ms", &n.login_deadline_ms},
        {"logged_in_links_per_address", &n.logged_in_links_per_address},
        {"logged_in_idle_s", &n.logged_in_idle_s},
        {"agent_idle_s", &n.agent_idle_s},
        {"server_idle_s", &n.server_idle_s},
        {"logged_in_frame_ms", &n.logged_in_frame_ms},
        {"descriptor_reserve", &n.descriptor_reserve},
        {"link_queued_requests", &n.link_queued_requests},
        {"link_queued_bytes", &n.link_queued_bytes},
    };
    // Rows are applied from top to bottom, so of two names for one field the later row wins; if
    // the later one is absent or unreadable, the earlier one's value stays.
    for (const auto& [name, out] : fields) {
        const tinyxml2::XMLElement* value = e->FirstChildElement(name);
        if (value == nullptr) continue;
        unsigned number = 0;
        // Zero is refused like unreadable text, so no limit can be set to 0 from the file.
        if (value->QueryUnsignedText(&number) == tinyxml2::XML_SUCCESS && number != 0) {
            *out = number;
        } else {
            ustd::log::print(ustd::log::kError, __FILE__, __LINE__, "cybs::config::LoadConfig",
                             "config.xml: net/%s is not a positive number, default %u kept", name, *out);
        }
    }
}

// The log folder is always below the executable's folder: either separator is accepted in the
// file, leading separators are dropped, and the result ends in '/'.
std::string log_folder(const std::string& exe_dir, std::string directory) {
    // With the folder "/opt/srv", the text "\logs\bs" becomes "/logs/bs", then "logs/bs", and the
    // result is "/opt/srv/logs/bs/". An empty text, or one of separators only, gives the
    // executable's folder itself.
    for (char& ch : directory) {
        if (ch == '\\') ch = '/';
    }
    size_t first = directory.find_first_not_of('/');
    directory = first == std::string::npos ? std::string() : directory.substr(first);
    std::string folder = exe_dir;
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += directory;
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string listen_address(const std::string& configured, bool loopback_too,
                           const std::function<std::string()>& local_ip) {
    if (!configured.empty() && configured != "0.0.0.0" && !(loopback_too && configured == "127.0.0.1")) {
        return configured;
    }
    // Calling an empty std::function would throw, so a missing lookup counts as an unknown
    // address, and the result is then empty.
    std::string ip = local_ip ? local_ip() : std::string();
    // A host name that resolves to loopback would leave the listener out of reach of other
    // machines, so all interfaces are used instead.
    if (ip == "127.0.0.1") return "0.0.0.0";
    return ip;
}

void default_port(uint16_t& port, uint16_t value) {
    if (port == 0) port = value;
}

void default_host(std::string& host, const char* value) {
    if (host.empty()) host = value;
}

}  // namespace

// Expects a fresh record: a second call on the same one adds a second database entry and keeps
// earlier values wherever the file is silent.
bool load_config_from(XmlConfig& c, const std::string& exe_dir, const std::string& exe_name,
                      const std::function<std::string()>& local_ip) {
    // The data cache finds its connection by this name; the entry is there whatever the file says.
    // The stored Windows form "data\data.db" becomes the native path below the program's folder.
    c.dbs.push_back(DbConfig{"qndsbsdb", base::path_join(exe_dir, "data\\data.db")});

    tinyxml2::XMLDocument doc;
    const std::string path = base::path_join(exe_dir, "config.xml");
    const tinyxml2::XMLElement* root = nullptr;
    // The root is taken whatever its name. It points into doc, which must outlive the reads below.
    if (doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS) root = doc.FirstChildElement();
    if (root == nullptr) {
        ustd::log::print(ustd::log::kError, __FILE__, __LINE__, "cybs::config::LoadConfig",
                         "bs read config.xml failed");
    } else {
        read_bsparam(root->FirstChildElement("bsparam"), c);
        read_idc(root->FirstChildElement("idc"), c);
        read_log(root->FirstChildElement("log"), c);
        read_net(root->FirstChildElement("net"), c.net);
    }

    // Must follow the reading, since it turns the configured text into the full folder path.
    c.log.directory = log_folder(exe_dir, c.log.directory);
    c.log.prefix_name = exe_name;

    // The main address may be set to loopback on purpose; the sync address may not, hence the
    // different flag.
    c.bs_listen_ip = listen_address(c.bs_listen_ip, false, local_ip);
    c.bs_listen_sync_ip = listen_address(c.bs_listen_sync_ip, true, local_ip);

    default_port(c.client_listen_port, kDefaultClientListenPort);
    default_port(c.bs_listen_udp_port, kDefaultBsListenUdpPort);
    default_port(c.bm_listen_port, kDefaultBmListenPort);
    default_port(c.barview_listen_port, kDefaultBarviewListenPort);
    default_port(c.ds_listen_port, kDefaultDsListenPort);

    default_host(c.ibgs_server_ip, default_ibgs_server_ip());
    default_host(c.globalp2p_regsvr_ip, default_globalp2p_regsvr_ip());
    default_host(c.globalp2p_session_server_ip, default_globalp2p_session_server_ip());
    default_port(c.ibgs_udp_port, kDefaultIbgsUdpPort);
    default_port(c.globalp2p_regsvr_port, kDefaultGlobalp2pRegsvrPort);
    default_port(c.globalp2p_session_port, kDefaultGlobalp2pSessionPort);
    default_port(c.bsp2p_port, kDefaultBsp2pPort);
    return true;
}

bool LoadConfig(XmlConfig& config) {
    return load_config_from(config, exe_dir(), exe_name(), local_ipv4);
}

// Each return before the temporary file is opened leaves the disk untouched, as the edits so far
// are only in memory.
bool save_bsp2p_port_in(const std::string& xml_path, uint32_t port) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(xml_path.c_str()) != tinyxml2::XML_SUCCESS) return false;
    tinyxml2::XMLElement* root = doc.FirstChildElement();
    tinyxml2::XMLElement* idc = root ? root->FirstChildElement("idc") : nullptr;
    if (idc == nullptr) return false;
    if (tinyxml2::XMLElement* old = idc->FirstChildElement("bsp2p_port")) idc->DeleteChild(old);
    // The largest value, 4294967295, takes 10 digits and the terminator, so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%u", port);
    tinyxml2::XMLElement* element = doc.NewElement("bsp2p_port");
    element->SetText(text);
    idc->InsertEndChild(element);

    // Written to a temporary file and renamed over the old one, so that a failed write
    // never leaves a cut-off config.xml behind.
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    const std::string tmp = xml_path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return false;
    // CStrSize counts the terminating null, which must not reach the file; the test keeps 0 - 1
    // from wrapping to a huge size.
    const size_t size = static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    bool ok = std::fwrite(printer.CStr(), 1, size, f) == size;
    // fflush hands the buffered bytes to the kernel and must come before fsync, which puts them on
    // disk. With ok on the right of &&, each step runs even after a failure, so the file is closed
    // in every case.
    ok = (std::fflush(f) == 0) && ok;
    ok = (::fsync(fileno(f)) == 0) && ok;
    struct stat st {};
    // The rename brings the new file's mode with it, so the old permission bits are copied first;
    // a failure here does not fail the save.
    if (::stat(xml_path.c_str(), &st) == 0) ::fchmod(fileno(f), st.st_mode & 07777);
    ok = (std::fclose(f) == 0) && ok;
    // After a failed write the rename is not tried, and the old config.xml stays in place.
    if (!ok || std::rename(tmp.c_str(), xml_path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool save_bsp2p_port(uint32_t port) {
    return save_bsp2p_port_in(exe_dir() + "/config.xml", port);
}

}  // namespace cybs::config
