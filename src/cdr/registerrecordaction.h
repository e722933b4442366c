#ifndef REGISTERRECORDACTION_H
#define REGISTERRECORDACTION_H

#include "db/dbaction.h"
#include "model/channelinstance.h"

#include <QString>

class DbThread;

// Inserts the row of one started recording into merovantis_records, with
// `started` at the database's NOW() and `finished` empty. Executed once in
// the database thread; a failed insert is logged and not retried.
class RegisterRecordAction : public DbAction
{
    Q_OBJECT

public:
    RegisterRecordAction(const ChannelInstance& source, const ChannelInstance& destination, const QString& userName,
                         int sequence, int campaignId, const QString& xepId, const QString& externalId,
                         const QString& recordName);

    static void trigger(DbThread* databaseThread, const ChannelInstance& source, const ChannelInstance& destination,
                        const QString& userName, int sequence, int campaignId, const QString& xepId,
                        const QString& externalId, const QString& recordName);

    void execute() override;

private:
    const ChannelInstance m_source;
    const ChannelInstance m_destination;
    const QString m_userName;
    const int m_sequence;
    const int m_campaignId;
    const QString m_xepId;
    const QString m_externalId;
    const QString m_recordName;
};

#endif // REGISTERRECORDACTION_H
