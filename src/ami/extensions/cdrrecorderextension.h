#ifndef CDRRECORDEREXTENSION_H
#define CDRRECORDEREXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/cdrrecorderrow.h"
#include "model/channelinstance.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <atomic>

// Feeds the call-detail recorder, registered as "CdrRecorderExtension" (the
// last of the standard set). Every AMI "Cdr" event (exact name) becomes one
// CdrRecorderRow; registerAbandonedCall() builds the row of a caller who left
// a queue unanswered. Each row is handed with the server id, the Asterisk
// minor and micro versions and the external prefix to the row writer. It
// sends no action.
//
// Versions: the separator of application arguments is ',' and the minor
// version 6 (micro 0) until the version extension reports Asterisk 1.0 to
// 1.4, which sets '|' and the real minor number; every report sets the micro
// number. The values are never reset during the extension's life. Without a
// "VersionExtension" at construction the defaults stay.
//
// Account code: a Cdr event without one is booked to the user logged in (or
// on a break) at the extension given by its Source, found in the user list;
// both outcomes are logged to the main log.
//
// Thread: the manager thread. The queue extension calls
// registerAbandonedCall() directly, finding this extension by its class.
class CdrRecorderExtension : public AmiExtension
{
    Q_OBJECT

public:
    // Takes a finished-call row and posts it for storing; returns at once.
    // Called in the manager thread with copies only.
    typedef void (*RowWriter)(const CdrRecorderRow& row, int serverId, int minorVersion,
                              const QString& externalPrefix, int microVersion);

    explicit CdrRecorderExtension(AmiExtensionManager* manager);

    QString name() const override;
    void attendEvent(const AmiEvent& event) override;
    // "Cdr".
    QStringList eventsAttended() const override;

    QChar separator() const { return m_separator; }
    int minorVersion() const { return m_minorVersion; }
    int microVersion() const { return m_microVersion; }

    // The process-wide row writer (the call-record writer's trigger). Set it
    // at start-up before the manager thread runs; tests set their own.
    // Without one every row is dropped with a warning.
    static void setRowWriter(RowWriter writer);
    static RowWriter rowWriter();

public slots:
    void attendCdrEvent(const AmiEvent& event);
    void fillSeparatorVersion(const QString& version, int major, int minor, int micro);
    // The caller's instance as the queue extension keeps it: caller id,
    // context, channel, last queue, queue join time and unique id. Virtual
    // for the stand-ins of tests, which take the queue extension's calls.
    virtual void registerAbandonedCall(const ChannelInstance& caller);

private:
    void post(CdrRecorderRow row) const;

    QChar m_separator = QLatin1Char(',');
    const int m_serverId;
    int m_minorVersion = 6;
    int m_microVersion = 0;

    static std::atomic<RowWriter> s_rowWriter;
};

class CdrRecorderExtensionFactory : public AmiExtensionFactoryFor<CdrRecorderExtension>
{
};

#endif // CDRRECORDEREXTENSION_H
