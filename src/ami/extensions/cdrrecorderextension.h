#ifndef CDRRECORDEREXTENSION_H
#define CDRRECORDEREXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/cdrrecorderrow.h"
#include "model/channelinstance.h"

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <utility>

// Where Cdr rows wait for the first user-list load (see CdrRecorderExtension).
// Called in the manager thread.
class CdrRowHolder
{
public:
    virtual ~CdrRowHolder() = default;
    // Keeps the row, with what its classification needs; `book`: booked to
    // the user at its Source when it has no account code. `storeWhole`: this
    // session's status retrieval has finished, so the row is classified from
    // the store at once and only what it asks of the users waits; otherwise
    // it is kept as it came.
    virtual void hold(const CdrRecorderRow& row, bool book, int serverId, int minorVersion,
                      const QString& externalPrefix, int microVersion, bool storeWhole) = 0;
    // The store is whole and the users are not loaded yet: the rows held as
    // they came are classified from it now, as hold() does with a whole store.
    virtual void classifyHeld() = 0;
    // The users are loaded: every row held (also one a previous run left)
    // is completed now, in order: a row held as it came is classified,
    // `bookToUser` applied first to those held with `book`; a classified one
    // takes what it asked of the users. Then they are written.
    virtual void release(void (*bookToUser)(CdrRecorderRow& row)) = 0;
    // While the session's status retrieval runs the call tracker follows no
    // event, so a channel that ends meanwhile leaves no unique id in the
    // store; the Unlink and the Hangup that follow its Cdr carry it: the
    // channel `channel` (its text with the instance part) had `uniqueId`,
    // for the rows classified from the store once it is whole. Nothing by
    // default.
    virtual void learnUniqueId(const QString& channel, const QString& uniqueId)
    {
        Q_UNUSED(channel)
        Q_UNUSED(uniqueId)
    }
    // The session ends, and the call of source unique id `uniqueId` had its
    // Cdr on it but never its Hangup: its record takes `cause`, the cause
    // of its Cdr's disposition, when it has none. Nothing by default.
    virtual void causeWithoutHangup(const QString& uniqueId, int cause)
    {
        Q_UNUSED(uniqueId)
        Q_UNUSED(cause)
    }
};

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
// Waiting for the users: after a (re)connection the user list is empty until
// its first load, and a row classified then would not be booked to its user.
// While the list is empty and has not been loaded since the extension was
// created, rows wait, in order, and are handed over when the load arrives
// (userListUpdated()). They wait in the row holder (setRowHolder(): the
// daemon's call-record backlog, bounded and kept on disk like every call
// waiting for the database), which classifies them from the store as soon as
// it is whole (their Cdr's arrival, or the end of the status retrieval), so
// that a restart or a reconnection before the users come loses nothing of
// their classification, and takes what they ask of the users at the release;
// without one they wait here and go, at the latest, waitLimitMSecs after the
// first of them. While rows wait unclassified, the store keeps hung-up
// channels past its clean-up (AsteriskStatus::setHungUpHold()), so that the
// rows are completed from the store as the calls left it. Nothing waits
// unless the process asks for it (setWaitForUsers(), the daemon at start-up)
// and a user list is registered.
//
// Waiting for the store: the same wait lasts, when the process asks for it,
// until this session's status retrieval has finished (slotReady()). Until
// then the store is half built (devices, queues and calls in progress still
// coming), and a call it never saw set up (one in progress at the login)
// would be typed from a store that does not know its devices yet.
//
// A Hangup that never comes: a Cdr whose channel had not hung up when it came
// (Asterisk 11 sends the Cdr first) is remembered until its channel's Hangup
// event; those still waiting when the session ends (the extension is deleted
// with its client, after what the socket held was read) had no Hangup on it,
// and their records take the cause of their Cdr's disposition where they
// have none (CdrRowHolder::causeWithoutHangup(); ANSWERED: normal clearing,
// BUSY: user busy, NO ANSWER: no answer, CONGESTION: congestion, FAILED:
// unknown). While the status retrieval runs it also hands the unique ids the
// Unlink and Hangup events carry to the row holder (learnUniqueId()).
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
    ~CdrRecorderExtension() override;

    QString name() const override;
    void attendEvent(const AmiEvent& event) override;
    // "Cdr"; "Hangup", "Bridge" and "Unlink" for the Cdrs still waiting for
    // their Hangup and the unique ids learnt during the status retrieval.
    QStringList eventsAttended() const override;
    // The program's hang-up cause of a Cdr's disposition text; -1 for a text
    // that gives none.
    static int causeOfDisposition(const QString& disposition);
    // Cdrs of this session whose Hangup has not come yet.
    int cdrsWithoutHangup() const { return int(m_withoutHangup.size()); }
    static constexpr int maxCdrsWithoutHangup = 10000;

    QChar separator() const { return m_separator; }
    int minorVersion() const { return m_minorVersion; }
    int microVersion() const { return m_microVersion; }

    // The process-wide row writer (the call-record writer's trigger). Set it
    // at start-up before the manager thread runs; tests set their own.
    // Without one every row is dropped with a warning.
    static void setRowWriter(RowWriter writer);
    static RowWriter rowWriter();

    // Whether rows wait for the first user-list load; off until set.
    static void setWaitForUsers(bool wait);
    // Where they wait; not owned, set before the manager thread runs (null:
    // here, with the wait limit).
    static void setRowHolder(CdrRowHolder* holder);

    static constexpr int defaultWaitLimitMSecs = 3000;
    // Interval seam of the wait for the users.
    void setWaitLimit(int msecs);
    int waitingRows() const { return int(m_waiting.size()) + m_held; }

public slots:
    void attendCdrEvent(const AmiEvent& event);
    // The status retrieval has finished: the store is whole.
    void slotReady() override;
    void fillSeparatorVersion(const QString& version, int major, int minor, int micro);
    // The caller's instance as the queue extension keeps it: caller id,
    // context, channel, last queue, queue join time and unique id. Virtual
    // for the stand-ins of tests, which take the queue extension's calls.
    virtual void registerAbandonedCall(const ChannelInstance& caller);

    // A row without an account code is booked to the user logged in at its
    // Source's extension (a row held for the users is released with it).
    static void bookToUser(CdrRecorderRow& row);

private slots:
    // The user list was loaded, or the wait is over: the waiting rows go.
    void releaseWaitingRows();

private:
    void attendHangupEvent(const AmiEvent& event);
    void attendUnlinkEvent(const AmiEvent& event);
    // `fromCdrEvent`: booked to the user at its Source when it has no
    // account code (bookToUser()), when it is written.
    void post(CdrRecorderRow row, bool fromCdrEvent);
    void write(CdrRecorderRow row, bool fromCdrEvent);
    bool usersReady() const;
    // The users are loaded and, when waiting is asked, the store is whole.
    bool readyToClassify() const;

    QChar m_separator = QLatin1Char(',');
    const int m_serverId;
    int m_minorVersion = 6;
    int m_microVersion = 0;
    bool m_usersLoaded = false;
    bool m_storeReady = false;
    QList<std::pair<CdrRecorderRow, bool>> m_waiting;
    // Rows handed to the row holder since the last release.
    int m_held = 0;
    // By channel text: the source unique id and disposition of each Cdr
    // whose channel had not hung up when it came, until its Hangup.
    QHash<QString, std::pair<QString, QString>> m_withoutHangup;
    QTimer m_waitLimit;

    static std::atomic<RowWriter> s_rowWriter;
    static std::atomic<bool> s_waitForUsers;
    static std::atomic<CdrRowHolder*> s_rowHolder;
};

class CdrRecorderExtensionFactory : public AmiExtensionFactoryFor<CdrRecorderExtension>
{
};

#endif // CDRRECORDEREXTENSION_H
