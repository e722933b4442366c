#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QElapsedTimer>
#include <QTest>

namespace tst_daemonslowpbx {

// The built daemon against a slow PBX with many devices: the simulated
// Asterisk has 200 SIP peers and answers each request for a peer's details
// half a second late, so the status retrieval after the login takes about
// 100 s, longer than the 90-s connecting limit. Each answer is progress: the
// daemon connects at its first attempt.
using E2e::stepTimeout;

namespace {

constexpr int peers = 200;
constexpr int answerMSecs = 500;
// The simulated PBX's own devices (100, 101, 102) and the agent devices from 200 on.
constexpr int pbxDevices = 3;
// The daemon's limit for a connecting phase without progress.
constexpr int connectingLimitMSecs = 90000;

} // namespace

class TestDaemonSlowPbx : public QObject
{
    Q_OBJECT

private slots:
    void slowPbxWithManyPeersConnects();
};

void TestDaemonSlowPbx::slowPbxWithManyPeersConnects()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    DaemonRun run(db, {QStringLiteral("--pbx"), QStringLiteral("--agent-devices"),
                       QString::number(peers - pbxDevices), QStringLiteral("--details-delay"),
                       QString::number(answerMSecs)});
    QVERIFY(run.start());
    DaemonProcess& daemon = run.daemon();
    QVERIFY(daemon.waitForLog({QStringLiteral("Logged into Asterisk Manager Interface.")}, E2e::startTimeout));

    // Peer by peer: each wait is for the next answer, not for the whole
    // retrieval.
    QStringList names{QStringLiteral("100"), QStringLiteral("101"), QStringLiteral("102")};
    for (int i = 0; i < peers - pbxDevices; ++i)
        names << QString::number(200 + i);
    QCOMPARE(names.size(), peers);
    QElapsedTimer retrieval;
    retrieval.start();
    for (const QString& name : std::as_const(names)) {
        const QString line = QStringLiteral("SIP peer '%1' status read (%1@").arg(name);
        QTRY_VERIFY2_WITH_TIMEOUT(!daemon.log().mid(daemon.seen()).filter(line).isEmpty(), qPrintable(line),
                                  stepTimeout);
    }
    QVERIFY(daemon.waitForLog({QStringLiteral("Finished the state ConnectingState"),
                               QStringLiteral("Entered the state ConnectedState")},
                              stepTimeout));
    // The answers alone took longer than the connecting limit.
    QVERIFY2(retrieval.elapsed() > connectingLimitMSecs, qPrintable(QString::number(retrieval.elapsed())));

    // One login, no failed phase, no second attempt.
    const QStringList lines = daemon.log();
    QVERIFY(!lines.contains(QStringLiteral("Entered the state FailedToConnectState")));
    QVERIFY(!lines.contains(QStringLiteral("Entered the state WaitingForReconnectState")));
    QCOMPARE(run.asterisk().lines().filter(QStringLiteral(": logged in")).size(), 1);
    QCOMPARE(run.asterisk().lines().filter(QStringLiteral(": action SIPshowPeer"), Qt::CaseInsensitive).size(), peers);
}

} // namespace tst_daemonslowpbx

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonslowpbx::TestDaemonSlowPbx)
#include "tst_daemonslowpbx.moc"
