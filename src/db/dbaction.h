#ifndef DBACTION_H
#define DBACTION_H

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTime>

#include <utility>

// Base of every unit of database work that runs in the database thread.
//
// Convention: a concrete action has a static trigger(...) that creates it with
// its arguments and hands it to the database thread it is given
// (DbThread::postAction()), which owns it from then on; the database thread calls execute() once, in posting
// order, and deletes the action right after. An action may also be created
// inside another action's execute() and run directly there.
//
// An action is created without parent and without thread affinity; the run
// that executes it takes it into its own thread first. Signals emitted from
// execute() therefore leave from the database thread and reach receivers in
// other threads queued. Actions emit; they do not receive (the database thread
// has no event loop).
//
// Every execute() starts with assertInDatabaseThread(). An action that queries
// calls ensureConnected() first and drops its work when it answers false (or
// ensureConnectedOrKeep(), which keeps it for the next run).
class DbAction : public QObject
{
    Q_OBJECT

public:
    DbAction();
    ~DbAction() override;

    virtual void execute() = 0;

    // A run refused the database (another daemon holds it) still serves the
    // actions that answer true here, on a session that holds no lock, before
    // it ends: the writes of what this daemon gathered while it owned the
    // database or followed the calls without it, each looked for first, so
    // that nothing waits in a daemon that is not the owner. Asked under the
    // database thread's queue lock: it only looks.
    virtual bool isHandOver() const { return false; }

    // The connection of the run that executes the action (DbThread::current()),
    // opened first when closed. Database thread only, like the two below.
    QSqlDatabase database() const;
    bool ensureConnected();
    bool forceReconnect();
    // ensureConnected() for an action that must not be lost to an outage (a
    // write nobody else would make again): when it answers false, before
    // the action has done anything, the action is kept and runs first in the
    // next run, which serves once the database is back.
    bool ensureConnectedOrKeep();
    // Set by ensureConnectedOrKeep(); taken (and cleared) by the run.
    bool takeKeepRequest() { return std::exchange(m_keep, false); }

    // The core tables by name (used by the nightly analysis).
    QMap<QString, QString> createTableQueries() const;

    // Writes one row of merovantis_callback_sequence linking an attempt to
    // the attempt made from it. Watched; failures are logged, not returned.
    void insertCallBackSequence(int sourcePhoneId, int sourceSequenceId, int destinationPhoneId,
                                int destinationSequenceId);

    // Call-back dates. The campaign model supplies the values: the delay is
    // the campaign's maximumDelay(result), or maximumDelayContacted(result)
    // for a contact already reached; the slots are the campaign's
    // campaignTimeSlots() (start to end, ordered by start). The overloads
    // that take the campaign itself belong to the campaign model and only
    // fetch these values before calling the ones below.
    //
    // Now plus the delay.
    QDateTime retrieveDelayCallbackDate(qint64 delaySeconds) const;
    // The start of the first calling slot that starts later than now: today,
    // or tomorrow at the first slot when none does. Always in the future, so
    // a retry is never due at once. Invalid when there are no slots (the
    // caller dates by delay then).
    QDateTime retrieveTimeSlotCallbackDate(const QMap<QTime, QTime>& timeSlots) const;

    // The same computations over an explicit "now" (tested as tables).
    static QDateTime delayCallbackDate(const QDateTime& now, qint64 delaySeconds);
    static QDateTime timeSlotCallbackDate(const QDateTime& now, const QMap<QTime, QTime>& timeSlots);

protected:
    // Checks that execute() runs in the database thread; a programming fault
    // otherwise, reported as a library message (and an assertion in debug builds).
    void assertInDatabaseThread() const;

private:
    bool m_keep = false;
};

#endif // DBACTION_H
