#ifndef REGISTERRECORDACTION_H
#define REGISTERRECORDACTION_H

#include "cdr/cdrsiderow.h"
#include "db/dbaction.h"
#include "model/channelinstance.h"

#include <QDateTime>
#include <QString>

class DbThread;

// Inserts the row of one started recording into merovantis_records, with
// `started` at the moment the recording's start was seen and `finished`
// empty. trigger() hands the row to the call-record backlog
// (CdrSideRow::post()): it is written in order with the calls, and kept and
// spooled while the database is away. A refused insert is logged and
// dropped.
class RegisterRecordAction : public DbAction
{
    Q_OBJECT

public:
    static CdrSideRow rowOf(const ChannelInstance& source, const ChannelInstance& destination, const QString& userName,
                            int sequence, int campaignId, const QString& xepId, const QString& externalId,
                            const QString& recordName, const QDateTime& started);

    // Writes `row` at once when executed (the database unreachable: nothing).
    explicit RegisterRecordAction(const CdrSideRow& row);

    static void trigger(DbThread* databaseThread, const ChannelInstance& source, const ChannelInstance& destination,
                        const QString& userName, int sequence, int campaignId, const QString& xepId,
                        const QString& externalId, const QString& recordName, const QDateTime& started);

    // Database thread. `lookFirst`: a row of the same legs, sequence and
    // start that is stored already is not inserted again.
    static CdrSideOutcome write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst);

    void execute() override;

private:
    CdrSideRow m_row;
};

#endif // REGISTERRECORDACTION_H
