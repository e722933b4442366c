#include "cdrsiderow.h"

#include "cdr/cdrcallactions.h"
#include "cdr/cdrrecorderdbaction.h"
#include "cdr/cdrwritebacklog.h"
#include "cdr/registerrecordaction.h"
#include "cdr/updaterecordaction.h"
#include "base/clock.h"
#include "campaigns/unwrittenattempts.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

#include <QCoreApplication>

namespace {

struct SideRowKindName
{
    CdrSideRow::Kind kind;
    const char* name;
};

// The kinds as the spool file names them.
constexpr SideRowKindName sideRowKindNames[] = {
    {CdrSideRow::Kind::RecordStarted, "recordStarted"}, {CdrSideRow::Kind::RecordFinished, "recordFinished"},
    {CdrSideRow::Kind::Abandoned, "abandoned"},         {CdrSideRow::Kind::NightOverflow, "nightOverflow"},
    {CdrSideRow::Kind::Machine, "machine"},             {CdrSideRow::Kind::Failed, "failed"},
};

// Texts keep the difference between unset (absent) and empty, as the
// spool's call lines do.
void sideRowPutText(QJsonObject& object, const char* key, const QString& text)
{
    if (!text.isNull())
        object.insert(QLatin1String(key), text);
}

QString sideRowTakeText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return QString();
    const QString text = value.toString();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

void sideRowPutTime(QJsonObject& object, const char* key, const QDateTime& time)
{
    // With its offset from UTC: the instant survives a change of zone.
    if (time.isValid())
        object.insert(QLatin1String(key), time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

QDateTime sideRowTakeTime(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return QDateTime();
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() && time.timeSpec() != Qt::LocalTime ? time.toLocalTime() : time;
}

QJsonObject sideRowLegJson(const CdrSideLeg& leg)
{
    QJsonObject object;
    sideRowPutText(object, "channel", leg.channel);
    sideRowPutText(object, "context", leg.context);
    sideRowPutText(object, "callerId", leg.callerId);
    sideRowPutText(object, "uniqueId", leg.uniqueId);
    return object;
}

CdrSideLeg sideRowLegOf(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    return CdrSideLeg{sideRowTakeText(object, "channel"), sideRowTakeText(object, "context"),
                      sideRowTakeText(object, "callerId"), sideRowTakeText(object, "uniqueId")};
}

QString sideRowKept(const CdrSideRow& row)
{
    return QCoreApplication::translate("CdrRecorderDbAction",
                                       "CDR: The %1 is kept until the database can be reached.")
        .arg(row.describe());
}

} // namespace

QString CdrSideRow::describe() const
{
    switch (kind) {
    case Kind::RecordStarted:
        return QStringLiteral("recording row of '%1' with uniqueids '%2' and '%3'")
            .arg(source.channel, source.uniqueId, destination.uniqueId);
    case Kind::RecordFinished:
        return QStringLiteral("end of the recording of '%1' with uniqueids '%2' and '%3'")
            .arg(source.channel, source.uniqueId, destination.uniqueId);
    case Kind::Abandoned:
        return QStringLiteral("Abandoned call row of '%1' with uniqueid '%2'").arg(source.channel, source.uniqueId);
    case Kind::NightOverflow:
        return QStringLiteral("%1 call row of '%2' with uniqueid '%3'").arg(type, source.channel, source.uniqueId);
    case Kind::Machine:
        return QStringLiteral("Machine call row of '%1' with phoneId '%2'").arg(channelText).arg(phoneId);
    case Kind::Failed:
        return QStringLiteral("Failed call row of '%1' with phoneId '%2' sequenceId '%3'")
            .arg(channelText)
            .arg(phoneId)
            .arg(sequenceId);
    }
    return QString();
}

QJsonObject CdrSideRow::toJson() const
{
    QJsonObject object;
    for (const SideRowKindName& name : sideRowKindNames) {
        if (name.kind == kind)
            object.insert(QLatin1String("kind"), QLatin1String(name.name));
    }
    sideRowPutTime(object, "moment", moment);
    object.insert(QLatin1String("source"), sideRowLegJson(source));
    object.insert(QLatin1String("destination"), sideRowLegJson(destination));
    sideRowPutText(object, "dialedNumber", dialedNumber);
    sideRowPutText(object, "queue", queue);
    sideRowPutText(object, "type", type);
    sideRowPutText(object, "userName", userName);
    sideRowPutText(object, "xepId", xepId);
    sideRowPutText(object, "externalId", externalId);
    sideRowPutText(object, "recordName", recordName);
    sideRowPutTime(object, "joinTime", joinTime);
    sideRowPutTime(object, "answerTime", answerTime);
    object.insert(QLatin1String("answered"), answered);
    object.insert(QLatin1String("sequence"), sequence);
    object.insert(QLatin1String("campaignId"), campaignId);
    object.insert(QLatin1String("phoneId"), phoneId);
    object.insert(QLatin1String("sequenceId"), sequenceId);
    sideRowPutText(object, "channelText", channelText);
    object.insert(QLatin1String("callStored"), callStored);
    object.insert(QLatin1String("callId"), callId);
    return object;
}

std::optional<CdrSideRow> CdrSideRow::fromJson(const QJsonObject& object)
{
    CdrSideRow row;
    const QString kindName = object.value(QLatin1String("kind")).toString();
    bool known = false;
    for (const SideRowKindName& name : sideRowKindNames) {
        if (kindName == QLatin1String(name.name)) {
            row.kind = name.kind;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    row.moment = sideRowTakeTime(object, "moment");
    row.source = sideRowLegOf(object.value(QLatin1String("source")));
    row.destination = sideRowLegOf(object.value(QLatin1String("destination")));
    row.dialedNumber = sideRowTakeText(object, "dialedNumber");
    row.queue = sideRowTakeText(object, "queue");
    row.type = sideRowTakeText(object, "type");
    row.userName = sideRowTakeText(object, "userName");
    row.xepId = sideRowTakeText(object, "xepId");
    row.externalId = sideRowTakeText(object, "externalId");
    row.recordName = sideRowTakeText(object, "recordName");
    row.joinTime = sideRowTakeTime(object, "joinTime");
    row.answerTime = sideRowTakeTime(object, "answerTime");
    row.answered = object.value(QLatin1String("answered")).toBool();
    row.sequence = object.value(QLatin1String("sequence")).toInt();
    row.campaignId = object.value(QLatin1String("campaignId")).toInt();
    row.phoneId = object.value(QLatin1String("phoneId")).toInt();
    row.sequenceId = object.value(QLatin1String("sequenceId")).toInt(-1);
    row.channelText = sideRowTakeText(object, "channelText");
    row.callStored = object.value(QLatin1String("callStored")).toBool();
    row.callId = object.value(QLatin1String("callId")).toInt(-1);
    return row;
}

void CdrSideRow::post(DbThread* databaseThread, const CdrSideRow& row)
{
    if (!databaseThread)
        return;
    CdrPendingCall call;
    call.side = row;
    call.queuedAt = Clock::currentDateTime();
    CdrWriteBacklog::instance().append(call);
    CdrRecorderDbAction::writeBacklog(databaseThread);
}

CdrSideOutcome CdrSideRow::write(const QSqlDatabase& database, bool lookFirst)
{
    switch (kind) {
    case Kind::RecordStarted:
        return RegisterRecordAction::write(database, *this, lookFirst);
    case Kind::RecordFinished:
        return UpdateRecordAction::write(database, *this);
    case Kind::Abandoned:
        return RegisterCdrCall::write(database, *this, lookFirst);
    case Kind::NightOverflow:
        return RegisterCdrNightOverFlowCall::write(database, *this, lookFirst);
    case Kind::Machine:
        return RegisterMachineCdrCall::write(database, *this, lookFirst);
    case Kind::Failed:
        return RegisterFailedCdrCall::write(database, *this, lookFirst);
    }
    return CdrSideOutcome::Refused;
}

std::optional<CdrSideOutcome> CdrSideRows::storedBefore(DbQuery& look)
{
    if (!look.run()) {
        const CdrSideOutcome failure = failureOf(look);
        if (failure != CdrSideOutcome::Refused)
            return failure;
        return std::nullopt;
    }
    if (look.next())
        return CdrSideOutcome::FoundStored;
    return std::nullopt;
}

void CdrSideRows::bindLookWindow(DbQuery& look, const QDateTime& moment)
{
    const int window = CdrSideRow::lookWindowSecs;
    look.bindValue(QStringLiteral(":from"), timeValue(moment.isValid() ? moment.addSecs(-window) : moment));
    look.bindValue(QStringLiteral(":to"), timeValue(moment.isValid() ? moment.addSecs(window) : moment));
}

bool CdrSideRows::waitsForWrites(const QSqlError& error)
{
    if (!UnwrittenAttempts::isReadOnly(error))
        return false;
    CdrWriteBacklog::instance().noteRefusal(UnwrittenAttempts::serverMessage(error));
    return true;
}

bool CdrSideRows::tellsFailure(const QSqlError& error)
{
    return !UnwrittenAttempts::isReadOnly(error);
}

QString CdrSideRows::errorText(const QSqlError& error)
{
    return Log::databaseText(error.text().simplified());
}

QVariant CdrSideRows::timeValue(const QDateTime& moment)
{
    return moment.isValid() ? QVariant(moment) : QVariant(QMetaType::fromType<QDateTime>());
}

CdrSideOutcome CdrSideRows::writeWaiting(const QSqlDatabase& database, bool connected, CdrPendingCall& call)
{
    CdrSideRow& row = *call.side;
    if (!connected) {
        if (!call.unreachableTold) {
            call.unreachableTold = true;
            Log::append(sideRowKept(row), Log::MainLog);
        }
        return CdrSideOutcome::ConnectionLost;
    }
    const CdrSideOutcome outcome = row.write(database, call.attempted);
    if (outcome == CdrSideOutcome::Cancelled || outcome == CdrSideOutcome::ConnectionLost) {
        call.attempted = true;
        call.unreachableTold = true;
        Log::append(sideRowKept(row), Log::MainLog);
    }
    return outcome;
}
