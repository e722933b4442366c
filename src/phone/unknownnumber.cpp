#include "unknownnumber.h"

#include <QCoreApplication>

bool UnknownNumber::isUnknownNumber(const QString& number)
{
    if (number.isEmpty())
        return true;
    if (number == QLatin1String("null") || number == QLatin1String("s"))
        return true;
    if (number.startsWith(QLatin1String("unknown"), Qt::CaseInsensitive)
        || number.startsWith(QLatin1String("<Unknown>"), Qt::CaseInsensitive)
        || number.startsWith(QLatin1String("(null)"), Qt::CaseInsensitive))
        return true;
    // A translation may differ from the English words in more than letter
    // case, so the translated forms are tested as well, exactly.
    return number.startsWith(QCoreApplication::translate("ManagerThread", "unknown"))
        || number.startsWith(unknownText());
}

QString UnknownNumber::cleanUnknownNumber(const QString& number)
{
    return isUnknownNumber(number) ? unknownText() : number;
}

QString UnknownNumber::unknownText()
{
    return QCoreApplication::translate("ManagerThread", "Unknown");
}
