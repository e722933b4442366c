#include "asteriskargumentcheck.h"

#include "ami/protocol/amiinputcheck.h"
#include "phone/phonetools.h"

#include <QReadWriteLock>
#include <QRegularExpression>

namespace {

QReadWriteLock allowedContextsLock;
QStringList allowedContextList;

} // namespace

namespace AsteriskArgumentCheck {

bool isFramingSafe(const QString& text)
{
    for (const QChar c : text) {
        if (c == QChar(u'\r') || c == QChar(u'\n') || c == QChar(u'\0'))
            return false;
    }
    return true;
}

bool isChannel(const QString& text)
{
    static const QRegularExpression channel(QStringLiteral("^[A-Za-z0-9]+/[A-Za-z0-9_.+*#@-]+(;[0-9]+)?$"));
    return channel.match(text).hasMatch();
}

bool isAllowedContext(const QString& context)
{
    {
        QReadLocker locker(&allowedContextsLock);
        if (!allowedContextList.isEmpty())
            return allowedContextList.contains(context);
    }
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return plain.match(context).hasMatch();
}

bool isDialableNumber(const QString& number)
{
    return AmiInputCheck::isDialableNumber(PhoneTools::cleanPhoneNumber(number));
}

bool isQueueName(const QString& name)
{
    static const QRegularExpression queue(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return queue.match(name).hasMatch();
}

void setAllowedContexts(const QStringList& contexts)
{
    QWriteLocker locker(&allowedContextsLock);
    allowedContextList.clear();
    for (const QString& context : contexts) {
        if (!context.trimmed().isEmpty())
            allowedContextList << context.trimmed();
    }
}

QStringList allowedContexts()
{
    QReadLocker locker(&allowedContextsLock);
    return allowedContextList;
}

} // namespace AsteriskArgumentCheck
