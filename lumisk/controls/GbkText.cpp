#include "GbkText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace lumisk::controls::gbk {

QString toQString(std::string_view gbk) {
    QStringDecoder decoder("GBK");
    return decoder.decode(QByteArrayView(gbk.data(), static_cast<qsizetype>(gbk.size())));
}

std::optional<std::string> fromQString(const QString& text) {
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError() || !encoder.isValid()) return std::nullopt;
    // GBK has no form for a lone surrogate or a character it lacks; some encoders substitute '?'
    // silently, so the round trip is checked as well.
    if (toQString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))) != text) return std::nullopt;
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool representable(const QString& text) {
    return fromQString(text).has_value();
}

}  // namespace lumisk::controls::gbk
