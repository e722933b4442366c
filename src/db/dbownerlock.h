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
// pooler restart, a failover, an outage of the server or of the network)
// while the owner lives and reconnects. The claimant takes the key only once
// it has reached the server, without seeing another holder, for longer than
// the owner's reconnection takes (Watch): the time in which it met no server
// does not count, since the owner could not reconnect then either. Inside
// that quiet time a claim only looks for the holder and takes no lock, so
// that an owner claiming at the same moment never meets it.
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

// What one process remembers between its claims: since when it has reached
// the server without seeing another daemon hold the key. Used by one thread
// at a time.
struct Watch
{
    // Milliseconds of a monotonic clock at which the quiet time began: the
    // latest of the last sight of another holder, the first session after a
    // claim that met no server, and the server's own start. 0: no other
    // holder seen since this daemon last held the key, which it then takes
    // at once when it finds it free.
    qint64 quietSince = 0;
    // The latest attempt met no server: the next session starts the quiet
    // time afresh.
    bool serverMissed = false;
    // How long the quiet time lasts: longer than the owner's reconnection.
    int quietMSecs = 0;
};

// An attempt to reach the server failed (before any claim): the quiet time
// that runs, if any, starts again at the next session.
void serverMissed(Watch* watch);

// The application name of this daemon's sessions: "Kestrovane <pid>@<host>
// <token>", the token drawn once per process, so that two processes with the
// same pid and host name (each the first process of its own container) are
// two daemons. At most 63 bytes (the server's limit): a long host name is cut.
QString ownApplicationName();

// Claims the lock on `db`'s session. Sessions with the same application name
// as `db`'s (when it has one) count as its own: next to them it takes the
// lock without a claim. Another holder is looked for again, without a lock
// request that waits, for up to `takeOverWaitMSecs`. With a `watch` in its
// quiet time, no lock is asked for: the claim is refused, naming the holder
// when there is one; the watch is brought up to date.
Claim claim(const QSqlDatabase& db, int takeOverWaitMSecs = defaultTakeOverWaitMSecs, Watch* watch = nullptr);

// The holder as the refusal line names it: "Kestrovane 4242@pbx1 <token>,
// address 10.1.2.3:50122, database process id 31337".
QString describe(const Holder& holder);

} // namespace DbOwnerLock

#endif // DBOWNERLOCK_H
