#ifndef DBOWNERLOCK_H
#define DBOWNERLOCK_H

#include <QSqlDatabase>
#include <QString>

// One daemon per database. Two daemons on one database would settle each
// other's live attempts, dial every campaign twice and adopt each other's
// calls, so the database thread's session holds a PostgreSQL session-level
// advisory lock on the key below for as long as it is connected, and a
// daemon that finds it taken treats the database as not available.
//
// The lock is held in shared mode and claimed in exclusive mode: a claim
// takes the exclusive lock (granted only while no session holds the key in
// any mode), turns it into a shared one and lets the exclusive one go. A
// daemon that reopens its connection while its old session (or a bridge
// session of its own) still holds the lock takes the shared lock next to it,
// so the lock never lapses between two sessions of the same daemon. A
// daemon's own sessions are those with its application name
// (ownApplicationName(): its process id and host), as the server shows it.
// A session that ends (closed, terminated, its client's machine gone and
// found by the keep-alives) frees the lock with it.
//
// The functions run statements on the given open connection and are for the
// thread that uses it.
namespace DbOwnerLock {

// The key (pg_try_advisory_lock(bigint)): the ASCII bytes of "Kestrvan". The
// same in every version of the daemon; never used for anything else. The
// web services' advisory locks use the two-key form, which never meets it.
constexpr qint64 key = 0x4B6573747276616ELL;

// How long a claim waits for another holder to go before it is refused:
// the session of a daemon that has just ended may outlive it by a moment.
constexpr int defaultTakeOverWaitMSecs = 2000;

// A session that holds the lock, as pg_stat_activity shows it.
struct Holder
{
    int pid = 0;             // the server process of the session
    QString address;         // the client's address and port; "local" over a Unix socket
    QString applicationName; // the daemon's own "Kestrovane <pid>@<host>"
};

struct Claim
{
    enum Outcome {
        Held,    // the session holds the lock
        Refused, // another daemon's session holds it: `holder`
        Failed,  // a statement failed: `error`
    };
    Outcome outcome = Failed;
    Holder holder;
    QString error;
};

// The application name of this daemon's sessions: "Kestrovane <pid>@<host>".
QString ownApplicationName();

// Claims the lock on `db`'s session. Sessions with the same application name
// as `db`'s (when it has one) count as its own: next to them it takes the
// lock without a claim. Another holder is looked for again, without a lock
// request that waits, for up to `takeOverWaitMSecs`.
Claim claim(const QSqlDatabase& db, int takeOverWaitMSecs = defaultTakeOverWaitMSecs);

// The holder as the refusal line names it: "Kestrovane 4242@pbx1, address
// 10.1.2.3:50122, database process id 31337".
QString describe(const Holder& holder);

} // namespace DbOwnerLock

#endif // DBOWNERLOCK_H
