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
// any mode), turns it into a shared one and lets the exclusive one go. The
// owner holds it on two sessions (its working one and an idle presence
// session), so that the server ending one of them (pg_terminate_backend, a
// session time-out) does not free the key while the daemon lives; a daemon
// that reopens a session while another of its own still holds the lock takes
// the shared lock next to it, so the lock never lapses between two sessions
// of the same daemon. A daemon's own sessions are those with its application
// name (ownApplicationName(): its process id, host and a token drawn at
// start), as the server shows it. A session that ends (closed, terminated,
// its client's machine gone and found by the keep-alives) frees the lock
// with it.
//
// A key found free is not taken at once by a daemon that saw another holder
// lately: every session of the owner can end together (a server restart, a
// pooler restart, a failover) while the owner lives and reconnects. The
// claimant takes the key only once it has not seen another holder for
// longer than the owner's reconnection takes (Watch).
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
        Refused, // another daemon's session holds it: `holder` (pid 0: the
                 // key is free, but another holder was seen too lately)
        Failed,  // a statement failed: `error`
    };
    Outcome outcome = Failed;
    Holder holder;
    QString error;
};

// What one process remembers between its claims: when it last saw another
// daemon hold the key. Used by one thread at a time.
struct Watch
{
    // Milliseconds of a monotonic clock; 0: never seen.
    qint64 otherHolderSeenAt = 0;
    // How long the key must have been seen free of other holders before it
    // is taken: longer than the owner's reconnection.
    int quietMSecs = 0;
};

// The application name of this daemon's sessions: "Kestrovane <pid>@<host>
// <token>", the token drawn once per process, so that two processes with the
// same pid and host name (each the first process of its own container) are
// two daemons. At most 63 bytes (the server's limit): a long host name is cut.
QString ownApplicationName();

// Claims the lock on `db`'s session. Sessions with the same application name
// as `db`'s (when it has one) count as its own: next to them it takes the
// lock without a claim. Another holder is looked for again, without a lock
// request that waits, for up to `takeOverWaitMSecs`. With a `watch`, a free
// key is refused while another holder was seen within its quiet time, and
// the watch is brought up to date.
Claim claim(const QSqlDatabase& db, int takeOverWaitMSecs = defaultTakeOverWaitMSecs, Watch* watch = nullptr);

// The holder as the refusal line names it: "Kestrovane 4242@pbx1 <token>,
// address 10.1.2.3:50122, database process id 31337".
QString describe(const Holder& holder);

} // namespace DbOwnerLock

#endif // DBOWNERLOCK_H
