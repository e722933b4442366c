#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/seconddirectory.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <vector>

namespace tst_webmutex {

// webMutex over real HTTP against the test database, on the schema with a
// unique key over (file, id) and on one without: a story of requests, each
// against the exact reply, the web-service log lines and the rows after;
// the refusals that open no connection; many clients of two servers (the
// registry's object and a second one) locking one pair at once; and a
// writer of its own refused by the key.
class TestWebMutex : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void story_data();
    void story();
    void refusalsOpenNoConnection_data();
    void refusalsOpenNoConnection();
    void connectionRefused_data();
    void connectionRefused();
    void oneHolderAmongConcurrentLocks_data();
    void oneHolderAmongConcurrentLocks();
    void directWriterRefusedByTheKey();

private:
    bool setUniqueKey(bool unique);

    WebServiceFixture m_fixture;
};

namespace {

const QString path = QStringLiteral("/w3K/webMutex");
const QString rowsRead = QStringLiteral(
    "SELECT file, id, username, (date > now() - interval '10 minutes' AND date <= now())::text FROM mv_mutex "
    "ORDER BY file, id");

QString mutexRequest(const QString& arguments)
{
    return QStringLiteral("<webMutex>") + arguments + QStringLiteral("</webMutex>");
}

QString lockOf(const QString& action, const QString& user = QString(), const QString& id = QStringLiteral("7"))
{
    QString arguments = QStringLiteral("<action>%1</action><file>F</file><id>%2</id>").arg(action, id);
    if (!user.isNull())
        arguments += QStringLiteral("<user>%1</user>").arg(user);
    return mutexRequest(arguments);
}

QByteArray held(const QString& user)
{
    SoapElement mutex(QStringLiteral("webMutex"));
    mutex.appendChild(QStringLiteral("user"), user);
    return SoapReply::document({mutex});
}

struct Step
{
    const char* name;
    QString operation;
    QByteArray reply;
    QStringList logLines;
    TableRows rows;
};

} // namespace

void TestWebMutex::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    SecondDirectory::install();
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestWebMutex::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestWebMutex::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral("TRUNCATE mv_mutex")));
    QVERIFY(setUniqueKey(true));
}

bool TestWebMutex::setUniqueKey(bool unique)
{
    TestDatabase& db = m_fixture.database();
    return db.exec(QStringLiteral("ALTER TABLE mv_mutex DROP CONSTRAINT IF EXISTS mv_mutex_file_id_key"))
        && (!unique || db.exec(QStringLiteral("ALTER TABLE mv_mutex ADD CONSTRAINT mv_mutex_file_id_key UNIQUE (file, id)")));
}

void TestWebMutex::story_data()
{
    QTest::addColumn<bool>("unique");
    QTest::newRow("unique key over (file, id)") << true;
    QTest::newRow("no key") << false;
}

void TestWebMutex::story()
{
    QFETCH(bool, unique);
    QVERIFY(setUniqueKey(unique));
    const QString null = TableRowsIo::nullText();
    const QByteArray ok = SoapReply::ok();
    const QByteArray lockRefused = SoapReply::error(QStringLiteral("WebMutex ERROR: Error creating the mutex"));
    const QString lockedByAna = path + " ERROR: Error creating the mutex F 7: locked by user ana";
    const TableRows ana{{"F", "7", "ana", "true"}};
    const QByteArray free = SoapReply::simple(QStringLiteral("user"), QString());
    const QByteArray unknown = SoapReply::error(QStringLiteral("Unknown action"));
    const QByteArray empty = SoapReply::error(QStringLiteral("A field is empty"));

    const std::vector<Step> steps = {
        {"lock of a free pair", lockOf("lock", "ana"), ok, {}, ana},
        {"check of a held pair", lockOf("check"), held("ana"), {path + ": Mutex locked by user ana."}, ana},
        {"lock by another user", lockOf("lock", "bob"), lockRefused, {lockedByAna}, ana},
        {"lock again by the holder", lockOf("lock", "ana"), lockRefused, {lockedByAna}, ana},
        {"another pair is free", lockOf("lock", "bob", "8"), ok, {}, {ana.at(0), {"F", "8", "bob", "true"}}},
        {"unlock of the other pair", lockOf("unlock", "bob", "8"), ok, {}, ana},
        {"unlock by another user releases", lockOf("unlock", "bob"), ok, {}, {}},
        {"lock once more", lockOf("lock", "ana"), ok, {}, ana},
        {"unlock without a user", lockOf("unlock"), ok, {}, {}},
        {"check of a free pair", lockOf("check", "ana"), free, {path + ": Free mutex."}, {}},
        {"unlock of a free pair", lockOf("unlock", "ana"), ok, {}, {}},
        {"lock without a user", lockOf("lock"), ok, {}, {{"F", "7", null, "true"}}},
        {"check of a pair held by no name", lockOf("check"), held(QString()), {path + ": Mutex locked by user ."},
         {{"F", "7", null, "true"}}},
        {"unlock of it without a user", lockOf("unlock"), ok, {}, {}},
        {"Lock", lockOf("Lock", "ana"), unknown, {path + ": Unknown action Lock"}, {}},
        {"LOCK", lockOf("LOCK", "ana"), unknown, {path + ": Unknown action LOCK"}, {}},
        {"blank before lock", lockOf(" lock", "ana"), unknown, {path + ": Unknown action  lock"}, {}},
        {"empty file",
         mutexRequest("<action>lock</action><file></file><id>7</id><user>ana</user>"),
         empty,
         {path + ": A field is empty. Action: lock - File:  - Id: 7 - User: ana"},
         {}},
        {"empty id",
         mutexRequest("<action>check</action><file>F</file><id/><user>ana</user>"),
         empty,
         {path + ": A field is empty. Action: check - File: F - Id:  - User: ana"},
         {}},
        {"missing action",
         mutexRequest("<file>F</file><id>7</id>"),
         empty,
         {path + ": A field is empty. Action:  - File: F - Id: 7 - User: "},
         {}},
    };
    for (const Step& step : steps) {
        const LoggedExchange exchange = LoggedExchange::post(m_fixture, QStringLiteral("/w3k/webMutex"), step.operation);
        QVERIFY2(exchange.reply.body == step.reply, step.name);
        QVERIFY2(exchange.logLines == step.logLines, qPrintable(step.name + QLatin1Char('\n') + exchange.logLines.join('\n')));
        QString error;
        const TableRows rows = TableRowsIo::read(m_fixture.database(), rowsRead, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(TableRowsIo::lines(rows) == TableRowsIo::lines(step.rows),
                 qPrintable(step.name + QLatin1Char('\n') + TableRowsIo::lines(rows).join('\n')));
    }
}

void TestWebMutex::refusalsOpenNoConnection_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logLine");
    const QByteArray unknown = SoapReply::error(QStringLiteral("Unknown action"));
    const QByteArray empty = SoapReply::error(QStringLiteral("A field is empty"));
    QTest::newRow("Lock") << lockOf("Lock", "ana") << unknown << path + ": Unknown action Lock";
    QTest::newRow("LOCK") << lockOf("LOCK", "ana") << unknown << path + ": Unknown action LOCK";
    QTest::newRow("blank before lock") << lockOf(" lock", "ana") << unknown << path + ": Unknown action  lock";
    QTest::newRow("empty file") << mutexRequest("<action>unlock</action><file/><id>7</id>") << empty
                                << path + ": A field is empty. Action: unlock - File:  - Id: 7 - User: ";
    QTest::newRow("empty id") << mutexRequest("<action>lock</action><file>F</file><id></id><user>bo</user>")
                              << empty << path + ": A field is empty. Action: lock - File: F - Id:  - User: bo";
    QTest::newRow("missing action") << mutexRequest("<file>F</file><id>7</id><user>ana</user>") << empty
                                    << path + ": A field is empty. Action:  - File: F - Id: 7 - User: ana";
}

void TestWebMutex::refusalsOpenNoConnection()
{
    QFETCH(QString, operation);
    QFETCH(QString, logLine);
    // A request that opened a connection now would fail and log it.
    LoggedExchange exchange;
    QString error;
    QVERIFY2(LoggedExchange::postAround(m_fixture, QStringLiteral("/services/webMutex"), operation, QString(),
                                        QString(), true, &exchange, &error),
             qPrintable(error));
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(exchange.logLines, QStringList{logLine});
}

void TestWebMutex::connectionRefused_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("lock") << "lock";
    QTest::newRow("unlock") << "unlock";
    QTest::newRow("check") << "check";
}

void TestWebMutex::connectionRefused()
{
    QFETCH(QString, action);
    LoggedExchange exchange;
    QString error;
    QVERIFY2(LoggedExchange::postAround(m_fixture, QStringLiteral("/w3k/webMutex"), lockOf(action, "ana"), QString(),
                                        QString(), true, &exchange, &error),
             qPrintable(error));
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("WebMutex ERROR: Internal error")));
    QCOMPARE(exchange.logLines, QStringList{path + " ERROR: Error connecting database"});
    QCOMPARE(TableRowsIo::read(m_fixture.database(), rowsRead, &error), TableRows());
}

void TestWebMutex::oneHolderAmongConcurrentLocks_data()
{
    story_data();
}

void TestWebMutex::oneHolderAmongConcurrentLocks()
{
    QFETCH(bool, unique);
    QVERIFY(setUniqueKey(unique));
    const int requests = 50;
    // All requests are on the wire before the first reply is read, half of
    // them to the registry's object and half to the second server's.
    std::vector<std::unique_ptr<SoapClient>> clients;
    for (int n = 0; n < requests; ++n) {
        clients.push_back(std::make_unique<SoapClient>(m_fixture.port()));
        QVERIFY(clients.back()->connectToServer());
    }
    for (int n = 0; n < requests; ++n) {
        const QString target = n % 2 ? QStringLiteral("/lookups/webMutex") : QStringLiteral("/services/webMutex");
        QVERIFY(clients.at(n)->send(SoapClient::postRequest(
            target, SoapClient::envelope(lockOf("lock", QStringLiteral("user%1").arg(n), "P")))));
    }
    int granted = 0;
    int refused = 0;
    const QByteArray lockRefused = SoapReply::error(QStringLiteral("WebMutex ERROR: Error creating the mutex"));
    for (const auto& client : clients) {
        const HttpReply reply = client->readReply();
        QCOMPARE(reply.status, 200);
        if (reply.body == SoapReply::ok())
            ++granted;
        else if (reply.body == lockRefused)
            ++refused;
    }
    QCOMPARE(granted, 1);
    QCOMPARE(refused, requests - 1);
    QString error;
    const TableRows rows = TableRowsIo::read(
        m_fixture.database(), QStringLiteral("SELECT count(*) FROM mv_mutex WHERE file = 'F' AND id = 'P'"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows, TableRows{{"1"}});
}

void TestWebMutex::directWriterRefusedByTheKey()
{
    // A front end that writes the table itself and takes no advisory lock:
    // its row is not committed yet when the service looks, so the unique key
    // decides, and the service answers the lock failure with the driver's
    // text.
    QSqlDatabase front = m_fixture.database().open(QStringLiteral("front-end"));
    QVERIFY(front.isOpen());
    {
        QSqlQuery insert(front);
        QVERIFY(insert.exec(QStringLiteral("BEGIN")));
        QVERIFY(insert.exec(QStringLiteral("INSERT INTO mv_mutex (file, id, username, date) "
                                           "VALUES ('F', '7', 'front', now())")));
    }
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());
    SoapClient client(m_fixture.port());
    QVERIFY(client.connectToServer());
    QVERIFY(client.send(SoapClient::postRequest(QStringLiteral("/w3k/webMutex"),
                                                SoapClient::envelope(lockOf("lock", "ana")))));
    // The service's insert waits on the front end's uncommitted row. Looked
    // at outside the front end's transaction: inside one, the server shows
    // the sessions as they were at its first look.
    const auto serviceWaits = [&] {
        return TableRowsIo::read(m_fixture.database(),
                                 QStringLiteral("SELECT count(*) > 0 FROM pg_locks WHERE NOT granted AND pid IN "
                                                "(SELECT pid FROM pg_stat_activity WHERE datname = "
                                                "current_database())"))
               == TableRows{{QStringLiteral("true")}};
    };
    QTRY_VERIFY_WITH_TIMEOUT(serviceWaits(), 30000);
    {
        QSqlQuery commit(front);
        QVERIFY(commit.exec(QStringLiteral("COMMIT")));
    }
    front.close();
    const HttpReply reply = client.readReply();
    QCOMPARE(reply.body, SoapReply::error(QStringLiteral("WebMutex ERROR: Error creating the mutex")));
    QVERIFY(LoggedExchange::linesMatch(m_fixture.webLogSince(mark),
                                       {path + " ERROR: Error creating the mutex F 7: ERROR:  duplicate key value "
                                               "violates unique constraint*"}));
    QString error;
    QCOMPARE(TableRowsIo::lines(TableRowsIo::read(m_fixture.database(), rowsRead, &error)),
             QStringList{"F|7|front|true"});
}

} // namespace tst_webmutex

KESTROVANE_TEST_GUILESS_MAIN(tst_webmutex::TestWebMutex)
#include "tst_webmutex.moc"
