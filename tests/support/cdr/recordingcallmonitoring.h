#ifndef RECORDINGCALLMONITORING_H
#define RECORDINGCALLMONITORING_H

#include "cdr/callmonitoring.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>

// A stand-in of the calls monitor for the tests of the web services: it
// records every recording request and answers the last hang-up times the test
// set. Any thread; the record is locked.
class RecordingCallMonitoring : public CallMonitoring
{
public:
    RecordingCallMonitoring() = default;

    // Each request as {"starRecord", instance id, external id, record name, mix}.
    QList<QStringList> callTexts() const;
    void clear();
    void setLastAgentsHangup(const QString& userName, const QDateTime& when);

    QDateTime lastAgentsHangup(const QString& userName) const override;
    void starRecord(const ChannelInstance& channel, const QString& externalId, const QString& recordName,
                    int mix) override;

private:
    mutable QMutex m_mutex;
    QList<QStringList> m_calls;              // m_mutex
    QHash<QString, QDateTime> m_lastHangups; // m_mutex
};

#endif // RECORDINGCALLMONITORING_H
