#include "dbaction.h"

#include "db/dbdiagnostics.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "base/clock.h"

#include <QSqlError>


DbAction::DbAction()
{
    // No affinity until a run of the database thread takes the action: the
    // run that will execute it may not exist yet when it is posted.
    moveToThread(nullptr);
}

DbAction::~DbAction() = default;

QSqlDatabase DbAction::database() const
{
    if (DbThread* thread = DbThread::current())
        return thread->database();
    qCWarning(lcDb, "DbAction::database() called outside the database thread");
    return QSqlDatabase();
}

bool DbAction::ensureConnected()
{
    DbThread* thread = DbThread::current();
    return thread && thread->ensureConnected();
}

bool DbAction::ensureConnectedOrKeep()
{
    DbThread* thread = DbThread::current();
    if (!thread)
        return false;
    m_keep = !thread->ensureConnected();
    return !m_keep;
}

bool DbAction::forceReconnect()
{
    DbThread* thread = DbThread::current();
    return thread && thread->forceReconnect();
}

QMap<QString, QString> DbAction::createTableQueries() const
{
    DbThread* thread = DbThread::current();
    return thread ? thread->createTableQueries() : QMap<QString, QString>();
}

void DbAction::insertCallBackSequence(int sourcePhoneId, int sourceSequenceId, int destinationPhoneId,
                                      int destinationSequenceId)
{
    DbQuery query(database());
    query.prepare(QStringLiteral("INSERT INTO merovantis_callback_sequence ( sourcephoneid, sourcesequenceid, "
                                 "destinationphoneid, destinationsequenceid) VALUES (:sourcephoneid, "
                                 ":sourcesequenceid, :destinationphoneid, :destinationsequenceid);"));
    query.bindValue(QStringLiteral(":sourcephoneid"), sourcePhoneId);
    query.bindValue(QStringLiteral(":sourcesequenceid"), sourceSequenceId);
    query.bindValue(QStringLiteral(":destinationphoneid"), destinationPhoneId);
    query.bindValue(QStringLiteral(":destinationsequenceid"), destinationSequenceId);
    if (!query.run()) {
        Log::append(tr("Predictive Dialer: Unable to insert the callback sequence with phoneid %1 and sequenceid "
                       "%2 for the maximum control. Error: %3 ")
                        .arg(sourcePhoneId)
                        .arg(sourceSequenceId)
                        .arg(query.lastError().text()),
                    Log::MainLog);
    }
}

QDateTime DbAction::retrieveDelayCallbackDate(qint64 delaySeconds) const
{
    return delayCallbackDate(Clock::currentDateTime(), delaySeconds);
}

QDateTime DbAction::retrieveTimeSlotCallbackDate(const QMap<QTime, QTime>& timeSlots) const
{
    return timeSlotCallbackDate(Clock::currentDateTime(), timeSlots);
}

QDateTime DbAction::delayCallbackDate(const QDateTime& now, qint64 delaySeconds)
{
    return now.addSecs(delaySeconds);
}

QDateTime DbAction::timeSlotCallbackDate(const QDateTime& now, const QMap<QTime, QTime>& timeSlots)
{
    if (timeSlots.isEmpty())
        return QDateTime();
    // By the clock, not by a remembered current slot: that one may be stale
    // (set before midnight) or absent, and a date already due would redial
    // the phone at once.
    const auto later = timeSlots.upperBound(now.time());
    if (later != timeSlots.constEnd())
        return QDateTime(now.date(), later.key());
    return QDateTime(now.date().addDays(1), timeSlots.firstKey());
}

void DbAction::assertInDatabaseThread() const
{
    if (!DbThread::isDatabaseThread()) {
        qCCritical(lcDb, "%s::execute() runs outside the database thread", metaObject()->className());
        Q_ASSERT_X(false, "DbAction", "execute() outside the database thread");
    }
}
