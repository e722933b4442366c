#include "updaterecordaction.h"

#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

UpdateRecordAction::UpdateRecordAction(const QString& sourceChannel, const QString& destinationChannel,
                                       const QString& sourceUniqueId, const QString& destinationUniqueId)
    : m_sourceChannel(sourceChannel)
    , m_destinationChannel(destinationChannel)
    , m_sourceUniqueId(sourceUniqueId)
    , m_destinationUniqueId(destinationUniqueId)
{
}

void UpdateRecordAction::trigger(DbThread* databaseThread, const QString& sourceChannel,
                                 const QString& destinationChannel, const QString& sourceUniqueId,
                                 const QString& destinationUniqueId)
{
    if (databaseThread) {
        databaseThread->postAction(
            new UpdateRecordAction(sourceChannel, destinationChannel, sourceUniqueId, destinationUniqueId));
    }
}

void UpdateRecordAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;

    DbQuery query(database());
    // A handed-over recording leaves several rows of one call: each keeps the
    // first end it was given.
    query.prepare(QStringLiteral("UPDATE merovantis_records SET finished = NOW() WHERE sourceuniqueid = "
                                 ":sourceUniqueId AND destinationuniqueid = :destinationUniqueId AND finished IS "
                                 "NULL"));
    query.bindValue(QStringLiteral(":sourceUniqueId"), DbQuery::nullableText(m_sourceUniqueId));
    query.bindValue(QStringLiteral(":destinationUniqueId"), DbQuery::nullableText(m_destinationUniqueId));
    if (query.run())
        return;
    Log::append(tr("Error can't update the record with channel %1. Destination channel %2. %3")
                    .arg(m_sourceChannel, m_destinationChannel, query.lastError().text()),
                Log::MainLog);
}
