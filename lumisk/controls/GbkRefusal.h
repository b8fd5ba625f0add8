#pragma once
// What an editor says of a box whose text holds a character GBK has no form for (text pasted
// from elsewhere: a no-break space, "ñ", an emoji). The system stores and sends GBK only, so
// such a text is refused before anything is written, naming the box and the character (by its
// code: the message itself is GBK); the editor keeps its entries for the operator to change.
// Any thread.
#include <QString>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lumisk::controls::gbk {

// The first character of text that has no GBK form, as "U+00A0" ("U+1F600" for an emoji);
// "" when every character has one.
std::string first_unencodable(const QString& text);

// "" when every character of text has a GBK form; else the message (GBK) naming the box (its
// label as shown, GBK; a trailing colon is left out) and that character.
std::string unencodable_refusal(std::string_view box, const QString& text);

// One box of a dialog: its label (GBK) and its text.
struct BoxText {
    std::string_view box;
    QString text;
};
// The refusal for the first of boxes whose text GBK cannot hold ("" when every one can); *which
// (when given) gets its index.
std::string first_unencodable_refusal(std::initializer_list<BoxText> boxes, size_t* which = nullptr);

}  // namespace lumisk::controls::gbk
