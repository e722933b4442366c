#include "amiinputcheck.h"

#include <QRegularExpression>

bool AmiInputCheck::isDialableNumber(const QString& number)
{
    static const QRegularExpression dialable(QStringLiteral("\\A[+*#]?[0-9]+\\z"));
    return dialable.match(number).hasMatch();
}

bool AmiInputCheck::isPlainBaseName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_.-]+\\z"));
    if (name == QLatin1String(".") || name.contains(QLatin1String("..")))
        return false;
    return plain.match(name).hasMatch();
}
