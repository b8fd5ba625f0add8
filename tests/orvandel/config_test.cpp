// config.xml: reading with its stopping rule and defaults, and the one-element rewrite.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/LoadConfig.h"
#include "temp_dir.h"

namespace {

using cybs::config::XmlConfig;

// The temporary folder stands in for the program's folder and "orvandel" for the executable's
// name; both show up in the expected log settings. The local address comes from a callback, so
// results don't depend on the machine's network. The lambda holds local_ip by reference, so it is
// valid only while this call runs.
XmlConfig load(const orvtest::TempDir& dir, const std::string& local_ip = "192.0.2.7") {
    XmlConfig c;
    cybs::config::load_config_from(c, dir.path(), "orvandel", [&] { return local_ip; });
    return c;
}

// The ports run from 7001 to 7009 in element order, each different from the others and from its
// default, so a swapped or unread element shows up in a comparison. Other tests edit this text by
// exact match, including indentation and newlines, so a change of spelling or spacing here has to
// be carried over to their search strings.
const char* const kFull = R"(<?xml version="1.0" encoding="gb2312"?>
<!-- bar server settings -->
<config>
  <bsparam>
    <bs_listen_ip>192.0.2.1</bs_listen_ip>
    <bs_listen_sync_ip>192.0.2.2</bs_listen_sync_ip>
    <client_listen_port>7001</client_listen_port>
    <bs_listen_udp_port>7002</bs_listen_udp_port>
    <bm_listen_port>7003</bm_listen_port>
    <barview_listen_port>7004</barview_listen_port>
    <ds_listen_port>7005</ds_listen_port>
  </bsparam>
  <idc>
    <ibgs_udp_port>7006</ibgs_udp_port>
    <ibgs_server_ip>gw.invalid</ibgs_server_ip>
    <globalp2p_regsvr_port>7007</globalp2p_regsvr_port>
    <globalp2p_regsvr_ip>reg.invalid</globalp2p_regsvr_ip>
    <globalp2p_session_port>7008</globalp2p_session_port>
    <globalp2p_session_server_ip>ses.invalid</globalp2p_session_server_ip>
    <bsp2p_port>7009</bsp2p_port>
  </idc>
  <log>
    <directory>logs</directory>
    <level>5</level>
    <prefix_name>ignored</prefix_name>
    <storage_type>2</storage_type>
  </log>
</config>
)";

// The ports of a record in a fixed order, for compact comparison.
std::vector<int> ports(const XmlConfig& c) {
    // Five bsparam ports come first, then four idc ports, in the order the elements have in kFull.
    // The expected lists below depend on position, so a port added or moved here shifts all of
    // them.
    return {c.client_listen_port,    c.bs_listen_udp_port,     c.bm_listen_port,
            c.barview_listen_port,   c.ds_listen_port,         c.ibgs_udp_port,
            c.globalp2p_regsvr_port, c.globalp2p_session_port, c.bsp2p_port};
}
// Same order as ports().
const std::vector<int> kDefaultPorts = {8805, 8806, 8807, 8808, 8809, 9987, 9014, 9003, 9802};

// Without a usable file every value takes its default and the database entry is there.
TEST(ConfigXml, missing_or_broken_file_gives_defaults) {
    // A null content and an empty one are different cases: the check below tests the pointer, so
    // "" still creates a file, with nothing in it.
    const struct {
        const char* what;
        const char* content;  // nullptr: no file
    } cases[] = {
        {"no file", nullptr},
        {"empty file", ""},
        {"not XML", "<config><bsparam>"},
        {"only a comment", "<!-- nothing -->"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps a file written by an earlier case from being read by a
        // later one.
        orvtest::TempDir dir;
        if (c.content) dir.write("config.xml", c.content);
        const XmlConfig cfg = load(dir);
        // ASSERT rather than EXPECT, because the next lines index dbs[0]. A failure here leaves
        // the whole test, not just the current case.
        ASSERT_EQ(cfg.dbs.size(), 1u);
        EXPECT_EQ(cfg.dbs[0].name, "qndsbsdb");
        EXPECT_EQ(cfg.dbs[0].path, dir.path() + "/data/data.db");
        EXPECT_EQ(cfg.log.directory, dir.path() + "/");
        EXPECT_EQ(cfg.log.prefix_name, "orvandel");
        EXPECT_EQ(ports(cfg), kDefaultPorts);
        // With no address configured, both listen addresses take what the callback in load()
        // returned.
        EXPECT_EQ(cfg.bs_listen_ip, "192.0.2.7");
        EXPECT_EQ(cfg.bs_listen_sync_ip, "192.0.2.7");
        EXPECT_EQ(cfg.ibgs_server_ip, cybs::config::default_ibgs_server_ip());
    }
}

// A complete file is read as written; prefix_name is always the executable's name.
TEST(ConfigXml, complete_file_is_read) {
    orvtest::TempDir dir;
    dir.write("config.xml", kFull);
    const XmlConfig c = load(dir);
    // The extra parentheses around the vector are needed: without them the preprocessor would
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(ports(c), (std::vector<int>{7001, 7002, 7003, 7004, 7005, 7006, 7007, 7008, 7009}));
    EXPECT_EQ(c.bs_listen_ip, "192.0.2.1");
    EXPECT_EQ(c.bs_listen_sync_ip, "192.0.2.2");
    EXPECT_EQ(c.ibgs_server_ip, "gw.invalid");
    EXPECT_EQ(c.globalp2p_regsvr_ip, "reg.invalid");
    EXPECT_EQ(c.globalp2p_session_server_ip, "ses.invalid");
    EXPECT_EQ(c.log.directory, dir.path() + "/logs/");
    EXPECT_EQ(c.log.level, 5u);
    EXPECT_EQ(c.log.storage_type, 2u);
    EXPECT_EQ(c.log.prefix_name, "orvandel");
}

// Changes only the first occurrence and works on its own copy, so kFull stays intact. When the
// search text isn't found, the input comes back unchanged and nothing is reported; a misspelt
// search string therefore makes a test run on the unedited document.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The idle limits of <net>: each element stands alone; absent or 0 keeps its default.
TEST(ConfigXml, net_idle_limits_are_read_each_alone) {
    // The last row sets both limits: 7 is taken for the agent, while the 0 for the server gives 60
    // again.
    const struct {
        const char* net;
        uint32_t agent_idle_s;
        uint32_t server_idle_s;
    } cases[] = {
        {"", 60, 60},
        {"<net><server_idle_s>15</server_idle_s></net>", 60, 15},
        {"<net><agent_idle_s>7</agent_idle_s><server_idle_s>0</server_idle_s></net>", 7, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.net);
        orvtest::TempDir dir;
        // Puts the section in as the last child of the root, just before its closing tag. With an
        // empty net the text is the same as kFull.
        dir.write("config.xml", replace(kFull, "</config>", std::string(c.net) + "</config>"));
        const XmlConfig cfg = load(dir);
        EXPECT_EQ(cfg.net.agent_idle_s, c.agent_idle_s);
        EXPECT_EQ(cfg.net.server_idle_s, c.server_idle_s);
    }
}

// A claimant's share of the logged-in links' byte budget is read under its name, and under its older
// name logged_in_address_bytes that config files written before still carry (the new name wins).
TEST(ConfigXml, a_claimants_share_is_read_under_its_name_and_its_older_one) {
    // The first row gives the default, 16u << 20 = 16777216 bytes. The last row carries both names
    // with different values, so the result tells which one was used.
    const struct {
        const char* net;
        uint32_t share;
    } cases[] = {
        {"", 16u << 20},
        {"<net><logged_in_claimant_bytes>262144</logged_in_claimant_bytes></net>", 262144},
        {"<net><logged_in_address_bytes>524288</logged_in_address_bytes></net>", 524288},
        {"<net><logged_in_claimant_bytes>262144</logged_in_claimant_bytes>"
         "<logged_in_address_bytes>524288</logged_in_address_bytes></net>",
         262144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.net);
        orvtest::TempDir dir;
        dir.write("config.xml", replace(kFull, "</config>", std::string(c.net) + "</config>"));
        EXPECT_EQ(load(dir).net.logged_in_claimant_bytes, c.share);
    }
}

// The first missing, empty or unparsable element ends its section; the rest take defaults.
TEST(ConfigXml, first_bad_element_ends_its_section) {
    // A stop in one section doesn't reach the other: with bs_listen_ip gone, all five bsparam
    // ports default although they are in the file, yet idc still gives 7006 to 7009. A 0 is not a
    // stop: bm_listen_port becomes 8807 and the next port is still read as 7004.
    const struct {
        const char* what;
        std::string from;
        std::string to;
        // In the order of ports(). The 4464 in the row for port 70000 is 70000 - 65536, what is
        // left in 16 bits.
        std::vector<int> expected_ports;
    } cases[] = {
        {"bs_listen_ip missing: no port of bsparam is read",
         "<bs_listen_ip>192.0.2.1</bs_listen_ip>",
         "",
         {8805, 8806, 8807, 8808, 8809, 7006, 7007, 7008, 7009}},
        {"bs_listen_ip empty: no port of bsparam is read",
         "<bs_listen_ip>192.0.2.1</bs_listen_ip>",
         "<bs_listen_ip></bs_listen_ip>",
         {8805, 8806, 8807, 8808, 8809, 7006, 7007, 7008, 7009}},
        {"bm_listen_port missing: later bsparam ports default",
         "<bm_listen_port>7003</bm_listen_port>",
         "",
         {7001, 7002, 8807, 8808, 8809, 7006, 7007, 7008, 7009}},
        {"idc port not a number: the rest of idc defaults",
         "<globalp2p_regsvr_port>7007</globalp2p_regsvr_port>",
         "<globalp2p_regsvr_port>abc</globalp2p_regsvr_port>",
         {7001, 7002, 7003, 7004, 7005, 7006, 9014, 9003, 9802}},
        {"port 0 takes its default, the section goes on",
         "<bm_listen_port>7003</bm_listen_port>",
         "<bm_listen_port>0</bm_listen_port>",
         {7001, 7002, 8807, 7004, 7005, 7006, 7007, 7008, 7009}},
        {"port 70000 keeps its low 16 bits",
         "<ds_listen_port>7005</ds_listen_port>",
         "<ds_listen_port>70000</ds_listen_port>",
         {7001, 7002, 7003, 7004, 4464, 7006, 7007, 7008, 7009}},
        {"no idc section", "<idc>", "<idc_not>", {7001, 7002, 7003, 7004, 7005, 9987, 9014, 9003, 9802}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orvtest::TempDir dir;
        std::string text = replace(kFull, c.from, c.to);
        // The table renames only the opening tag. The closing tag has to follow, or the document
        // would be malformed and the bsparam ports would default as well, instead of the expected
        // 7001 to 7005.
        if (c.from == "<idc>") text = replace(text, "</idc>", "</idc_not>");
        dir.write("config.xml", text);
        EXPECT_EQ(ports(load(dir)), c.expected_ports);
    }
}

// The host names stop their section too: ibgs_server_ip missing leaves later idc values unread.
TEST(ConfigXml, missing_host_ends_idc) {
    orvtest::TempDir dir;
    dir.write("config.xml", replace(kFull, "<ibgs_server_ip>gw.invalid</ibgs_server_ip>", ""));
    const XmlConfig c = load(dir);
    // This port stands before the missing host, so it is still read from the file.
    EXPECT_EQ(c.ibgs_udp_port, 7006);
    EXPECT_EQ(c.ibgs_server_ip, cybs::config::default_ibgs_server_ip());
    // The file does hold reg.invalid and 7009 for these two, but they come after the stop.
    EXPECT_EQ(c.globalp2p_regsvr_ip, cybs::config::default_globalp2p_regsvr_ip());
    EXPECT_EQ(c.bsp2p_port, 9802);
}

// Listen addresses: loopback stays for bs_listen_ip but not for bs_listen_sync_ip;
// a host whose first address is loopback listens on 0.0.0.0.
TEST(ConfigXml, listen_address_rules) {
    const struct {
        const char* listen;
        const char* sync;
        const char* host;
        const char* expected_listen;
        const char* expected_sync;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", "192.0.2.7", "127.0.0.1", "192.0.2.7"},
        {"0.0.0.0", "0.0.0.0", "192.0.2.7", "192.0.2.7", "192.0.2.7"},
        {"0.0.0.0", "0.0.0.0", "127.0.0.1", "0.0.0.0", "0.0.0.0"},
        {"192.0.2.1", "192.0.2.2", "127.0.0.1", "192.0.2.1", "192.0.2.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " / " + c.sync + " / " + c.host);
        orvtest::TempDir dir;
        // The search text ends at the "<" of the closing tag, so only the value is exchanged. The
        // second replacement works on the result of the first, so both edits end up in the file.
        std::string text =
            replace(kFull, "<bs_listen_ip>192.0.2.1<", std::string("<bs_listen_ip>") + c.listen + "<");
        text =
            replace(text, "<bs_listen_sync_ip>192.0.2.2<", std::string("<bs_listen_sync_ip>") + c.sync + "<");
        dir.write("config.xml", text);
        const XmlConfig cfg = load(dir, c.host);
        EXPECT_EQ(cfg.bs_listen_ip, c.expected_listen);
        EXPECT_EQ(cfg.bs_listen_sync_ip, c.expected_sync);
    }
}

// The log folder is always below the executable's folder.
TEST(ConfigXml, log_directory_is_below_the_program) {
    // "\\logs" is a single backslash in the file. Backslashes become slashes, a leading separator
    // doesn't make the path absolute, and the result ends in exactly one slash.
    const struct {
        const char* value;
        const char* expected_tail;
    } cases[] = {{"logs", "/logs/"}, {"\\logs", "/logs/"}, {"/logs/", "/logs/"}, {"a\\b", "/a/b/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        orvtest::TempDir dir;
        dir.write("config.xml",
                  replace(kFull, "<directory>logs<", std::string("<directory>") + c.value + "<"));
        EXPECT_EQ(load(dir).log.directory, dir.path() + c.expected_tail);
    }
}

// Lists the direct child elements in document order, passing over comments and text. The element
// must not be null.
std::vector<std::string> child_names(const tinyxml2::XMLElement* e) {
    std::vector<std::string> names;
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) names.push_back(c->Name());
    return names;
}

// Rewriting bsp2p_port moves it, with the new value, to the end of idc and keeps the rest.
TEST(ConfigXmlRewrite, bsp2p_port_is_rewritten_and_the_rest_kept) {
    orvtest::TempDir dir;
    // The inner call takes bsp2p_port out of its last place, the outer one puts it back as the
    // first child of idc. In kFull it is already last, so a move to the end would not be visible.
    dir.write("config.xml", replace(replace(kFull, "    <bsp2p_port>7009</bsp2p_port>\n", ""), "<idc>\n",
                                    "<idc>\n    <bsp2p_port>7009</bsp2p_port>\n"));
    const XmlConfig before = load(dir);
    ASSERT_TRUE(cybs::config::save_bsp2p_port_in(dir.file("config.xml"), 9900));

    // Parsed directly because load() gives only values, not the order of elements. The document
    // owns its nodes, so idc is usable only as long as doc exists.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(dir.file("config.xml").c_str()), tinyxml2::XML_SUCCESS);
    const auto* idc = doc.FirstChildElement("config")->FirstChildElement("idc");
    EXPECT_EQ(child_names(idc),
              (std::vector<std::string>{"ibgs_udp_port", "ibgs_server_ip", "globalp2p_regsvr_port",
                                        "globalp2p_regsvr_ip", "globalp2p_session_port",
                                        "globalp2p_session_server_ip", "bsp2p_port"}));
    EXPECT_STREQ(idc->LastChildElement()->GetText(), "9900");

    XmlConfig after = load(dir);
    EXPECT_EQ(after.bsp2p_port, 9900);
    // Puts the old port, 7009, back so that the one intended difference drops out and the full
    // port lists can be compared.
    after.bsp2p_port = before.bsp2p_port;
    EXPECT_EQ(ports(after), ports(before));
    EXPECT_EQ(after.ibgs_server_ip, before.ibgs_server_ip);
    EXPECT_EQ(after.globalp2p_session_server_ip, before.globalp2p_session_server_ip);
    EXPECT_EQ(after.log.directory, before.log.directory);
    EXPECT_EQ(after.log.level, before.log.level);
    EXPECT_EQ(after.bs_listen_sync_ip, before.bs_listen_sync_ip);
}

// Without an idc element (or a readable file) nothing is written and the call fails.
TEST(ConfigXmlRewrite, without_idc_the_file_is_unchanged) {
    orvtest::TempDir dir;
    // Well-formed, with a root and a bsparam section, so the missing idc is the only reason for
    // the call to fail.
    const std::string text = "<config><bsparam><bs_listen_ip>192.0.2.1</bs_listen_ip></bsparam></config>";
    dir.write("config.xml", text);
    EXPECT_FALSE(cybs::config::save_bsp2p_port_in(dir.file("config.xml"), 9900));
    // Compares the whole text, so even a rewrite that only changed the formatting would be
    // noticed.
    EXPECT_EQ(dir.read("config.xml"), text);
    EXPECT_FALSE(cybs::config::save_bsp2p_port_in(dir.file("absent.xml"), 9900));
}

}  // namespace
