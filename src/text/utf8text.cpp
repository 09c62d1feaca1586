#include "utf8text.h"

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#else
#include <QStringDecoder>
#endif

QByteArray utf8_prefix(const QString &text, int width)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= width)
        return utf8;
    int cut = width;
    // A continuation byte right after the cut means a character would be split.
    while (cut > 0 && (quint8(utf8.at(cut)) & 0xC0) == 0x80)
        --cut;
    return utf8.left(cut);
}

bool is_utf8_text(const QByteArray &bytes)
{
    if (bytes.contains('\0'))
        return false;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
#else
    // Stateless: a sequence cut off at the end is an error, not kept for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text)
    return !decoder.hasError();
#endif
}
