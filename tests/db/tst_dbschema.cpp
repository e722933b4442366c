#include "db/dbthread.h"
#include "db/tableanalyzer.h"
#include "base/clock.h"

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/localzone.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace tst_dbschema {

namespace {
const QStringList coreTables = {
    QStringLiteral("merovantis_callback_sequence"),
    QStringLiteral("merovantis_predictivedialer_actions"),
    QStringLiteral("merovantis_predictivedialer_campaigns"),
    QStringLiteral("merovantis_predictivedialer_members"),
    QStringLiteral("merovantis_predictivedialer_phonenumbers"),
    QStringLiteral("merovantis_predictivedialer_phonestatus"),
    QStringLiteral("merovantis_predictivedialer_timetables_slots"),
    QStringLiteral("merovantis_sessions"),
    QStringLiteral("merovantis_users"),
    QStringLiteral("mv_calls"),
    QStringLiteral("mv_user_status"),
};

QStringList column(const TestDatabase& db, const QString& sql)
{
    QStringList values;
    for (const QVariantList& row : selectRows(db, sql))
        values.append(row.first().toString());
    return values;
}

QStringList publicTables(const TestDatabase& db)
{
    return column(db, QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename"));
}

// Starts a run on `db` and waits until it has connected or failed, then ends it.
bool startAndStop(const TestDatabase& db)
{
    TestDbThread runner(db);
    return runner.start() && runner.stop();
}
}

class TestDbSchema : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void emptyDatabaseGetsCoreTablesAndIndexes();
    void programStatementsRunOnCreatedSchema_data();
    void programStatementsRunOnCreatedSchema();
    void defaultsServeProgramQueries_data();
    void defaultsServeProgramQueries();
    void existingTablesAreLeftAsTheyAre();
    void failedCreationStopsTheRun();
    void firstAnalysisTime_data();
    void firstAnalysisTime();
    void analysesStayAtThreeAcrossDaylightSavingChanges_data();
    void analysesStayAtThreeAcrossDaylightSavingChanges();
    void analyzerPostsAnalysisOfCoreTablesOnly();

private:
    QString mainLog() const { return QString::fromUtf8(m_environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment m_environment;
    DatabaseThreads m_threads;
    // A database with the created schema, shared by the statement tables.
    TestDatabase m_schema;
};

void TestDbSchema::initTestCase()
{
    KV_REQUIRE_DATABASE(m_schema);
    QVERIFY(startAndStop(m_schema));
}

void TestDbSchema::cleanup()
{
    Clock::reset();
    DbThread* thread = DbThread::instance();
    if (thread->isRunning()) {
        thread->quit();
        QVERIFY(QTest::qWaitFor([thread] { return thread->wait(0); }, TestDbThread::timeoutMSecs));
    }
}

void TestDbSchema::emptyDatabaseGetsCoreTablesAndIndexes()
{
    QCOMPARE(publicTables(m_schema), coreTables);
    QCOMPARE(column(m_schema, QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename = 'mv_calls' "
                                             "AND indexname <> 'mv_calls_pkey' ORDER BY indexname")),
             (QStringList{QStringLiteral("mv_calls_answerseconds"), QStringLiteral("mv_calls_destinationcallerid"),
                          QStringLiteral("mv_calls_destinationuniqueid_index"), QStringLiteral("mv_calls_length"),
                          QStringLiteral("mv_calls_ringtime"), QStringLiteral("mv_calls_sourcecallerid"),
                          QStringLiteral("mv_calls_sourceuniqueid_index"), QStringLiteral("mv_calls_type"),
                          QStringLiteral("mv_calls_username")}));
    for (const QString& table : coreTables)
        QTRY_VERIFY(mainLog().contains(QStringLiteral("Creating the table '%1' in the database.").arg(table)));
}

void TestDbSchema::programStatementsRunOnCreatedSchema_data()
{
    // Statements the daemon and its web services run on these tables, with
    // literals in place of the bound values.
    QTest::addColumn<QString>("statements");
    QTest::newRow("user list")
        << "SELECT username, context, extension, userstatus, loginstatus FROM mv_user_status ORDER BY lastchangedate";
    QTest::newRow("user status at login")
        << "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) "
           "VALUES ('ana', 'agents', '100', 'available', 'login');\n"
           "UPDATE mv_user_status SET context='agents', extension='100', loginstatus='login', "
           "lastchangedate=NOW() WHERE username='ana'";
    QTest::newRow("session length")
        << "INSERT INTO merovantis_sessions (username, context, extension, date, action, length) "
           "VALUES ('ana', 'agents', '100', NOW(), 'login', 0);\n"
           "UPDATE merovantis_sessions SET length=EXTRACT(EPOCH FROM NOW() - date ) WHERE id=(SELECT MAX(id) FROM "
           "merovantis_sessions WHERE username='ana') AND action!='logout';\n"
           "SELECT SUM(length) FROM merovantis_sessions WHERE username = 'ana'";
    QTest::newRow("user listings")
        << "SELECT username, description, isdealer, isagent FROM merovantis_users WHERE true AND isdealer = 't' "
           "ORDER BY username;\n"
           "SELECT username FROM merovantis_users WHERE groupname='sales';\n"
           "SELECT username FROM merovantis_users WHERE isagent = 't'";
    QTest::newRow("campaign reload")
        << "SELECT campaignid, priority, periodbegin, periodend, enabled, maxidleseconds, context, timeout, callerid, "
           "autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, dialingmode, queue, "
           "queuesize, maximumcontrol, maxsimultaneouscalls, workflow, maxlaunchsecond, contactbased, "
           "maximumwhencontacted, overflownumber, nightcallnumber, globalmaximum, leadcampaign, maximumtype, "
           "autopingperiod, maxagentcallback, campaigncallback FROM merovantis_predictivedialer_campaigns "
           "WHERE enabled = true";
    QTest::newRow("campaign recycling and leads")
        << "SELECT recycled, recycledcampaignid FROM merovantis_predictivedialer_campaigns WHERE campaignid=1;\n"
           "SELECT campaignid, delaytime FROM merovantis_predictivedialer_campaigns;\n"
           "SELECT count(*) FROM merovantis_predictivedialer_campaigns cm WHERE cm.leadtype = 'M' "
           "AND cm.recycled = 'f' AND cm.leadcampaign = false";
    QTest::newRow("campaign members")
        << "INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) VALUES (1, 'ana', 2);\n"
           "SELECT DISTINCT(c.queue) as queue, m.priority FROM merovantis_predictivedialer_campaigns c, "
           "merovantis_predictivedialer_members m WHERE m.campaignid=c.campaignid AND c.dialingmode='incoming' "
           "AND c.queue IS NOT NULL AND m.username='ana' AND c.enabled = true";
    QTest::newRow("phone numbers")
        << "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, scheduleddate, name, "
           "company, tts_file, contactid) VALUES (1, '600000001', NOW(), 'Ana', 'Acme', 'offer.wav', 7);\n"
           "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, scheduleddate, name, "
           "company, contactid, notes, type) VALUES (1, '600000002', NOW(), 'Ana', 'Acme', 7, 'evenings', 'mobile');\n"
           "SELECT phoneid, phonenumber, tts_file, contactid FROM merovantis_predictivedialer_phonenumbers "
           "WHERE enabled=true";
    QTest::newRow("attempt writes")
        << "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, assignedto, "
           "callbackdate, insertdate, maximumcontrol, firstincontact, nextphonetocall) VALUES (100, 1, 1, "
           "'unassigned', NULL, NULL, NOW(), 1, 1, NULL);\n"
           "UPDATE merovantis_predictivedialer_phonestatus SET callid=5 WHERE phoneid=100 AND sequenceid=1;\n"
           "UPDATE merovantis_predictivedialer_phonestatus SET status = 'unassigned', assignedto = NULL, "
           "callbackdate = NULL, recsequence = 1 WHERE phoneid=100 AND sequenceid=1";
    QTest::newRow("call-back link")
        << "INSERT INTO merovantis_callback_sequence ( sourcephoneid, sourcesequenceid, destinationphoneid, "
           "destinationsequenceid) VALUES (100, 1, 100, 2)";
    QTest::newRow("call record")
        << "INSERT INTO mv_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
           "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, queue, username, "
           "campaignid, jointime, ringtime, answertime, hanguptime, type, callerid, lastapplication, lastdata, "
           "lengthseconds, talkseconds, disposition, xepid) VALUES ('SIP/100-1', 'agents', '100', '1700.1', "
           "'600000001', 'SIP/trunk-2', 'out', '600000001', '1700.2', NULL, 'ana', 1, NULL, "
           "'2026-03-05 10:00:00', '2026-03-05 10:00:05', '2026-03-05 10:01:05', 'Outgoing', '100', 'Dial', "
           "'SIP/trunk', 65, 60, '3', '1700.2_100_1');\n"
           "UPDATE mv_calls SET disposition='16' WHERE sourceuniqueid='1700.1';\n"
           "SELECT COUNT(*) FROM mv_calls c, merovantis_predictivedialer_phonestatus p WHERE p.xepid = c.xepid "
           "AND c.username='ana'";
}

void TestDbSchema::programStatementsRunOnCreatedSchema()
{
    QFETCH(QString, statements);
    QVERIFY2(m_schema.exec(statements), qPrintable(m_schema.lastError()));
}

void TestDbSchema::defaultsServeProgramQueries_data()
{
    // Rows written the way the program writes them (columns it leaves to the
    // table), then the program's query that must find them.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("expected");
    QTest::newRow("retry attempt is picked up by the refill")
        << "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, insertdate, "
           "maximumcontrol, firstincontact) VALUES (200, 1, 20, 'noanswer', NOW(), 1, 1);\n"
           "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, insertdate, "
           "callbackdate, assignedto, maximumcontrol) VALUES (200, 2, 20, 'unassigned', NOW(), NULL, NULL, 1)"
        << "SELECT S.sequenceid FROM merovantis_predictivedialer_phonestatus S WHERE S.campaignid=20 AND "
           "S.sequenceid=( SELECT MAX(S2.sequenceid) FROM merovantis_predictivedialer_phonestatus S2 WHERE "
           "S2.phoneid=S.phoneid ) AND S.status='unassigned' AND S.firstincontact=1 AND (S.callbackdate <= "
           "'2099-01-01 00:00:00.000' OR S.callbackdate IS NULL) ORDER BY S.callbackdate, S.phoneid LIMIT 10"
        << 2;
    QTest::newRow("phone added to a campaign is due")
        << "INSERT INTO merovantis_predictivedialer_phonestatus(phoneid, sequenceid, status, insertdate, campaignid) "
           "VALUES (210, 1, 'unassigned', NOW(), 21)"
        << "SELECT count(*) FROM merovantis_predictivedialer_phonestatus S WHERE S.campaignid=21 AND "
           "S.sequenceid=( SELECT MAX(S2.sequenceid) FROM merovantis_predictivedialer_phonestatus S2 WHERE "
           "S2.phoneid=S.phoneid) AND ((S.status='unassigned' AND S.firstincontact = 1) OR (S.status='assigned' AND "
           "S.assignedto IS NOT NULL)) AND (S.callbackdate <= '2099-01-01 00:00:00.000' OR S.callbackdate IS NULL)"
        << 1;
    QTest::newRow("agent call-backs count towards the maximum")
        << "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, insertdate, campaignid, "
           "firstincontact, nextphonetocall) VALUES (220, 1, 'unassigned', NOW(), 22, 1, NULL);\n"
           "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, assignedto, "
           "callbackdate, insertdate, firstincontact, nextphonetocall) VALUES (220, 2, 22, 'assigned', 'ana', "
           "NOW(), NOW(), 1, NULL)"
        << "SELECT COUNT(*) FROM merovantis_predictivedialer_phonestatus WHERE phoneid = 220 AND maximumcontrol = 0"
        << 2;
    QTest::newRow("campaign of a dialled phone is found")
        << "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, name, contactid) "
           "VALUES (23, 230, '600000230', 'Ana', 9)"
        << "SELECT campaignid FROM merovantis_predictivedialer_phonenumbers WHERE phoneid=230 AND enabled=true"
        << 23;
    QTest::newRow("attempts of one recycling pass match")
        << "INSERT INTO merovantis_predictivedialer_phonestatus(phoneid, sequenceid, status, insertdate, campaignid) "
           "VALUES (240, 1, 'complete', NOW(), 24);\n"
           "INSERT INTO merovantis_predictivedialer_phonestatus(phoneid, sequenceid, status, insertdate, campaignid) "
           "VALUES (240, 2, 'complete', NOW(), 24)"
        << "SELECT count(*) FROM merovantis_predictivedialer_phonestatus s WHERE s.phoneid = 240 AND s.sequenceid = "
           "(SELECT MIN(s1.sequenceid) FROM merovantis_predictivedialer_phonestatus s1 WHERE s1.phoneid = s.phoneid "
           "AND s1.recsequence = s.recsequence)"
        << 1;
    QTest::newRow("new user status row has a change date")
        << "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) "
           "VALUES ('bea', 'agents', '101', 'available', 'login')"
        << "SELECT count(*) FROM mv_user_status WHERE username = 'bea' AND lastchangedate IS NOT NULL"
        << 1;
}

void TestDbSchema::defaultsServeProgramQueries()
{
    QFETCH(QString, setup);
    QFETCH(QString, query);
    QVERIFY2(m_schema.exec(setup), qPrintable(m_schema.lastError()));
    const QVariant value = selectValue(m_schema, query);
    QVERIFY(value.isValid());
    QTEST(value.toInt(), "expected");
}

void TestDbSchema::existingTablesAreLeftAsTheyAre()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    // An older user-status table, and a table whose name differs only in case.
    QVERIFY2(db.exec(QStringLiteral("CREATE TABLE mv_user_status (username text);\n"
                                    "CREATE TABLE \"MV_CALLS\" (id integer)")),
             qPrintable(db.lastError()));
    QVERIFY(startAndStop(db));
    QCOMPARE(column(db, QStringLiteral("SELECT column_name FROM information_schema.columns "
                                       "WHERE table_name = 'mv_user_status'")),
             QStringList{QStringLiteral("username")});
    QVERIFY(publicTables(db).contains(QStringLiteral("mv_calls")));
    QVERIFY(publicTables(db).contains(QStringLiteral("MV_CALLS")));

    // A second start finds everything in place and creates nothing.
    const QString oids = QStringLiteral("SELECT string_agg(oid::text, ',' ORDER BY relname) FROM pg_class "
                                        "WHERE relkind = 'r' AND relnamespace = 'public'::regnamespace");
    const QString before = selectValue(db, oids).toString();
    QVERIFY2(db.exec(QStringLiteral("INSERT INTO mv_calls (sourceuniqueid) VALUES ('kept')")), qPrintable(db.lastError()));
    QVERIFY(startAndStop(db));
    QCOMPARE(selectValue(db, oids).toString(), before);
    QCOMPARE(selectValue(db, QStringLiteral("SELECT sourceuniqueid FROM mv_calls")).toString(), QStringLiteral("kept"));
}

void TestDbSchema::failedCreationStopsTheRun()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(QStringLiteral("CREATE VIEW merovantis_sessions AS SELECT 1 AS id")), qPrintable(db.lastError()));

    DbThread* thread = DbThread::instance();
    QVERIFY(thread->wait(TestDbThread::timeoutMSecs));
    thread->setConnectionData(db.userName(), QString(), db.name(), db.host(), db.port());
    QSignalSpy errorSpy(thread, &DbThread::error);
    QSignalSpy connectedSpy(thread, &DbThread::connected);
    QSignalSpy finishedSpy(thread, &DbThread::finished);
    thread->start();
    KV_WAIT_FOR_SIGNALS(finishedSpy, 1, TestDbThread::timeoutMSecs);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::TablesNotCreated);
    QCOMPARE(connectedSpy.count(), 0);
    QVERIFY(!thread->isConnected());

    // Tables are created in name order; those after the failing one are not tried.
    QCOMPARE(publicTables(db), coreTables.mid(0, coreTables.indexOf(QStringLiteral("merovantis_sessions"))));
    QTRY_VERIFY(mainLog().contains(QStringLiteral("Error creating the table 'merovantis_sessions': ")));
}

void TestDbSchema::firstAnalysisTime_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<qint64>("msecs");
    QTest::newRow("one second before") << QTime(2, 59, 59) << qint64(1000);
    QTest::newRow("exactly at three") << QTime(3, 0) << qint64(0);
    QTest::newRow("one second after") << QTime(3, 0, 1) << qint64(86399000);
    QTest::newRow("midnight") << QTime(0, 0) << qint64(10800000);
    QTest::newRow("last millisecond of the day") << QTime(23, 59, 59, 999) << qint64(10800001);
}

void TestDbSchema::firstAnalysisTime()
{
    QFETCH(QTime, now);
    // A day far from any daylight-saving change.
    QTEST(TableAnalyzer::msecsToNextAnalysis(QDateTime(QDate(2026, 1, 14), now)), "msecs");
}

void TestDbSchema::analysesStayAtThreeAcrossDaylightSavingChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("start"); // read in the zone
    QTest::addColumn<QStringList>("analyses");
    QTest::addColumn<QList<qint64>>("hoursBetween");

    // Spring: the night of 29 March is an hour short; autumn: 25 October an hour long.
    QTest::newRow("spring forward at 02:00")
        << QByteArray("Europe/Madrid") << QDateTime(QDate(2026, 3, 27), QTime(12, 0))
        << QStringList{"2026-03-28 03:00", "2026-03-29 03:00", "2026-03-30 03:00", "2026-03-31 03:00"}
        << QList<qint64>{23, 24, 24};
    QTest::newRow("fall back at 03:00")
        << QByteArray("Europe/Madrid") << QDateTime(QDate(2026, 10, 23), QTime(12, 0))
        << QStringList{"2026-10-24 03:00", "2026-10-25 03:00", "2026-10-26 03:00", "2026-10-27 03:00"}
        << QList<qint64>{25, 24, 24};
    // Here the hour from 03:00 to 04:00 does not exist that night.
    QTest::newRow("three o'clock skipped")
        << QByteArray("Europe/Helsinki") << QDateTime(QDate(2026, 3, 27), QTime(12, 0))
        << QStringList{"2026-03-28 03:00", "2026-03-29 04:00", "2026-03-30 03:00", "2026-03-31 03:00"}
        << QList<qint64>{24, 23, 24};
    QTest::newRow("started on that night before the gap")
        << QByteArray("Europe/Helsinki") << QDateTime(QDate(2026, 3, 29), QTime(1, 0))
        << QStringList{"2026-03-29 04:00", "2026-03-30 03:00"} << QList<qint64>{23};
    QTest::newRow("other continent")
        << QByteArray("America/New_York") << QDateTime(QDate(2026, 10, 30), QTime(12, 0))
        << QStringList{"2026-10-31 03:00", "2026-11-01 03:00", "2026-11-02 03:00", "2026-11-03 03:00"}
        << QList<qint64>{25, 24, 24};
}

void TestDbSchema::analysesStayAtThreeAcrossDaylightSavingChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, start);
    QFETCH(QStringList, analyses);
    QFETCH(QList<qint64>, hoursBetween);

    auto restoreClock = qScopeGuard([] { Clock::reset(); });
    const ScopedLocalZone local(zone);

    // The row's date and time, as a wall clock in the zone shows them.
    Clock::setFixed(QDateTime(start.date(), start.time(), Qt::LocalTime));
    TableAnalyzer analyzer(DbThread::instance());
    QTimer* timer = analyzer.findChild<QTimer*>();
    QVERIFY(timer);
    QStringList served;
    QList<qint64> intervals;
    for (qsizetype night = 0; night < analyses.size(); ++night) {
        // The timer runs out after its interval; the wall clock has moved on by as much.
        QVERIFY(timer->isActive());
        if (night > 0)
            intervals << timer->interval() / 3600000;
        Clock::advance(timer->interval());
        QVERIFY(QMetaObject::invokeMethod(&analyzer, "analyze"));
        served << Clock::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    }
    QCOMPARE(served, analyses);
    QCOMPARE(intervals, hoursBetween);
}

void TestDbSchema::analyzerPostsAnalysisOfCoreTablesOnly()
{
    Clock::setFixed(QDateTime(QDate(2026, 3, 5), QTime(2, 59, 59)));
    TableAnalyzer analyzer(DbThread::instance());
    QTimer* timer = analyzer.findChild<QTimer*>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 1000);

    // Due while no run serves: the analysis waits in the queue for the next run.
    Clock::advance(1000);
    QVERIFY(QMetaObject::invokeMethod(&analyzer, "analyze"));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), TableAnalyzer::dayMSecs);
    QCOMPARE(analyzer.scheduledTime(), QDateTime(QDate(2026, 3, 6), QTime(3, 0)));

    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(db.exec(QStringLiteral("CREATE TABLE other_table (n integer)")), qPrintable(db.lastError()));
    TestDbThread runner(db);
    QVERIFY(runner.start());
    QTRY_VERIFY(mainLog().contains(QStringLiteral("Database tables analyzed.")));
    QTRY_COMPARE(column(db, QStringLiteral("SELECT relname FROM pg_stat_user_tables WHERE last_vacuum IS NOT NULL "
                                           "AND last_analyze IS NOT NULL ORDER BY relname")),
                 coreTables);
}

} // namespace tst_dbschema

KESTROVANE_TEST_GUILESS_MAIN(tst_dbschema::TestDbSchema)
#include "tst_dbschema.moc"
