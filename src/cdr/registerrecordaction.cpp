#include "registerrecordaction.h"

#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

#include <QCoreApplication>

namespace {

void registerRecordBindLegs(DbQuery& query, const CdrSideRow& row)
{
    query.bindValue(QStringLiteral(":sourceUniqueId"), DbQuery::nullableText(row.source.uniqueId));
    query.bindValue(QStringLiteral(":destinationUniqueId"), DbQuery::nullableText(row.destination.uniqueId));
}

} // namespace

CdrSideRow RegisterRecordAction::rowOf(const ChannelInstance& source, const ChannelInstance& destination,
                                       const QString& userName, int sequence, int campaignId, const QString& xepId,
                                       const QString& externalId, const QString& recordName,
                                       const QDateTime& started)
{
    CdrSideRow row;
    row.kind = CdrSideRow::Kind::RecordStarted;
    row.moment = started;
    row.source = CdrSideRow::legOf(source.channelWithInstanceId(), source.context(), source.callerId(),
                                   source.uniqueId());
    row.destination = CdrSideRow::legOf(destination.channelWithInstanceId(), destination.context(),
                                        destination.callerId(), destination.uniqueId());
    row.userName = userName;
    row.sequence = sequence;
    row.campaignId = campaignId;
    row.xepId = xepId;
    row.externalId = externalId;
    row.recordName = recordName;
    return row;
}

RegisterRecordAction::RegisterRecordAction(const CdrSideRow& row)
    : m_row(row)
{
}

void RegisterRecordAction::trigger(DbThread* databaseThread, const ChannelInstance& source,
                                   const ChannelInstance& destination, const QString& userName, int sequence,
                                   int campaignId, const QString& xepId, const QString& externalId,
                                   const QString& recordName, const QDateTime& started)
{
    CdrSideRow::post(databaseThread, rowOf(source, destination, userName, sequence, campaignId, xepId, externalId,
                                           recordName, started));
}

void RegisterRecordAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;
    write(database(), m_row, false);
}

CdrSideOutcome RegisterRecordAction::write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst)
{
    if (lookFirst) {
        DbQuery look(database);
        // The two legs' unique ids and the recording's number tell it,
        // whoever stored it at whatever moment; without both ids, the
        // moment too.
        const bool byIds = !row.source.uniqueId.isEmpty() && !row.destination.uniqueId.isEmpty();
        look.prepare(QStringLiteral(
                         "SELECT 1 FROM merovantis_records WHERE sourceuniqueid IS NOT DISTINCT FROM :sourceUniqueId "
                         "AND destinationuniqueid IS NOT DISTINCT FROM :destinationUniqueId AND sequence = :sequence%1 "
                         "LIMIT 1")
                         .arg(byIds ? QString() : QStringLiteral(" AND started BETWEEN :from AND :to")));
        registerRecordBindLegs(look, row);
        look.bindValue(QStringLiteral(":sequence"), row.sequence);
        if (!byIds)
            CdrSideRows::bindLookWindow(look, row.moment);
        if (const std::optional<CdrSideOutcome> stored = CdrSideRows::storedBefore(look))
            return *stored;
    }

    DbQuery query(database);
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_records (sourcechannel, sourcecontext , sourcecallerid, sourceuniqueid, "
        "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, username, sequence, "
        "started, campaignid, xepid, externalid, name) VALUES (:sourceChannel, :sourceContext, :sourceCallerId, "
        ":sourceUniqueId, :destinationChannel, :destinationContext, :destinationCallerId, :destinationUniqueId, "
        ":userName, :sequence, :started, :campaignId, :xepId, :externalId, :recordName)"));
    query.bindValue(QStringLiteral(":sourceChannel"), DbQuery::nullableText(row.source.channel));
    query.bindValue(QStringLiteral(":sourceContext"), DbQuery::nullableText(row.source.context));
    query.bindValue(QStringLiteral(":sourceCallerId"), DbQuery::nullableText(row.source.callerId));
    query.bindValue(QStringLiteral(":destinationChannel"), DbQuery::nullableText(row.destination.channel));
    query.bindValue(QStringLiteral(":destinationContext"), DbQuery::nullableText(row.destination.context));
    query.bindValue(QStringLiteral(":destinationCallerId"), DbQuery::nullableText(row.destination.callerId));
    registerRecordBindLegs(query, row);
    query.bindValue(QStringLiteral(":userName"), DbQuery::nullableText(row.userName));
    query.bindValue(QStringLiteral(":sequence"), row.sequence);
    query.bindValue(QStringLiteral(":started"), CdrSideRows::timeValue(row.moment));
    query.bindValue(QStringLiteral(":campaignId"), row.campaignId);
    query.bindValue(QStringLiteral(":xepId"), DbQuery::nullableText(row.xepId));
    query.bindValue(QStringLiteral(":externalId"), DbQuery::nullableText(row.externalId));
    query.bindValue(QStringLiteral(":recordName"), DbQuery::nullableText(row.recordName));
    if (query.run())
        return CdrSideOutcome::Written;
    if (CdrSideRows::tellsFailure(query.lastError()))
        Log::append(QCoreApplication::translate("RegisterRecordAction",
                                                "Error can't insert the record with channel %1. SourceUniqueid: %2. "
                                                "DestinationUniqueid: %3. %4")
                        .arg(row.source.channel, row.source.uniqueId, row.destination.uniqueId,
                             CdrSideRows::errorText(query.lastError())),
                    Log::MainLog);
    return CdrSideRows::failureOf(query);
}
