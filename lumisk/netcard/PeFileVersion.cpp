/*
 * Reads a named string out of a driver file's version resource. The file is loaded whole, its
 * first version resource is extracted, and VersionBlock walks the nested nodes from the root
 * through the translation to the matching string table. Offsets count from the start of the block,
 * and a node is accepted only if it fits inside its parent. Missing parts travel up as nullopt
 * until GetFileVersionText turns them into "-".
 */
#include "netcard/PeFileVersion.h"

#include <cstdio>
#include <vector>

#include "controls/ExeIconGroup.h"
#include "netcard/InfFile.h"
#include "platform/atomic_file.h"
#include "platform/gbk_scan.h"

namespace netcard {
namespace {

constexpr uint32_t kRtVersion = 16;

// One node of the version block: wLength, wValueLength, wType, a UTF-16 key, padding to 4,
// the value, padding, then children up to wLength.
struct Node {
    size_t begin = 0, end = 0;  // the node's bytes
    std::string key;             // GBK
    // A value's size is kept in bytes, whichever unit the block itself used.
    size_t value = 0, value_bytes = 0;
    size_t children = 0;
};

class VersionBlock {
public:
    explicit VersionBlock(std::span<const uint8_t> bytes) : b_(bytes) {}

    // Parses the node at offset at, which may not reach beyond limit, the end of its parent. The
    // first test also covers the three header words read below, so u16 needs no check of its own.
    std::optional<Node> node(size_t at, size_t limit) const {
        if (at + 6 > limit || limit > b_.size()) return std::nullopt;
        Node n;
        const size_t length = u16(at);
        if (length < 6 || at + length > limit) return std::nullopt;
        n.begin = at;
        n.end = at + length;
        const size_t value_length = u16(at + 2);
        const bool text = u16(at + 4) == 1;
        size_t p = at + 6;
        std::string utf16;
        while (p + 2 <= n.end && (b_[p] | b_[p + 1]) != 0) {
            utf16.push_back(static_cast<char>(b_[p]));
            utf16.push_back(static_cast<char>(b_[p + 1]));
            p += 2;
        }
        // The key must end inside the node. An accepted node therefore has at least 8 bytes,
        // header and terminator, which guarantees that the loop in child() moves forward.
        if (p + 2 > n.end) return std::nullopt;
        n.key = Utf16LeToGbk(utf16);
        // For the key "Translation" at offset 0, the header takes 6 bytes, the letters 22 and the
        // terminator 2; 30 is then rounded up to 32, where the value starts.
        p = align(p + 2);
        n.value = p;
        // Text values give their length in 16-bit units and binary ones in bytes, so a length of
        // 10 means 20 bytes for text.
        n.value_bytes = text ? value_length * 2 : value_length;
        // A value that claims more than the node holds is cut at the node's end rather than
        // refused; if padding already passed the end, it is empty.
        if (n.value > n.end || n.value_bytes > n.end - n.value) n.value_bytes = n.value > n.end ? 0 : n.end - n.value;
        n.children = align(n.value + n.value_bytes);
        return n;
    }

    // The child of parent whose key equals key (ignoring ASCII case).
    std::optional<Node> child(const Node& parent, std::string_view key) const {
        // Siblings are reached through each other's length, so one damaged node ends the search:
        // nothing after it can be located.
        for (size_t at = parent.children; at + 6 <= parent.end;) {
            std::optional<Node> c = node(at, parent.end);
            if (!c) return std::nullopt;
            if (platform::gbk::iequals(c->key, key)) return c;
            at = align(c->end);
        }
        return std::nullopt;
    }

    uint32_t u16(size_t at) const { return static_cast<uint32_t>(b_[at] | b_[at + 1] << 8); }
    std::string text(const Node& n) const {
        std::string utf16(reinterpret_cast<const char*>(b_.data() + n.value), n.value_bytes);
        while (utf16.size() >= 2 && utf16[utf16.size() - 1] == 0 && utf16[utf16.size() - 2] == 0) utf16.resize(utf16.size() - 2);
        // Text stops at the first zero unit, even if the declared length goes on. The scan moves
        // by whole units, because a single zero byte is a normal half of an ASCII character.
        const size_t nul = [&] {
            for (size_t i = 0; i + 1 < utf16.size(); i += 2)
                if (utf16[i] == 0 && utf16[i + 1] == 0) return i;
            return utf16.size();
        }();
        return Utf16LeToGbk(std::string_view(utf16).substr(0, nul));
    }

private:
    static size_t align(size_t at) { return (at + 3) & ~size_t{3}; }
    std::span<const uint8_t> b_;
};

}  // namespace

std::optional<std::string> VersionStringOf(std::span<const uint8_t> version_block, std::string_view key) {
    const VersionBlock block(version_block);
    const std::optional<Node> root = block.node(0, version_block.size());
    if (!root) return std::nullopt;
    const std::optional<Node> var = block.child(*root, "VarFileInfo");
    const std::optional<Node> translation = var ? block.child(*var, "Translation") : std::nullopt;
    // A translation is two 16-bit words, language then code page; only the first pair is used.
    if (!translation || translation->value_bytes < 4) return std::nullopt;
    const uint32_t language = block.u16(translation->value);
    const uint32_t code_page = block.u16(translation->value + 2);
    char table_name[16];
    // The string table is named by both words in hex: language 0x0409 and code page 0x04B0 give
    // "040904b0". The case of the digits does not matter, as child() ignores it.
    std::snprintf(table_name, sizeof table_name, "%08x", static_cast<unsigned>(language << 16 | code_page));
    const std::optional<Node> strings = block.child(*root, "StringFileInfo");
    const std::optional<Node> table = strings ? block.child(*strings, table_name) : std::nullopt;
    const std::optional<Node> value = table ? block.child(*table, key) : std::nullopt;
    if (!value) return std::nullopt;
    return block.text(*value);
}

std::optional<std::string> FileVersionString(const std::string& path, std::string_view key) {
    const std::optional<std::string> bytes = platform::read_file(path, lumisk::controls::kMaxExecutableBytes);
    if (!bytes) return std::nullopt;
    // The span only points into bytes, which must stay alive until the resource has been
    // extracted.
    const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    const std::optional<std::vector<uint8_t>> block = lumisk::controls::ExeFirstResource(span, kRtVersion);
    if (!block) return std::nullopt;
    return VersionStringOf(*block, key);
}

std::string GetFileVersionText(const std::string& path) {
    const std::optional<std::string> version = FileVersionString(path, "FileVersion");
    if (!version) return "-";
    constexpr std::string_view kTrim = " built by: WinDDK";
    // kTrim is used as a set of characters, not as a suffix: "6.1.7600.16385 built by: WinDDK"
    // becomes "6.1.7600.16385". A text made only of these characters leaves nothing and gives "-".
    const size_t b = version->find_first_not_of(kTrim);
    if (b == std::string::npos) return "-";
    return version->substr(b, version->find_last_not_of(kTrim) - b + 1);
}

}  // namespace netcard
