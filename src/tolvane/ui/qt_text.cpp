#include "tolvane/ui/qt_text.hpp"

#include <QStringDecoder>
#include <QStringEncoder>

namespace tolvane {

QString to_qstring(std::string_view text) {
    // Stateless: a cut sequence at the end becomes U+FFFD instead of waiting for more bytes.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                      QStringConverter::Flag::Stateless);
    return decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

std::string to_utf8(const QString& text) {
    QStringEncoder encode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encode(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace tolvane
