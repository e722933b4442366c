#ifndef UPDATERECORDACTION_H
#define UPDATERECORDACTION_H

#include "db/dbaction.h"

#include <QString>

class DbThread;

// Ends the recording rows of one call in merovantis_records: `finished`
// becomes the database's NOW() on the rows of that pair of unique ids that
// have no end yet, so an earlier recording of the same call keeps its own.
// Executed once in the database thread; a failed update is logged and not
// retried.
class UpdateRecordAction : public DbAction
{
    Q_OBJECT

public:
    UpdateRecordAction(const QString& sourceChannel, const QString& destinationChannel,
                       const QString& sourceUniqueId, const QString& destinationUniqueId);

    static void trigger(DbThread* databaseThread, const QString& sourceChannel, const QString& destinationChannel,
                        const QString& sourceUniqueId, const QString& destinationUniqueId);

    void execute() override;

private:
    const QString m_sourceChannel;
    const QString m_destinationChannel;
    const QString m_sourceUniqueId;
    const QString m_destinationUniqueId;
};

#endif // UPDATERECORDACTION_H
