#include "updaterecordaction.h"

#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

#include <QCoreApplication>

CdrSideRow UpdateRecordAction::rowOf(const QString& sourceChannel, const QString& destinationChannel,
                                     const QString& sourceUniqueId, const QString& destinationUniqueId,
                                     const QDateTime& finished)
{
    CdrSideRow row;
    row.kind = CdrSideRow::Kind::RecordFinished;
    row.moment = finished;
    row.source = CdrSideRow::legOf(sourceChannel, QString(), QString(), sourceUniqueId);
    row.destination = CdrSideRow::legOf(destinationChannel, QString(), QString(), destinationUniqueId);
    return row;
}

UpdateRecordAction::UpdateRecordAction(const CdrSideRow& row)
    : m_row(row)
{
}

void UpdateRecordAction::trigger(DbThread* databaseThread, const QString& sourceChannel,
                                 const QString& destinationChannel, const QString& sourceUniqueId,
                                 const QString& destinationUniqueId, const QDateTime& finished)
{
    CdrSideRow::post(databaseThread,
                     rowOf(sourceChannel, destinationChannel, sourceUniqueId, destinationUniqueId, finished));
}

void UpdateRecordAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;
    write(database(), m_row);
}

CdrSideOutcome UpdateRecordAction::write(const QSqlDatabase& database, CdrSideRow& row)
{
    DbQuery query(database);
    // A handed-over recording leaves several rows of one call: each keeps the
    // first end it was given.
    query.prepare(QStringLiteral("UPDATE merovantis_records SET finished = :finished WHERE sourceuniqueid = "
                                 ":sourceUniqueId AND destinationuniqueid = :destinationUniqueId AND finished IS "
                                 "NULL"));
    query.bindValue(QStringLiteral(":finished"), CdrSideRows::timeValue(row.moment));
    query.bindValue(QStringLiteral(":sourceUniqueId"), DbQuery::nullableText(row.source.uniqueId));
    query.bindValue(QStringLiteral(":destinationUniqueId"), DbQuery::nullableText(row.destination.uniqueId));
    if (query.run())
        return CdrSideOutcome::Written;
    if (CdrSideRows::tellsFailure(query.lastError()))
        Log::append(QCoreApplication::translate("UpdateRecordAction",
                                                "Error can't update the record with channel %1. Destination channel "
                                                "%2. %3")
                        .arg(row.source.channel, row.destination.channel,
                             CdrSideRows::errorText(query.lastError())),
                    Log::MainLog);
    return CdrSideRows::failureOf(query);
}
