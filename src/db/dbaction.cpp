#include "dbaction.h"

#include "db/dbdiagnostics.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "base/clock.h"

#include <QSqlError>

#include <iterator>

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

QDateTime DbAction::retrieveTimeSlotCallbackDate(const QMap<QTime, QTime>& timeSlots,
                                                 const QTime& currentTimeSlot) const
{
    return timeSlotCallbackDate(Clock::currentDate(), timeSlots, currentTimeSlot);
}

QDateTime DbAction::delayCallbackDate(const QDateTime& now, qint64 delaySeconds)
{
    return now.addSecs(delaySeconds);
}

QDateTime DbAction::timeSlotCallbackDate(const QDate& today, const QMap<QTime, QTime>& timeSlots,
                                         const QTime& currentTimeSlot)
{
    QDate date = today;
    QTime time;
    if (currentTimeSlot.isValid()) {
        const auto current = timeSlots.constFind(currentTimeSlot);
        if (current != timeSlots.constEnd()) {
            const auto next = std::next(current);
            if (next != timeSlots.constEnd()) {
                time = next.key();
            } else {
                time = timeSlots.firstKey();
                date = date.addDays(1);
            }
        }
    } else {
        date = date.addDays(1);
        if (!timeSlots.isEmpty())
            time = timeSlots.firstKey();
    }
    // Without a slot time there is no call-back date at all (the column gets
    // NULL); a date at midnight would make the attempt due at once.
    if (!time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

void DbAction::assertInDatabaseThread() const
{
    if (!DbThread::isDatabaseThread()) {
        qCCritical(lcDb, "%s::execute() runs outside the database thread", metaObject()->className());
        Q_ASSERT_X(false, "DbAction", "execute() outside the database thread");
    }
}
