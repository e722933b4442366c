#include "amiinputcheck.h"

#include <QRegularExpression>

bool AmiInputCheck::isDialableNumber(const QString& number)
{
    static const QRegularExpression dialable(QStringLiteral("\\A[+*#]?[0-9]+\\z"));
    return dialable.match(number).hasMatch();
}

bool AmiInputCheck::isPlainBaseName(const QString& name)
{
    // A leading "." names a hidden file, and "." or ".." a folder.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_-][A-Za-z0-9_.-]*\\z"));
    if (name.contains(QLatin1String("..")))
        return false;
    return plain.match(name).hasMatch();
}

QChar AmiInputCheck::variableSeparator(int majorVersion, int minorVersion)
{
    return majorVersion == 1 && minorVersion <= 4 ? QLatin1Char('|') : QLatin1Char(',');
}

bool AmiInputCheck::isOriginateValue(const QString& value, QChar variableSeparator)
{
    for (const QChar c : value) {
        if (c == variableSeparator || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    }
    return true;
}

QString AmiInputCheck::printable(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\r'))
            shown += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            shown += QLatin1String("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}
