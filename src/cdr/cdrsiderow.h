#ifndef CDRSIDEROW_H
#define CDRSIDEROW_H

#include "model/channelinstance.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <optional>

class DbQuery;
class DbThread;
struct CdrPendingCall;

// One leg of a side row, as its statement binds it: the channel text (with or
// without instance, as the statement wants it), context, caller id and unique
// id. Null texts bind NULL.
struct CdrSideLeg
{
    QString channel;
    QString context;
    QString callerId;
    QString uniqueId;
};

// How the write of a side row ended, as CdrRecorderDbAction tells its writes
// apart: stored, looked for and found stored already (not written again),
// refused by the server (logged and dropped), cancelled by the query
// watchdog, lost with the connection, or refused by a database that takes no
// writes (kept until writes succeed).
enum class CdrSideOutcome { Written, FoundStored, Refused, Cancelled, ConnectionLost, ReadOnly };

// A row about a call besides its call-detail row: a recording's row in
// merovantis_records (its start, its end) or a registration in
// merovantis_calls (abandoned, night, overflowed, machine, failed). It is
// made in the main thread when its event arrives, with that moment (the
// started, finished, hanguptime or answertime it stores), and waits in
// CdrWriteBacklog like a call: written in order with the calls, kept through
// an outage, spooled and read back at the next start.
//
// A plain value; the writes of each kind are the static write() of its
// action (registerrecordaction.h, updaterecordaction.h, cdrcallactions.h),
// reached through write() below in the database thread. A row whose write
// stopped between two statements (a night call stored but not its
// recording, a dialer call stored but not its attempt's call id) remembers
// how far it got, so the next try goes on from there.
struct CdrSideRow
{
    enum class Kind { RecordStarted, RecordFinished, Abandoned, NightOverflow, Machine, Failed };

    Kind kind = Kind::Abandoned;
    // The moment of the event: started (RecordStarted), finished
    // (RecordFinished), answertime (Machine) or hanguptime (the others).
    QDateTime moment;
    CdrSideLeg source;
    CdrSideLeg destination;
    QString dialedNumber;
    QString queue;
    // The merovantis_calls type of a NightOverflow row ("Night", "Overflowed").
    QString type;
    QString userName;
    QString xepId;
    QString externalId;
    QString recordName;
    QDateTime joinTime;
    QDateTime answerTime;
    // A NightOverflow row's destination is valid (somebody answered).
    bool answered = false;
    int sequence = 0;
    int campaignId = 0;
    int phoneId = 0;
    int sequenceId = -1;
    // The channel as a dialer row's log lines name it.
    QString channelText;

    // Progress of a row of several statements.
    bool callStored = false;
    int callId = -1;

    // "Abandoned call row of 'SIP/100-00000001' with uniqueid '1.2'": how the
    // log names the row.
    QString describe() const;

    QJsonObject toJson() const;
    // Nothing when `object` is not a side row of a known kind.
    static std::optional<CdrSideRow> fromJson(const QJsonObject& object);

    // Appends `row` to the call-record backlog and has a writer store it
    // (nothing without a database thread). Main thread.
    static void post(DbThread* databaseThread, const CdrSideRow& row);

    // Stores the row on `database`, in the database thread; `lookFirst`: an
    // earlier try, an earlier run or another daemon (two daemons follow the
    // same calls for a moment at a takeover) may have stored it, so what is
    // stored already is not written again. The row is looked for by what
    // tells it apart whichever daemon made it: its source unique id and
    // kind; without a unique id (a dialer attempt's row, a night call with
    // none) also its moment, give or take lookWindowSecs (each daemon takes
    // the moment from its own clock when it handles the event).
    CdrSideOutcome write(const QSqlDatabase& database, bool lookFirst);
    static constexpr int lookWindowSecs = 60;

    static CdrSideLeg legOf(const QString& channel, const QString& context, const QString& callerId,
                            const QString& uniqueId)
    {
        return CdrSideLeg{channel, context, callerId, uniqueId};
    }
};

namespace CdrSideRows {

// Whether a statement that failed with `error` was refused by a database
// that takes no writes (SQLSTATE 25006: a read-only server or transaction,
// as UnwrittenAttempts::isReadOnly() tells): its record waits for writes to
// succeed again. The server's words are noted for the line that tells the
// waiting (CdrRecorderDbAction::writesRefused()).
bool waitsForWrites(const QSqlError& error);

// Whether the failure `error` of a statement is logged: not when the
// statement is to be tried again once writes succeed (the writer tells the
// waiting once, not per record or try).
bool tellsFailure(const QSqlError& error);

// The outcome of a failed statement (DbQuery): refused unless it failed on
// the connection or met a read-only database; SQLSTATE 57014 is the
// watchdog's cancel.
template <typename Statement>
CdrSideOutcome failureOf(const Statement& statement)
{
    if (!statement.failedOnConnection())
        return waitsForWrites(statement.lastError()) ? CdrSideOutcome::ReadOnly : CdrSideOutcome::Refused;
    return statement.lastError().nativeErrorCode() == QLatin1String("57014") ? CdrSideOutcome::Cancelled
                                                                             : CdrSideOutcome::ConnectionLost;
}

// The database's text of a failure for a log line: on one line (the
// server's texts span several), cut at Log::databaseText()'s length.
QString errorText(const QSqlError& error);

// A moment binds its value, an unset one NULL.
QVariant timeValue(const QDateTime& moment);

// Runs `look`, prepared to find the row an earlier try may have stored:
// FoundStored when it finds one, the failure when it failed on the
// connection, nothing when the write is to go on (no such row, or a refused
// look).
std::optional<CdrSideOutcome> storedBefore(DbQuery& look);

// Binds ":from" and ":to", `moment` give or take CdrSideRow::lookWindowSecs.
void bindLookWindow(DbQuery& look, const QDateTime& moment);

// The call writer's step for a waiting side row (CdrPendingCall::side), in
// the database thread: without a connection (`connected` false) the row is
// kept, with one line the first time; otherwise it is written, looked for
// first when an earlier try may have stored it. A try that fails on the
// connection marks the call attempted and says the row is kept; one that a
// read-only database refused stored nothing and is kept silently (the writer
// tells the waiting once).
CdrSideOutcome writeWaiting(const QSqlDatabase& database, bool connected, CdrPendingCall& call);

} // namespace CdrSideRows

#endif // CDRSIDEROW_H
