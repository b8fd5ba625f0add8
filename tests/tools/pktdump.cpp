// pktdump: decodes one packet of a named family from a hex dump and prints its
// head and fields.
//
//   pktdump [--framed] <family> [hex ...]     hex from the arguments, else stdin
//   pktdump --list
//
// Whitespace, the separators , : ; - | . and "0x" prefixes in the hex are
// ignored. --framed: the dump starts with the 12-byte frame head (u16 mark, u16
// flags, u32 body length, u32 checksum, big-endian), which is printed and
// checked before the body is decoded. Exit status: 0 decoded, 1 refused, 2 usage.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "tools/pktdump_families.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// False for a character that is neither hex nor a separator, or an odd digit count.
bool parse_hex(const std::string& text, std::vector<char>& out, std::string& error) {
  int hi = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        (i == 0 || !is_hex(text[i - 1]))) {
      ++i;  // "0x" prefix
      continue;
    }
    if (is_hex(c)) {
      if (hi < 0) {
        hi = hex_value(c);
      } else {
        out.push_back(static_cast<char>(hi * 16 + hex_value(c)));
        hi = -1;
      }
    } else if (!std::isspace(static_cast<unsigned char>(c)) && !std::strchr(",:;-|.", c)) {
      error = std::string("not a hex digit or separator: '") + c + "'";
      return false;
    }
  }
  if (hi >= 0) {
    error = "odd number of hex digits";
    return false;
  }
  return true;
}

uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

// Prints the frame head and narrows `bytes` to its body; false when the frame is unusable.
bool unframe(std::vector<char>& bytes) {
  if (bytes.size() < 12) {
    std::cout << "refused: " << bytes.size() << " bytes cannot hold the 12-byte frame head\n";
    return false;
  }
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned mark = (u[0] << 8) | u[1];
  const unsigned flags = (u[2] << 8) | u[3];
  const uint32_t body_length = be32(bytes.data() + 4);
  const uint32_t checksum = be32(bytes.data() + 8);
  char line[128];
  std::snprintf(line, sizeof line, "frame: mark=0x%04x flags=0x%04x body_length=%u checksum=0x%08x\n", mark, flags,
                body_length, checksum);
  std::cout << line;
  const std::size_t have = bytes.size() - 12;
  if (body_length > have) {
    std::cout << "refused: the frame announces " << body_length << " body bytes, " << have << " given\n";
    return false;
  }
  if (body_length < have) std::cout << "note: " << have - body_length << " bytes after the frame body ignored\n";
  std::vector<char> body(bytes.begin() + 12, bytes.begin() + 12 + body_length);
  if (flags & 0x01) std::cout << "note: flag 0x01 set; receivers refuse this frame\n";
  if (flags & 0x02) {
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    std::cout << (crc == checksum ? "note: body CRC-32 matches\n" : "note: body CRC-32 does NOT match\n");
  }
  if (flags & 0x10) {
    std::cout << "refused: the body is scrambled (flag 0x10); unscramble it first\n";
    return false;
  }
  bytes.swap(body);
  return true;
}

int usage() {
  std::cerr << "usage: pktdump [--framed] <family> [hex ...]   (hex from stdin when not given)\n"
               "       pktdump --list\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool framed = false;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--list") == 0) {
    for (const auto& f : pktdump::families()) std::cout << f.name << '\n';
    return 0;
  }
  if (i < argc && std::strcmp(argv[i], "--framed") == 0) {
    framed = true;
    ++i;
  }
  if (i >= argc) return usage();
  const pktdump::Family* family = nullptr;
  for (const auto& f : pktdump::families())
    if (std::strcmp(f.name, argv[i]) == 0) family = &f;
  if (!family) {
    std::cerr << "pktdump: unknown family '" << argv[i] << "' (try --list)\n";
    return 2;
  }
  ++i;
  std::string text;
  if (i < argc) {
    for (; i < argc; ++i) (text += argv[i]) += ' ';
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::vector<char> bytes;
  std::string error;
  if (!parse_hex(text, bytes, error)) {
    std::cerr << "pktdump: " << error << '\n';
    return 2;
  }
  if (bytes.size() > UINT32_MAX) return usage();
  if (framed && !unframe(bytes)) return 1;
  return family->dump(bytes.data(), static_cast<uint32_t>(bytes.size()), std::cout) ? 0 : 1;
}
