#include "ami/extensions/keepaliveextension.h"
#include "base/clock.h"

#include "support/ami/extensionharness.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_keepaliveextension {

namespace {

const QString failedLine = QStringLiteral("A ping to the asterisk server has failed.");
const QString deadLine = QStringLiteral("The Asterisk Manager doesn't reply. Resetting the connection.");
const int hour = 3600000;

QString lagLine(int msecs)
{
    return QStringLiteral("The connection to the Asterisk Manager is alive. Lag: %1ms").arg(msecs);
}

// A Ping falls due, as the ping timer would make it.
void pingNow(KeepAliveExtension* keepAlive)
{
    QVERIFY(QMetaObject::invokeMethod(keepAlive, "sendPing"));
}

} // namespace

class TestKeepAliveExtension : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pingsAtItsInterval();
    void answerLogsTheLagOnce_data();
    void answerLogsTheLagOnce();
    void retryAfterFirstSilence_data();
    void retryAfterFirstSilence();
    void secondSilenceResetsTheConnection();
    void nothingAfterDisconnection();
};

void TestKeepAliveExtension::init()
{
    Clock::setFixed(QDateTime(QDate(2026, 3, 5), QTime(10, 0)));
}

void TestKeepAliveExtension::cleanup()
{
    Clock::reset();
}

void TestKeepAliveExtension::pingsAtItsInterval()
{
    ExtensionHarness h;
    auto* keepAlive = h.add<KeepAliveExtension>();
    QVERIFY(keepAlive->isPinging());
    QVERIFY(!keepAlive->isWaitingForReply());
    QSignalSpy written(&h, &ExtensionHarness::actionWritten);
    keepAlive->setIntervals(5, hour);

    QVERIFY(written.wait());
    QCOMPARE(h.written().first().wire, QByteArray("Action: Ping\r\nActionID: Merovantis-1\r\n\r\n"));
    QVERIFY(keepAlive->isWaitingForReply());
    // The timer goes on while the first Ping waits.
    QVERIFY(written.wait());
    QCOMPARE(h.lastAction().actionType(), QStringLiteral("Ping"));
}

void TestKeepAliveExtension::answerLogsTheLagOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("success") << "success";
    QTest::newRow("error answer") << "error";
    QTest::newRow("Pong without our ActionID") << "foreign";
}

// Answers within the wait: one lag line per Ping, none for a late duplicate.
void TestKeepAliveExtension::answerLogsTheLagOnce()
{
    QFETCH(QString, kind);

    ExtensionHarness h;
    auto* keepAlive = h.add<KeepAliveExtension>();
    keepAlive->setIntervals(hour, hour);
    const auto foreignPong = [&] {
        QTest::ignoreMessage(QtDebugMsg, "WARNING: Handlind a response of a Ping. This version of Asterisk is likely buggy");
        h.response({{QStringLiteral("Response"), QStringLiteral("Success")}, {QStringLiteral("Ping"), QStringLiteral("Pong")}});
    };
    const auto answer = [&] {
        if (kind == QLatin1String("success"))
            QVERIFY(h.answerLast(QStringLiteral("Ping"), {{QStringLiteral("Ping"), QStringLiteral("Pong")}}));
        else if (kind == QLatin1String("error"))
            QVERIFY(h.refuseLast(QStringLiteral("Ping"), QStringLiteral("Permission denied")));
        else
            foreignPong();
    };

    pingNow(keepAlive);
    Clock::advance(37);
    answer();
    QVERIFY(!keepAlive->isWaitingForReply());
    // Only an answer without our ActionID can reach it twice.
    Clock::advance(100);
    foreignPong();
    pingNow(keepAlive);
    Clock::advance(4);
    answer();

    QCOMPARE(h.mainLogEntries(), QStringList({lagLine(37), lagLine(4)}));
    QVERIFY(keepAlive->isPinging());
    QVERIFY(!keepAlive->isWaitingForReply());
}

void TestKeepAliveExtension::retryAfterFirstSilence_data()
{
    QTest::addColumn<int>("answeredPing");
    QTest::newRow("answer to the retry") << 2;
    QTest::newRow("late answer to the first Ping") << 1;
}

// No answer within the wait: one failure line and a second Ping; an answer
// to either Ping returns to idle, so the next silence is a first one again.
void TestKeepAliveExtension::retryAfterFirstSilence()
{
    QFETCH(int, answeredPing);

    ExtensionHarness h;
    auto* keepAlive = h.add<KeepAliveExtension>();
    keepAlive->setIntervals(hour, 20);
    QSignalSpy quit(keepAlive, &KeepAliveExtension::requestQuitThread);
    QSignalSpy failure(keepAlive, qOverload<Error::ErrorType>(&KeepAliveExtension::errorHappened));
    // The retry is answered queued, as Asterisk answers after the send.
    h.setResponder(QStringLiteral("Ping"), [&](const AmiAction& ping) {
        if (ping.id() == 2)
            h.answer(h.actions(QStringLiteral("Ping")).at(answeredPing - 1));
    });

    pingNow(keepAlive);
    QTRY_COMPARE(h.actions(QStringLiteral("Ping")).size(), 2);
    QTRY_VERIFY(!keepAlive->isWaitingForReply());
    QCOMPARE(h.mainLogEntries(), QStringList({failedLine, lagLine(0)}));
    QCOMPARE(failure.count(), 0);

    // Idle again: a new silence first retries, and only a second one gives up.
    pingNow(keepAlive);
    QVERIFY(quit.wait());
    QCOMPARE(h.actions(QStringLiteral("Ping")).size(), 4);
    QCOMPARE(h.mainLogEntries(), QStringList({failedLine, lagLine(0), failedLine, deadLine}));
    QCOMPARE(failure.count(), 1);
}

void TestKeepAliveExtension::secondSilenceResetsTheConnection()
{
    ExtensionHarness h;
    auto* keepAlive = h.add<KeepAliveExtension>();
    keepAlive->setIntervals(hour, 10);
    QStringList reports;
    connect(keepAlive, qOverload<Error::ErrorType>(&KeepAliveExtension::errorHappened), this,
            [&](Error::ErrorType error) { reports << QStringLiteral("error %1").arg(int(error)); });
    connect(keepAlive, &KeepAliveExtension::requestQuitThread, this, [&] { reports << QStringLiteral("quit"); });
    QSignalSpy quit(keepAlive, &KeepAliveExtension::requestQuitThread);

    pingNow(keepAlive);
    QVERIFY(quit.wait());
    QCOMPARE(reports, QStringList({"error 9", "quit"}));
    QCOMPARE(h.actions(QStringLiteral("Ping")).size(), 2);
    QVERIFY(!keepAlive->isWaitingForReply());
    QCOMPARE(h.mainLogEntries(), QStringList({failedLine, deadLine}));
    // The AMI error signal of the base class is not used for it.
    QVERIFY(h.errors().isEmpty());

    // The miss is forgotten: a later Ping that goes unanswered first retries.
    pingNow(keepAlive);
    QVERIFY(quit.wait());
    QCOMPARE(h.mainLogEntries(), QStringList({failedLine, deadLine, failedLine, deadLine}));
    QCOMPARE(reports.size(), 4);
}

void TestKeepAliveExtension::nothingAfterDisconnection()
{
    ExtensionHarness h;
    auto* keepAlive = h.add<KeepAliveExtension>();
    keepAlive->setIntervals(hour, hour);
    pingNow(keepAlive);
    QVERIFY(keepAlive->isWaitingForReply());

    h.manager()->setDisconnected();
    QVERIFY(!keepAlive->isPinging());
    QVERIFY(!keepAlive->isWaitingForReply());
    // New intervals do not start stopped timers again.
    keepAlive->setIntervals(1, 1);
    QVERIFY(!keepAlive->isPinging());
    QVERIFY(!keepAlive->isWaitingForReply());

    // A new connection starts the ping timer again; the first Ping waits a full interval.
    keepAlive->setIntervals(hour, hour);
    h.manager()->setConnected();
    QVERIFY(keepAlive->isPinging());
    QVERIFY(!keepAlive->isWaitingForReply());
    QCOMPARE(h.actions().size(), 1);
}

} // namespace tst_keepaliveextension

KESTROVANE_TEST_GUILESS_MAIN(tst_keepaliveextension::TestKeepAliveExtension)
#include "tst_keepaliveextension.moc"
