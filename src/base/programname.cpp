#include "programname.h"

QString programName(const char* invocation)
{
    QString name = QString::fromLatin1(invocation ? invocation : "");
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name == QLatin1String("kestrovane-debug"))
        return QStringLiteral("kestrovane");
    return name;
}
