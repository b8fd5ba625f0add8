/*
 * Measures GBK text against a byte limit and words the message for text that does not fit. The
 * byte excess is found first, then turned into whole characters counted from the end, because an
 * operator deletes characters, not bytes.
 */
#include "common/WireTextLimit.h"

#include <vector>

#include "platform/gbk_scan.h"

namespace lumisk::common {

size_t wire_bytes_over(std::string_view gbk, size_t limit) {
    return gbk.size() > limit ? gbk.size() - limit : 0;
}

size_t chars_to_remove(std::string_view gbk, size_t bytes_over) {
    // GBK is read from its start only: a trail byte may look like a lead byte.
    std::vector<size_t> lengths;
    // Each step advances by the length just stored, so pos stays on a character start.
    for (size_t pos = 0; pos < gbk.size(); pos += lengths.back()) lengths.push_back(platform::gbk::char_length(gbk, pos));
    size_t removed_bytes = 0;
    size_t chars = 0;
    // Whole characters go, so more bytes may be removed than asked: one byte over with a
    // double-byte character last removes 2 bytes and counts 1.
    for (auto it = lengths.rbegin(); it != lengths.rend() && removed_bytes < bytes_over; ++it, ++chars) {
        removed_bytes += *it;
    }
    return chars;
}

std::string too_long_text(std::string_view field, std::string_view gbk, size_t limit) {
    const size_t over = wire_bytes_over(gbk, limit);
    if (over == 0) return "";
    return std::string(field) + "过长：最多可保存" + std::to_string(limit) + "个字节（一个汉字占2个字节），现超出" +
           std::to_string(over) + "个字节，请删去末尾的" + std::to_string(chars_to_remove(gbk, over)) + "个字符！";
}

std::string first_too_long(std::initializer_list<FieldText> texts, size_t limit, size_t* which) {
    size_t index = 0;
    for (const FieldText& text : texts) {
        std::string fault = too_long_text(text.field, text.gbk, limit);
        if (!fault.empty()) {
            if (which != nullptr) *which = index;
            return fault;
        }
        ++index;
    }
    return "";
}

std::string too_long_text(std::string_view field, size_t sent_bytes, std::string_view typed, size_t limit) {
    // With 25 bytes sent, 10 of them typed, 15 are fixed, and a limit of 255 leaves 240 for
    // typing. Both subtractions stop at 0 because size_t would wrap.
    const size_t fixed = sent_bytes > typed.size() ? sent_bytes - typed.size() : 0;
    return too_long_text(field, typed, limit > fixed ? limit - fixed : 0);
}

}  // namespace lumisk::common
