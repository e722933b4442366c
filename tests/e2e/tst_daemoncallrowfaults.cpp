#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace tst_daemoncallrowfaults {

// The rows about a call besides its call-detail row, through a stop of the
// database server, against a cluster of the test's own: a recording's row in
// merovantis_records (its start, then its end) and the abandoned, night and
// overflowed calls' rows in merovantis_calls. Each call is played while the
// server is down; once it is back every row is stored once, with the moment
// the daemon saw its event (not the moment it was written), also when the
// daemon is stopped (SIGTERM) during the outage and started again with the
// server up: the rows wait in the spool meanwhile. A round played while the
// server is up but refuses every write of them (SQLSTATE 25006, as a
// read-only server does) waits too, told once, and is stored once writes
// succeed, with its call-detail rows.
//
// Every answered call is recorded (AutoRecordingRate=100); the simulated
// Asterisk takes the played channels as live, so that it confirms the
// recording's start and, asked through the web service, its end.
using E2e::callScript;
using E2e::stepTimeout;

namespace {

const QString databaseLost = QStringLiteral("Entered the state DatabaseLostState");
const QString connectedState = QStringLiteral("Entered the state ConnectedState");

// The scripts of one round: a talking call (recorded), a caller who hangs up
// waiting in the queue, a night call and an overflowed call.
const QStringList roundScripts{QStringLiteral("incoming-talking.txt"), QStringLiteral("queue-abandoned-waiting.txt"),
                               QStringLiteral("night-call.txt"), QStringLiteral("overflow-call.txt")};

// The script `name` with unique ids and channel instances of its own for
// `round` (round 0: as the file has them).
QByteArray roundScript(const QString& name, int round)
{
    QFile file(callScript(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray text = file.readAll();
    text.replace("1797238", QByteArray::number(1797238 + 10 * round));
    text.replace("-000000", "-0" + QByteArray::number(round).rightJustified(5, '0'));
    return text;
}

QString uniqueIdPrefix(int round)
{
    return QString::number(1797238 + 10 * round);
}

} // namespace

class TestDaemonCallRowFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rowsOfAnOutageKeepTheirEventTimes();
    void rowsOfAnOutageSurviveAStop();
    void rowsRefusedByAReadOnlyDatabaseWait();

private:
    // Stops the server and waits until the daemon has noticed.
    bool stopServer();
    // Plays the round's calls while the server is down and ends the
    // recording; the moments before the first and after the last event.
    bool playRound(int round, QDateTime* before, QDateTime* after);
    // Every row of the round is stored once, its moment between `before` and
    // `after`, none of them as late as `restart` (when the server came back).
    void verifyRound(int round, const QDateTime& before, const QDateTime& after, const QDateTime& restart);
    int storedRows(int round) const;
    QStringList spooledRows(int round) const;
    QString spoolFile() const;

    PrivateCluster m_cluster;
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

void TestDaemonCallRowFaults::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                                     "dialingmode, queue) VALUES (4, 1, 'Sales', 'predictive', 'sales')")));

    m_run = std::make_unique<DaemonRun>(
        m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--live-channels")});
    QVERIFY(m_run->start(QStringLiteral("\n[%General]\nAutoRecordingRate=100\n"), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("1 campaign read from the database.")}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonCallRowFaults::cleanupTestCase()
{
    m_run.reset();
}

namespace {

const QStringList refusingTables{QStringLiteral("mv_calls"), QStringLiteral("merovantis_calls"),
                                 QStringLiteral("merovantis_records")};

QString liftRefusal()
{
    QString lift;
    for (const QString& table : refusingTables)
        lift += QStringLiteral("DROP TRIGGER IF EXISTS refuse_writes ON %1;\n").arg(table);
    return lift;
}

} // namespace

QString TestDaemonCallRowFaults::spoolFile() const
{
    return m_run->env().root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl");
}

bool TestDaemonCallRowFaults::stopServer()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    if (!m_cluster.stop(PrivateCluster::Fast)) {
        qWarning("%s", qPrintable(m_cluster.lastError()));
        return false;
    }
    return daemon.waitForLog({databaseLost});
}

bool TestDaemonCallRowFaults::playRound(int round, QDateTime* before, QDateTime* after)
{
    DaemonProcess& daemon = m_run->daemon();
    const qsizetype from = daemon.log().size();
    const auto logged = [&daemon, from](const QString& start) {
        return QTest::qWaitFor(
            [&] { return !daemon.log().mid(from).filter(start).isEmpty(); }, stepTimeout);
    };
    *before = QDateTime::currentDateTime();
    for (const QString& name : roundScripts) {
        const QString path = m_scripts.filePath(QStringLiteral("%1-%2").arg(round).arg(name));
        if (!m_run->asterisk().play(path, roundScript(name, round)))
            return false;
    }
    // The recording's start is confirmed; the three unanswered calls wait,
    // on disk too.
    if (!logged(QStringLiteral("------------Detected registerRecord.")))
        return false;
    const QStringList unanswered{QStringLiteral("abandoned:"), QStringLiteral("nightOverflow:Night"),
                                 QStringLiteral("nightOverflow:Overflowed")};
    if (!QTest::qWaitFor(
            [&] {
                const QStringList kinds = spooledRows(round);
                return std::all_of(unanswered.cbegin(), unanswered.cend(),
                                   [&kinds](const QString& kind) { return kinds.contains(kind); });
            },
            stepTimeout)) {
        qWarning("spooled: %s", qPrintable(spooledRows(round).join(QLatin1Char(' '))));
        return false;
    }
    // Either leg may be the recorded one.
    for (const QString& device : {QStringLiteral("SIP/100"), QStringLiteral("SIP/101")}) {
        const HttpReply stopped = m_run->post(
            QStringLiteral("/services/endRecording"),
            QStringLiteral("<endRecording><channel>%1</channel></endRecording>").arg(device));
        if (stopped.status != 200) {
            qWarning("endRecording answered %d", stopped.status);
            return false;
        }
    }
    if (!logged(QStringLiteral("------------Detected registerEndRecord.")))
        return false;
    *after = QDateTime::currentDateTime();
    return QTest::qWaitFor([&] { return spooledRows(round).contains(QStringLiteral("recordFinished:")); },
                           stepTimeout);
}

QStringList TestDaemonCallRowFaults::spooledRows(int round) const
{
    // "<kind>:<type>" of each row of the round waiting in the spool.
    QStringList kinds;
    QFile file(spoolFile());
    if (!file.open(QIODevice::ReadOnly))
        return kinds;
    const QString prefix = uniqueIdPrefix(round);
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject side = QJsonDocument::fromJson(line).object().value(QLatin1String("side")).toObject();
        const QString uniqueId =
            side.value(QLatin1String("source")).toObject().value(QLatin1String("uniqueId")).toString();
        if (!side.isEmpty() && uniqueId.startsWith(prefix)) {
            kinds << side.value(QLatin1String("kind")).toString() + QLatin1Char(':')
                         + side.value(QLatin1String("type")).toString();
        }
    }
    return kinds;
}

int TestDaemonCallRowFaults::storedRows(int round) const
{
    const QString prefix = uniqueIdPrefix(round) + QStringLiteral("%");
    return selectValue(m_db, QStringLiteral("SELECT (SELECT count(*) FROM merovantis_calls WHERE sourceuniqueid "
                                            "LIKE '%1') + (SELECT count(*) FROM merovantis_records WHERE "
                                            "sourceuniqueid LIKE '%1' AND finished IS NOT NULL)")
                                 .arg(prefix))
        .toInt();
}

void TestDaemonCallRowFaults::verifyRound(int round, const QDateTime& before, const QDateTime& after,
                                         const QDateTime& restart)
{
    const QString prefix = uniqueIdPrefix(round) + QStringLiteral("%");
    QTRY_COMPARE_WITH_TIMEOUT(storedRows(round), 4, 60000);
    const QList<QVariantList> calls = selectRows(
        m_db, QStringLiteral("SELECT type, campaignid, hanguptime FROM merovantis_calls WHERE sourceuniqueid LIKE "
                             "'%1' ORDER BY type")
                  .arg(prefix));
    const QList<QVariantList> records = selectRows(
        m_db, QStringLiteral("SELECT started, finished FROM merovantis_records WHERE sourceuniqueid LIKE '%1'")
                  .arg(prefix));
    QCOMPARE(calls.size(), 3);
    QCOMPARE(records.size(), 1);
    QStringList types;
    QList<QDateTime> moments;
    for (const QVariantList& row : calls) {
        types << row.at(0).toString();
        QCOMPARE(row.at(1).toInt(), 4);
        moments << row.at(2).toDateTime();
    }
    QCOMPARE(types, (QStringList{"Abandoned", "Night", "Overflowed"}));
    moments << records.first().at(0).toDateTime() << records.first().at(1).toDateTime();
    // The stored moments are those of the events, which all came before the
    // server was back; the recording ended after it started.
    qint64 latest = 0;
    for (const QDateTime& moment : std::as_const(moments)) {
        QVERIFY2(moment.isValid() && moment >= before.addSecs(-1) && moment <= after.addSecs(1),
                 qPrintable(moment.toString(Qt::ISODateWithMs)));
        QVERIFY(moment < restart);
        latest = qMax(latest, moment.msecsTo(restart));
    }
    QVERIFY(records.first().at(0).toDateTime() < records.first().at(1).toDateTime());
    qInfo("round %d: %lld rows with their event times; written at least %lld ms after their events", round,
          qint64(moments.size()), latest);
}

void TestDaemonCallRowFaults::rowsOfAnOutageKeepTheirEventTimes()
{
    QVERIFY(stopServer());
    QDateTime before;
    QDateTime after;
    QVERIFY(playRound(1, &before, &after));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
    const QDateTime restart = QDateTime::currentDateTime();
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    QVERIFY(daemon.waitForLog({connectedState}, E2e::startTimeout));
    verifyRound(1, before, after, restart);
}

void TestDaemonCallRowFaults::rowsOfAnOutageSurviveAStop()
{
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(stopServer());
    QDateTime before;
    QDateTime after;
    QVERIFY(playRound(2, &before, &after));
    // Every row waits in the spool when the daemon is stopped.
    daemon.signal(SIGTERM);
    QVERIFY(daemon.process().waitForFinished(stepTimeout));
    QCOMPARE(daemon.process().exitCode(), 0);
    QVERIFY(QFile::exists(spoolFile()));
    // The rows about calls are counted apart from the call records.
    const QRegularExpression waiting(
        QStringLiteral("^CdrRecorder: (\\d+) call records and (\\d+) other rows about calls wait in '%1' to be "
                       "written at the next start\\.$")
            .arg(QRegularExpression::escape(spoolFile())));
    const QStringList waitingLines = daemon.log().filter(waiting);
    QVERIFY2(waitingLines.size() == 1, qPrintable(daemon.log().join(QLatin1Char('\n'))));
    QVERIFY(waiting.match(waitingLines.first()).captured(2).toInt() >= 3);

    const QDateTime restart = QDateTime::currentDateTime();
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    daemon.setSeen(daemon.log().size());
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({connectedState}, E2e::startTimeout));
    verifyRound(2, before, after, restart);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile()), stepTimeout);
    // The first round's rows are there once still.
    QCOMPARE(storedRows(1), 4);
}

void TestDaemonCallRowFaults::rowsRefusedByAReadOnlyDatabaseWait()
{
    DaemonProcess& daemon = m_run->daemon();
    const qsizetype from = daemon.log().size();
    // The call tables refuse writes as a read-only server does.
    QString refuse = QStringLiteral(
        "CREATE OR REPLACE FUNCTION refuse_writes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
        "'cannot execute % in a read-only transaction', TG_OP USING ERRCODE = '25006'; END $$;\n");
    for (const QString& table : refusingTables) {
        refuse += QStringLiteral("CREATE TRIGGER refuse_writes BEFORE INSERT OR UPDATE ON %1 FOR EACH ROW EXECUTE "
                                 "FUNCTION refuse_writes();\n")
                      .arg(table);
    }
    QVERIFY2(m_db.exec(liftRefusal() + refuse), qPrintable(m_db.lastError()));
    const auto lifted = qScopeGuard([this] { m_db.exec(liftRefusal()); });

    // A call with a call-detail row ends first, then the round's calls.
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(QStringLiteral("3-outgoing.txt")),
                                   roundScript(QStringLiteral("outgoing.txt"), 3)));
    QDateTime before;
    QDateTime after;
    QVERIFY(playRound(3, &before, &after));
    const QString callsOfTheRound =
        QStringLiteral("SELECT count(*) FROM mv_calls WHERE sourceuniqueid LIKE '%1%'").arg(uniqueIdPrefix(3));
    const QString waiting = QStringLiteral("CdrRecorder: The call records and the rows about calls wait: the "
                                           "database refuses writes (cannot execute ");
    // The first refused record starts the waiting; each one after it had a
    // writer try the front again.
    QTRY_VERIFY_WITH_TIMEOUT(!daemon.log().mid(from).filter(waiting).isEmpty(), stepTimeout);
    QCOMPARE(storedRows(3), 0);
    QCOMPARE(selectValue(m_db, callsOfTheRound).toInt(), 0);

    // Nothing new comes: the writer's timed try finds writes succeeding.
    const QDateTime restart = QDateTime::currentDateTime();
    QVERIFY2(m_db.exec(liftRefusal()), qPrintable(m_db.lastError()));
    verifyRound(3, before, after, restart);
    // The round's call-detail rows too, each once.
    QTRY_VERIFY_WITH_TIMEOUT(selectValue(m_db, callsOfTheRound).toInt() > 0, stepTimeout);
    QVERIFY(daemon.waitForLogFrom(
                {QStringLiteral("CdrRecorder: The database takes writes again: the waiting call records are written.")},
                from, stepTimeout)
            >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile()), stepTimeout);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) - count(DISTINCT (sourceuniqueid, destinationchannel, "
                                              "ringtime, hanguptime)) FROM mv_calls"))
                 .toInt(),
             0);
    const QStringList log = daemon.log().mid(from);
    // Told once, not per record or try; nothing was refused for good.
    QCOMPARE(log.filter(waiting).size(), 1);
    QVERIFY2(log.filter(QRegularExpression(QStringLiteral("Insert failed|Unable to register|can't insert|can't update")))
                 .isEmpty(),
             qPrintable(log.join(QLatin1Char('\n'))));
    // The earlier rounds' rows are there once still.
    QCOMPARE(storedRows(1), 4);
    QCOMPARE(storedRows(2), 4);
}

} // namespace tst_daemoncallrowfaults

KESTROVANE_TEST_MAIN(tst_daemoncallrowfaults::TestDaemonCallRowFaults)
#include "tst_daemoncallrowfaults.moc"
