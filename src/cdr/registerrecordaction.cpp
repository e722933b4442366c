#include "registerrecordaction.h"

#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

RegisterRecordAction::RegisterRecordAction(const ChannelInstance& source, const ChannelInstance& destination,
                                           const QString& userName, int sequence, int campaignId,
                                           const QString& xepId, const QString& externalId,
                                           const QString& recordName)
    : m_source(source)
    , m_destination(destination)
    , m_userName(userName)
    , m_sequence(sequence)
    , m_campaignId(campaignId)
    , m_xepId(xepId)
    , m_externalId(externalId)
    , m_recordName(recordName)
{
}

void RegisterRecordAction::trigger(DbThread* databaseThread, const ChannelInstance& source,
                                   const ChannelInstance& destination, const QString& userName, int sequence,
                                   int campaignId, const QString& xepId, const QString& externalId,
                                   const QString& recordName)
{
    if (databaseThread) {
        databaseThread->postAction(new RegisterRecordAction(source, destination, userName, sequence, campaignId,
                                                            xepId, externalId, recordName));
    }
}

void RegisterRecordAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;

    DbQuery query(database());
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_records (sourcechannel, sourcecontext , sourcecallerid, sourceuniqueid, "
        "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, username, sequence, "
        "started, campaignid, xepid, externalid, name) VALUES (:sourceChannel, :sourceContext, :sourceCallerId, "
        ":sourceUniqueId, :destinationChannel, :destinationContext, :destinationCallerId, :destinationUniqueId, "
        ":userName, :sequence, NOW(), :campaignId, :xepId, :externalId, :recordName)"));
    query.bindValue(QStringLiteral(":sourceChannel"), DbQuery::nullableText(m_source.channelWithInstanceId()));
    query.bindValue(QStringLiteral(":sourceContext"), DbQuery::nullableText(m_source.context()));
    query.bindValue(QStringLiteral(":sourceCallerId"), DbQuery::nullableText(m_source.callerId()));
    query.bindValue(QStringLiteral(":sourceUniqueId"), DbQuery::nullableText(m_source.uniqueId()));
    query.bindValue(QStringLiteral(":destinationChannel"),
                    DbQuery::nullableText(m_destination.channelWithInstanceId()));
    query.bindValue(QStringLiteral(":destinationContext"), DbQuery::nullableText(m_destination.context()));
    query.bindValue(QStringLiteral(":destinationCallerId"), DbQuery::nullableText(m_destination.callerId()));
    query.bindValue(QStringLiteral(":destinationUniqueId"), DbQuery::nullableText(m_destination.uniqueId()));
    query.bindValue(QStringLiteral(":userName"), DbQuery::nullableText(m_userName));
    query.bindValue(QStringLiteral(":sequence"), m_sequence);
    query.bindValue(QStringLiteral(":campaignId"), m_campaignId);
    query.bindValue(QStringLiteral(":xepId"), DbQuery::nullableText(m_xepId));
    query.bindValue(QStringLiteral(":externalId"), DbQuery::nullableText(m_externalId));
    query.bindValue(QStringLiteral(":recordName"), DbQuery::nullableText(m_recordName));
    if (query.run())
        return;
    Log::append(tr("Error can't insert the record with channel %1. SourceUniqueid: %2. DestinationUniqueid: %3. %4")
                    .arg(m_source.channelWithInstanceId(), m_source.uniqueId(), m_destination.uniqueId(),
                         query.lastError().text()),
                Log::MainLog);
}
