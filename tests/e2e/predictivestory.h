#ifndef PREDICTIVESTORY_H
#define PREDICTIVESTORY_H

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QString>

// Pieces the end-to-end stories of a predictive campaign share.
namespace PredictiveStory {

// Statements that open the campaign's calling hours all day, every day
// (each after a ";\n", to follow the campaign's own statements).
inline QString alwaysOpen(int campaignId)
{
    QString timetable;
    for (int day = 0; day <= 7; ++day) {
        timetable += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, "
                                    "slot, fromtime, totime) VALUES (%1, %2, 1, '00:00:00', '23:59:59')")
                         .arg(campaignId)
                         .arg(day);
    }
    return timetable;
}

// "<status> <assigned agent or ->" of the phone's first attempt.
inline QString attempt(const TestDatabase& db, int phoneId)
{
    return selectValue(db, QStringLiteral("SELECT status || ' ' || coalesce(assignedto, '-') FROM "
                                          "merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                                          "sequenceid=1")
                               .arg(phoneId))
        .toString();
}

// The idle PBX reports its devices unmonitored (after every login too): a
// PeerStatus ("Registered", "Unregistered") of the device SIP/<peer>, played
// from the file `path`.
inline bool peerStatus(DaemonRun& run, const QString& path, const QString& peer, const QString& status)
{
    return run.asterisk().play(path, QStringLiteral("Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\n"
                                                    "Peer: SIP/%1\nPeerStatus: %2\nAddress: 127.0.0.1:25%1\n\n")
                                         .arg(peer, status)
                                         .toUtf8());
}

// Starts the daemon configured for the simulated Asterisk of `run`, waits
// for both connections and its `users` users, and registers the agent's
// device SIP/<peer> (played from the file `path`). False when one of them
// did not come in time.
inline bool startWithAgent(DaemonRun& run, int users, const QString& path, const QString& peer)
{
    return run.startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + run.env().root()
                           + QLatin1Char('\n'))
           && run.daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                       QStringLiteral("User list retrieved. %1 user(s) in the list.").arg(users)},
                                      E2e::startTimeout)
           && peerStatus(run, path, peer, QStringLiteral("Registered"));
}

} // namespace PredictiveStory

#endif // PREDICTIVESTORY_H
