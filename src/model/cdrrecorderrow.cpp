#include "cdrrecorderrow.h"

#include "log/log.h"

#include <QSharedData>
#include <QStringList>

class CdrRecorderRowData : public QSharedData
{
public:
    QString accountCode;
    QString source;
    QString destination;
    QString destinationContext;
    QString callerId;
    QString channel;
    QString destinationChannel;
    QString lastApplication;
    QString lastData;
    QDateTime joinTime;
    QDateTime startTime;
    QDateTime answerTime;
    QDateTime endTime;
    int billableSeconds = -1;
    int campaignId = 0;
    int duration = -1;
    QString disposition;
    QString amaFlags;
    QString uniqueId;
    QString userField;
    QString type;
    QString queue;
    QChar separator;
    QString dialedNumber;
    QString destinationContextReal;
    QString destinationUniqueId;
    QString xepId;
};

CdrRecorderRow::CdrRecorderRow()
    : d(new CdrRecorderRowData)
{
}

CdrRecorderRow::CdrRecorderRow(const CdrRecorderRow& other) = default;
CdrRecorderRow& CdrRecorderRow::operator=(const CdrRecorderRow& other) = default;
CdrRecorderRow::~CdrRecorderRow() = default;

QString CdrRecorderRow::accountCode() const
{
    return d->accountCode;
}

void CdrRecorderRow::setAccountCode(const QString& value)
{
    d->accountCode = value;
}

QString CdrRecorderRow::source() const
{
    return d->source;
}

void CdrRecorderRow::setSource(const QString& value)
{
    d->source = value;
}

QString CdrRecorderRow::destination() const
{
    return d->destination;
}

void CdrRecorderRow::setDestination(const QString& value)
{
    d->destination = value;
}

QString CdrRecorderRow::destinationContext() const
{
    return d->destinationContext;
}

void CdrRecorderRow::setDestinationContext(const QString& value)
{
    d->destinationContext = value;
}

QString CdrRecorderRow::callerId() const
{
    return d->callerId;
}

void CdrRecorderRow::setCallerId(const QString& value)
{
    d->callerId = value;
}

QString CdrRecorderRow::channel() const
{
    return d->channel;
}

void CdrRecorderRow::setChannel(const QString& value)
{
    d->channel = value;
}

QString CdrRecorderRow::destinationChannel() const
{
    return d->destinationChannel;
}

void CdrRecorderRow::setDestinationChannel(const QString& value)
{
    d->destinationChannel = value;
}

QString CdrRecorderRow::lastApplication() const
{
    return d->lastApplication;
}

void CdrRecorderRow::setLastApplication(const QString& value)
{
    d->lastApplication = value;
}

QString CdrRecorderRow::lastData() const
{
    return d->lastData;
}

void CdrRecorderRow::setLastData(const QString& value)
{
    d->lastData = value;
}

QDateTime CdrRecorderRow::joinTime() const
{
    return d->joinTime;
}

void CdrRecorderRow::setJoinTime(const QDateTime& value)
{
    d->joinTime = value;
}

QDateTime CdrRecorderRow::startTime() const
{
    return d->startTime;
}

void CdrRecorderRow::setStartTime(const QDateTime& value)
{
    d->startTime = value;
}

QDateTime CdrRecorderRow::answerTime() const
{
    return d->answerTime;
}

void CdrRecorderRow::setAnswerTime(const QDateTime& value)
{
    d->answerTime = value;
}

QDateTime CdrRecorderRow::endTime() const
{
    return d->endTime;
}

void CdrRecorderRow::setEndTime(const QDateTime& value)
{
    d->endTime = value;
}

int CdrRecorderRow::billableSeconds() const
{
    return d->billableSeconds;
}

void CdrRecorderRow::setBillableSeconds(int value)
{
    d->billableSeconds = value;
}

int CdrRecorderRow::campaignId() const
{
    return d->campaignId;
}

void CdrRecorderRow::setCampaignId(int value)
{
    d->campaignId = value;
}

int CdrRecorderRow::duration() const
{
    return d->duration;
}

void CdrRecorderRow::setDuration(int value)
{
    d->duration = value;
}

QString CdrRecorderRow::disposition() const
{
    return d->disposition;
}

void CdrRecorderRow::setDisposition(const QString& value)
{
    d->disposition = value;
}

QString CdrRecorderRow::AMAFlags() const
{
    return d->amaFlags;
}

void CdrRecorderRow::setAMAFlags(const QString& value)
{
    d->amaFlags = value;
}

QString CdrRecorderRow::uniqueId() const
{
    return d->uniqueId;
}

void CdrRecorderRow::setUniqueId(const QString& value)
{
    d->uniqueId = value;
}

QString CdrRecorderRow::userField() const
{
    return d->userField;
}

void CdrRecorderRow::setUserField(const QString& value)
{
    d->userField = value;
}

QString CdrRecorderRow::type() const
{
    return d->type;
}

void CdrRecorderRow::setType(const QString& value)
{
    d->type = value;
}

QString CdrRecorderRow::queue() const
{
    return d->queue;
}

void CdrRecorderRow::setQueue(const QString& value)
{
    d->queue = value;
}

QChar CdrRecorderRow::separator() const
{
    return d->separator;
}

void CdrRecorderRow::setSeparator(QChar value)
{
    d->separator = value;
}

QString CdrRecorderRow::dialedNumber() const
{
    return d->dialedNumber;
}

void CdrRecorderRow::setDialedNumber(const QString& value)
{
    d->dialedNumber = value;
}

QString CdrRecorderRow::destinationContextReal() const
{
    return d->destinationContextReal;
}

void CdrRecorderRow::setDestinationContextReal(const QString& value)
{
    d->destinationContextReal = value;
}

QString CdrRecorderRow::destinationUniqueId() const
{
    return d->destinationUniqueId;
}

void CdrRecorderRow::setDestinationUniqueId(const QString& value)
{
    d->destinationUniqueId = value;
}

QString CdrRecorderRow::xepId() const
{
    return d->xepId;
}

void CdrRecorderRow::setXepId(const QString& value)
{
    d->xepId = value;
}

QString CdrRecorderRow::toString() const
{
    const auto time = [](const QDateTime& moment) {
        return moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd hh:mm")) : QString();
    };
    QStringList items = {
        d->accountCode, d->source, d->destination, d->destinationContext, d->callerId, d->channel,
        d->destinationChannel, d->lastApplication, d->lastData, time(d->startTime), time(d->answerTime),
        time(d->endTime), QString::number(d->duration), QString::number(d->billableSeconds), d->disposition,
        d->amaFlags, d->uniqueId, d->userField, d->dialedNumber, d->destinationContextReal,
        d->destinationUniqueId, d->type, QString::number(d->campaignId), d->xepId,
    };
    // The texts come from Asterisk: each is cut as a request's value is, so
    // that a record with huge fields writes one readable line.
    for (QString& item : items)
        item = Log::requestValue(item);
    return items.join(QStringLiteral(", "));
}
