/*
 * Reads the file in blocks up to a size limit, then walks the text line by line through views,
 * copying only the address words it keeps.
 */
#include "ibg/ResolvConf.h"

#include <fstream>
#include <iterator>

namespace cybs::ibg {

namespace {

// Has no '\n', since lines are already split there; '\r' counts as blank so that a CRLF ending
// does not stick to the address.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> parse_resolv_conf(std::string_view text) {
    constexpr size_t kMaxServers = 64;  // a huge file does not make a huge list
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size() && out.size() < kMaxServers) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t i = 0;
        while (i < line.size() && is_blank(line[i])) ++i;
        constexpr std::string_view kKey = "nameserver";
        if (line.substr(i, kKey.size()) != kKey) continue;
        i += kKey.size();
        if (i >= line.size() || !is_blank(line[i])) continue;
        while (i < line.size() && is_blank(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !is_blank(line[j]) && line[j] != '#' && line[j] != ';') ++j;
        if (j > i) out.emplace_back(line.substr(i, j - i));
    }
    return out;
}

std::vector<std::string> read_dns_servers(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    text.reserve(4096);
    char buf[4096];
    // The last block is usually short and makes read fail, yet gcount still holds its bytes: a
    // 5000-byte file arrives as 4096 and then 904.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > (1u << 20)) break;  // resolv.conf is small; stop reading a runaway file
    }
    return parse_resolv_conf(text);
}

}  // namespace cybs::ibg
