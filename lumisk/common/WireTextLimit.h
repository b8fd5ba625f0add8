#pragma once
// What of a text the bar server can store. Texts travel and are stored as GBK bytes (the editors
// read them through controls::gbk::fromQString); the server refuses a whole request when one
// text is longer than its column holds, and answers nothing. The editors measure what they
// would send here, before anything changes, and tell the operator what to remove. Pure; any
// thread.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lumisk::common {

// A column of the server's tables (varchar(255)): the bytes of the text, no terminator. It holds
// the names and parameters of shortcuts, boot tasks, groups and local packages, package folders,
// and the texts of the bar parameters.
inline constexpr size_t kServerTextBytes = 255;
// A client's name: the server's record keeps 63 bytes and a terminator, and cuts what is longer.
inline constexpr size_t kClientNameBytes = 63;
// A new restore point's name (the text of CancelClientAdminInfor): the server hands it to the
// disk server in a field of 260 bytes with its terminator and refuses a longer one whole.
inline constexpr size_t kRestorePointNameBytes = 259;

// Bytes of the GBK text beyond limit; 0 when it fits.
size_t wire_bytes_over(std::string_view gbk, size_t limit);

// Characters to take off the end of the GBK text so that bytes_over bytes go (a double-byte
// character counts 2); all of its characters when it holds fewer bytes.
size_t chars_to_remove(std::string_view gbk, size_t bytes_over);

// "" when the text fits; else the message a dialog shows: the field, the room it has, the bytes
// beyond it and the characters to remove from its end.
std::string too_long_text(std::string_view field, std::string_view gbk, size_t limit);

// The same for a text composed around what the operator typed ("Path=" + path + ";CmdParam=" +
// arguments): sent_bytes is the whole text as sent, typed the operator's part of it (several
// boxes in order); the fixed parts take their bytes from the room typed has.
std::string too_long_text(std::string_view field, size_t sent_bytes, std::string_view typed, size_t limit);

// One text of a record and the name its box has on screen.
struct FieldText {
    std::string_view field;
    std::string_view gbk;
};
// The message for the first of texts that is longer than limit ("" when all fit); *which (when
// given) gets its index.
std::string first_too_long(std::initializer_list<FieldText> texts, size_t limit, size_t* which = nullptr);

}  // namespace lumisk::common
