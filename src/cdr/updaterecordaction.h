#ifndef UPDATERECORDACTION_H
#define UPDATERECORDACTION_H

#include "cdr/cdrsiderow.h"
#include "db/dbaction.h"

#include <QDateTime>
#include <QString>

class DbThread;

// Ends the recording rows of one call in merovantis_records: `finished`
// becomes the moment the recording's end was seen, on the rows of that pair
// of unique ids that have no end yet, so an earlier recording of the same
// call keeps its own (and a second try of the same end changes nothing).
// trigger() hands the end to the call-record backlog (CdrSideRow::post()):
// it is written after the recording's start, and kept and spooled while the
// database is away. A failed update is logged and dropped.
class UpdateRecordAction : public DbAction
{
    Q_OBJECT

public:
    static CdrSideRow rowOf(const QString& sourceChannel, const QString& destinationChannel,
                            const QString& sourceUniqueId, const QString& destinationUniqueId,
                            const QDateTime& finished);

    // Writes `row` at once when executed (the database unreachable: nothing).
    explicit UpdateRecordAction(const CdrSideRow& row);

    static void trigger(DbThread* databaseThread, const QString& sourceChannel, const QString& destinationChannel,
                        const QString& sourceUniqueId, const QString& destinationUniqueId,
                        const QDateTime& finished);

    // Database thread.
    static CdrSideOutcome write(const QSqlDatabase& database, CdrSideRow& row);

    void execute() override;

private:
    CdrSideRow m_row;
};

#endif // UPDATERECORDACTION_H
