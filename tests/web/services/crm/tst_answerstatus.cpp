#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

namespace tst_answerstatus {

// answerStatus over real HTTP against the test database: the rule each
// status and action choose, the gross-sale mark set once, the replies and
// log lines of changes that match nothing or fail, and the service lock
// that keeps two gross-sale requests apart.
class TestAnswerStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void change_data();
    void change();
    void grossSaleRequestsWaitForEachOther();
    void refusedConnection();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString url = QStringLiteral("/services/answerStatus");
const QString logged = QStringLiteral("/w3K/answerStatus");
const QString oldGrossDate = QStringLiteral("2020-01-02 03:04:05");
const QString oldNetDate = QStringLiteral("2020-05-06 07:08:09");

// Answer 7 before the request: (status, grosssale, grosssaledate, netsaledate).
bool loadAnswers(TestDatabase& db, const QStringList& seven)
{
    const QString null = TableRowsIo::nullText();
    QString error;
    const bool loaded =
        db.exec(QStringLiteral("TRUNCATE merovantis_flow_answers"))
        && TableRowsIo::load(db, QStringLiteral("merovantis_flow_answers"),
                             {QStringLiteral("answerid"), QStringLiteral("status"), QStringLiteral("grosssale"),
                              QStringLiteral("grosssaledate"), QStringLiteral("netsaledate")},
                             {QStringList{QStringLiteral("7")} + seven,
                              {QStringLiteral("8"), QStringLiteral("OPEN"), null, null, oldNetDate}},
                             &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return loaded;
}

// Each answer as (id, status, mark, gross date, net date), a date read as
// "old" while it holds the fixture's value and "new" once stamped.
TableRows readAnswers(const TestDatabase& db)
{
    return TableRowsIo::read(
        db, QStringLiteral("SELECT answerid, status, grosssale, "
                           "CASE WHEN grosssaledate IS NULL THEN 'null' WHEN grosssaledate = '%1' THEN 'old' ELSE 'new' END, "
                           "CASE WHEN netsaledate IS NULL THEN 'null' WHEN netsaledate = '%2' THEN 'old' ELSE 'new' END "
                           "FROM merovantis_flow_answers ORDER BY answerid")
                .arg(oldGrossDate, oldNetDate));
}

QString request(const QString& answerId, const QString& status, const QString& action)
{
    QString xml = QStringLiteral("<answerStatus>");
    if (!answerId.isNull())
        xml += QStringLiteral("<answerid>%1</answerid>").arg(answerId);
    if (!status.isNull())
        xml += QStringLiteral("<status>%1</status>").arg(status);
    if (!action.isNull())
        xml += QStringLiteral("<action>%1</action>").arg(action);
    return xml + QStringLiteral("</answerStatus>");
}

QByteArray success()
{
    return SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
}

} // namespace

void TestAnswerStatus::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    // The services' statements give up after this: the request held on a
    // locked row must not give up while the test looks at it, however
    // loaded the machine.
    QVERIFY(m_fixture.start(QString(), QStringLiteral("QueryTimeout=600\n")));
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestAnswerStatus::cleanup()
{
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
}

void TestAnswerStatus::change_data()
{
    QTest::addColumn<QString>("answerId");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("logLines");

    const QString null = TableRowsIo::nullText();
    const QString seven = QStringLiteral("7");
    const QStringList open{QStringLiteral("OPEN"), QStringLiteral("f"), null, oldNetDate};
    const QStringList openAfter{QStringLiteral("OPEN"), QStringLiteral("false"), QStringLiteral("null"),
                                QStringLiteral("old")};
    const QByteArray updateFailure = SoapReply::error(QStringLiteral("AnswerStatus ERROR: Error updating answerid status"));
    const auto noRow = [](const QString& id) {
        return QStringList{logged + QStringLiteral(" WARNING: Answerid '%1' matched no row.").arg(id)};
    };

    QTest::newRow("1: FINISHED, updatenetsale stamps the net sale")
        << seven << "FINISHED" << "updatenetsale" << QStringList{"OPEN", "f", null, null} << success()
        << QStringList{"FINISHED", "false", "null", "new"} << QStringList();
    QTest::newRow("2: FINISHED, no action: the status only")
        << seven << "FINISHED" << QString() << open << success() << QStringList{"FINISHED", "false", "null", "old"}
        << QStringList();
    QTest::newRow("2: FINISHED, cancel: the status only")
        << seven << "FINISHED" << "cancel" << open << success() << QStringList{"FINISHED", "false", "null", "old"}
        << QStringList();
    QTest::newRow("2: FINISHED, grossSale: the status only")
        << seven << "FINISHED" << "grossSale" << open << success() << QStringList{"FINISHED", "false", "null", "old"}
        << QStringList();
    QTest::newRow("3: no action") << seven << "CALLED" << QString() << open << success()
                                  << QStringList{"CALLED", "false", "null", "old"} << QStringList();
    QTest::newRow("3: an empty action is none") << seven << "CALLED" << "" << open << success()
                                                << QStringList{"CALLED", "false", "null", "old"} << QStringList();
    QTest::newRow("3: no status element: NULL") << seven << QString() << QString() << open << success()
                                                << QStringList{null, "false", "null", "old"} << QStringList();
    QTest::newRow("4: cancel clears the net sale") << seven << "CANCELED" << "cancel" << open << success()
                                                   << QStringList{"CANCELED", "false", "null", "null"} << QStringList();
    QTest::newRow("5: grossSale on a false mark")
        << seven << "SOLD" << "grossSale" << open << success() << QStringList{"SOLD", "true", "new", "old"}
        << QStringList();
    QTest::newRow("5: grossSale on a NULL mark")
        << seven << "SOLD" << "grossSale" << QStringList{"OPEN", null, null, null} << success()
        << QStringList{"SOLD", "true", "new", "null"} << QStringList();
    QTest::newRow("5: grossSale on a set mark keeps its date")
        << seven << "SOLD" << "grossSale" << QStringList{"OPEN", "t", oldGrossDate, null} << success()
        << QStringList{"SOLD", "true", "old", "null"} << QStringList();
    QTest::newRow("5: grossSale on an unknown answer")
        << "99" << "SOLD" << "grossSale" << open << SoapReply::error(QStringLiteral("AnswerStatus ERROR: Answerid not exists."))
        << openAfter << QStringList{logged + QStringLiteral(" ERROR: Answerid '99' not exists.")};
    QTest::newRow("5: grossSale on a non-numeric answer id")
        << "x7" << "SOLD" << "grossSale" << open
        << SoapReply::error(QStringLiteral("AnswerStatus ERROR: Error checking grosssale for an answerid")) << openAfter
        << QStringList{logged + QStringLiteral(" ERROR: Error checking grosssale for answerid x7: ERROR:  invalid input "
                                               "syntax for type integer: \"x7\"*")};
    QTest::newRow("6: updatenetsale without FINISHED")
        << seven << "CALLED" << "updatenetsale" << open << updateFailure << openAfter
        << QStringList{logged + QStringLiteral(" ERROR: Error updating answerid 7 with status CALLED: unknown action "
                                               "updatenetsale")};
    QTest::newRow("6: an unknown action")
        << seven << "CALLED" << "GrossSale" << open << updateFailure << openAfter
        << QStringList{logged + QStringLiteral(" ERROR: Error updating answerid 7 with status CALLED: unknown action "
                                               "GrossSale")};
    QTest::newRow("6: a line break in the action stays on the line")
        << seven << "CALLED" << "x&#10;WARNING" << open << updateFailure << openAfter
        << QStringList{logged + QStringLiteral(" ERROR: Error updating answerid 7 with status CALLED: unknown action "
                                               "x\\nWARNING")};
    QTest::newRow("1: an unknown answer") << "99" << "FINISHED" << "updatenetsale" << open << success() << openAfter
                                          << noRow(QStringLiteral("99"));
    QTest::newRow("2: an unknown answer") << "99" << "FINISHED" << QString() << open << success() << openAfter
                                          << noRow(QStringLiteral("99"));
    QTest::newRow("3: no answer id") << QString() << "CALLED" << QString() << open << success() << openAfter
                                     << noRow(QString());
    QTest::newRow("4: an unknown answer") << "99" << "CANCELED" << "cancel" << open << success() << openAfter
                                          << noRow(QStringLiteral("99"));
    QTest::newRow("3: a non-numeric answer id")
        << "x7" << "CALLED" << QString() << open << updateFailure << openAfter
        << QStringList{logged + QStringLiteral(" ERROR: Error updating answerid x7 with status CALLED: ERROR:  invalid "
                                               "input syntax for type integer: \"x7\"*")};
}

void TestAnswerStatus::change()
{
    QFETCH(QString, answerId);
    QFETCH(QString, status);
    QFETCH(QString, action);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    QVERIFY(loadAnswers(db, before));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request(answerId, status, action));
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
    const TableRows expected{QStringList{QStringLiteral("7")} + after,
                             {QStringLiteral("8"), QStringLiteral("OPEN"), TableRowsIo::nullText(),
                              QStringLiteral("null"), QStringLiteral("old")}};
    QCOMPARE(TableRowsIo::lines(readAnswers(db)), TableRowsIo::lines(expected));
}

void TestAnswerStatus::grossSaleRequestsWaitForEachOther()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(loadAnswers(db, {QStringLiteral("OPEN"), QStringLiteral("f"), TableRowsIo::nullText(),
                             TableRowsIo::nullText()}));
    const QString lockName = QStringLiteral("answer-row-lock");
    const QString watchName = QStringLiteral("answer-lock-watch");
    {
        QSqlDatabase holder = db.open(lockName);
        QVERIFY(holder.isOpen());
        // However the test ends, the row is let go: a lock left held would
        // hang every later test that writes the table.
        const auto letGo = qScopeGuard([&holder] {
            if (holder.isOpen()) {
                holder.rollback();
                holder.close();
            }
        });
        QVERIFY(holder.transaction());
        QSqlQuery lock(holder);
        QVERIFY(lock.exec(QStringLiteral("SELECT answerid FROM merovantis_flow_answers WHERE answerid = 7 FOR UPDATE")));

        const QByteArray body = SoapClient::envelope(request(QStringLiteral("7"), QStringLiteral("SOLD"),
                                                             QStringLiteral("grossSale")));
        SoapClient first(m_fixture.port());
        SoapClient second(m_fixture.port());
        QVERIFY(first.connectToServer());
        QVERIFY(second.connectToServer());
        QVERIFY(first.send(SoapClient::postRequest(QStringLiteral("/services/answerStatus"), body)));
        QVERIFY(second.send(SoapClient::postRequest(QStringLiteral("/w3k/answerStatus"), body)));

        // Sessions of the test database waiting for a lock on the server,
        // read outside the holder's transaction: inside one, the server
        // shows the sessions as they were at its first look. Read from the
        // lock table, where a waiter's lock stays ungranted until it gets
        // it: the session's wait event is cleared for the moment it checks
        // for a deadlock (deadlock_timeout, 1 s into its wait), which a look
        // on a loaded machine can meet.
        QSqlDatabase watcher = db.open(watchName);
        QVERIFY(watcher.isOpen());
        const auto waiting = [&]() {
            QSqlQuery count(watcher);
            if (!count.exec(QStringLiteral("SELECT count(DISTINCT l.pid) FROM pg_locks l JOIN pg_stat_activity a "
                                           "ON a.pid = l.pid WHERE NOT l.granted AND a.datname = current_database()"))
                || !count.next())
                return -1;
            return count.value(0).toInt();
        };
        // What the sessions do, for a failure's message.
        const auto sessions = [&]() {
            QSqlQuery query(watcher);
            QStringList lines;
            if (query.exec(QStringLiteral("SELECT a.pid, a.state, a.wait_event_type, a.wait_event, "
                                          "(SELECT count(*) FROM pg_locks l WHERE l.pid = a.pid AND NOT l.granted), "
                                          "left(a.query, 80) FROM pg_stat_activity a "
                                          "WHERE a.datname = current_database() AND a.pid <> pg_backend_pid()"))) {
                while (query.next()) {
                    QStringList fields;
                    for (int field = 0; field < 6; ++field)
                        fields << query.value(field).toString();
                    lines << fields.join(QStringLiteral(" | "));
                }
            }
            return lines.join(QLatin1Char('\n'));
        };
        int seen = 0;
        for (QDeadlineTimer deadline(120000); seen < 1 && !deadline.hasExpired(); QThread::yieldCurrentThread())
            seen = waiting();
        QVERIFY2(seen == 1, qPrintable(QStringLiteral("%1 waiting; the sessions:\n%2").arg(seen).arg(sessions())));
        // Both requests are in by now or soon; the second must wait on the
        // service, never on the row.
        const QDeadlineTimer window(2000);
        for (int look = 0; look < 200 && !window.hasExpired(); ++look) {
            seen = waiting();
            QVERIFY2(seen == 1, qPrintable(QStringLiteral("look %1: %2 waiting; the sessions:\n%3")
                                               .arg(look)
                                               .arg(seen)
                                               .arg(sessions())));
        }

        QSqlQuery released(holder);
        QVERIFY(released.exec(QStringLiteral("SELECT clock_timestamp()::timestamp::text")) && released.next());
        const QString releaseTime = released.value(0).toString();
        released.finish();
        lock.finish();
        QVERIFY(holder.commit());

        const HttpReply firstReply = first.readReply();
        const HttpReply secondReply = second.readReply();
        QCOMPARE(firstReply.body, success());
        QCOMPARE(secondReply.body, success());
        // Stamped once, by the request that waited on the row: a second
        // stamp would be later than the release.
        const TableRows stamped = TableRowsIo::read(
            db, QStringLiteral("SELECT status, grosssale, grosssaledate < '%1' FROM merovantis_flow_answers "
                               "WHERE answerid = 7")
                    .arg(releaseTime));
        const TableRows once{{QStringLiteral("SOLD"), QStringLiteral("true"), QStringLiteral("true")}};
        QCOMPARE(stamped, once);
        holder.close();
        watcher.close();
    }
    QSqlDatabase::removeDatabase(lockName);
    QSqlDatabase::removeDatabase(watchName);
}

void TestAnswerStatus::refusedConnection()
{
    QVERIFY(loadAnswers(m_fixture.database(), {QStringLiteral("OPEN"), QStringLiteral("f"), TableRowsIo::nullText(),
                                               TableRowsIo::nullText()}));
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange =
        LoggedExchange::post(m_fixture, url, request(QStringLiteral("7"), QStringLiteral("SOLD"), QStringLiteral("grossSale")));
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("AnswerStatus ERROR: Internal error")));
    QCOMPARE(exchange.logLines, QStringList{logged + QStringLiteral(" ERROR: Error connecting database")});
    const TableRows expected{{QStringLiteral("7"), QStringLiteral("OPEN"), QStringLiteral("false"), QStringLiteral("null"),
                              QStringLiteral("null")},
                             {QStringLiteral("8"), QStringLiteral("OPEN"), TableRowsIo::nullText(),
                              QStringLiteral("null"), QStringLiteral("old")}};
    QCOMPARE(TableRowsIo::lines(readAnswers(m_fixture.database())), TableRowsIo::lines(expected));
}

} // namespace tst_answerstatus

KESTROVANE_TEST_GUILESS_MAIN(tst_answerstatus::TestAnswerStatus)
#include "tst_answerstatus.moc"
