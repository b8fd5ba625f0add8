#pragma once
// The one road between the system's GBK bytes and Qt's strings: every text reaches a widget
// through toQString, every text typed by the operator leaves through fromQString. A narrow
// literal is never handed to a QString constructor (Qt would read it as UTF-8). Any thread.
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace lumisk::controls::gbk {

// GBK bytes to text; a broken sequence shows as the replacement character.
QString toQString(std::string_view gbk);

// Text to GBK bytes; nullopt when a character has no GBK form (the input is then refused).
std::optional<std::string> fromQString(const QString& text);

// True when every character of text has a GBK form.
bool representable(const QString& text);

}  // namespace lumisk::controls::gbk
