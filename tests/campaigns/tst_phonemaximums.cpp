#include "campaigns/campaignlist.h"
#include "campaigns/campaignphonedbwriter.h"
#include "campaigns/phonemaximumsdbaction.h"
#include "campaigns/unwrittenattempts.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "db/dbthread.h"
#include "model/campaignphone.h"

#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace tst_phonemaximums {

// Retry maximums, a contact's chain of phones and the contact re-queue,
// against real rows of campaign 5 as the campaign reload reads it.
namespace {

const int campaignId = 5;
const QDate day(2026, 3, 10);

// Stands for the predictive dialer: the next-phone action calls its slot.
class NextPhoneReceiver : public QObject
{
    Q_OBJECT

public:
    QList<CampaignPhone> phones;

public slots:
    void launchNewPhone(CampaignPhone phone) { phones << phone; }
};

// One attempt row (sequence 1) of contact 70 with its number row.
QString attempt(int phoneId, const QString& status, int nextPhone, int firstInContact = 0,
                const QString& agent = QString())
{
    return QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                          "contactid) VALUES (5, %1, '6000%1', 70);\n"
                          "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                          "status, firstincontact, nextphonetocall, assignedto) VALUES (5, %1, 1, '%2', %3, %4, %5);\n")
        .arg(phoneId)
        .arg(status)
        .arg(firstInContact)
        .arg(nextPhone)
        .arg(agent.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + agent + QLatin1Char('\''));
}

} // namespace

class TestPhoneMaximums : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void counterKeys_data();
    void counterKeys();
    void phoneMaximum_data();
    void phoneMaximum();
    void resultUnknownStaysWithinAllMaximums_data();
    void resultUnknownStaysWithinAllMaximums();
    void resultUnknownRetryWaitsForTheRingOut_data();
    void resultUnknownRetryWaitsForTheRingOut();
    void retryCallbackDate_data();
    void retryCallbackDate();
    void readOnlyDatabaseKeepsTheRetryCheck();
    void takenKeyRollsTheCounterBack();
    void refusedLinkRegistersNoAttempt();
    void chainOfPhones_data();
    void chainOfPhones();
    void contactMaximum_data();
    void contactMaximum();

private:
    bool sql(const QString& statements);
    bool settle();
    // Campaign 5 with the given settings, read by the campaign reload.
    bool configure(const QString& campaignColumns, const QString& maximums, const QString& extra = QString());
    QString log() const { return QString::fromUtf8(environment.readLogFile(QStringLiteral("mainlog"))); }
    QVariant value(const QString& select) const { return selectValue(database, select); }

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    UserListFixture users{threads.database()};
    std::unique_ptr<TestDbThread> runner;
    std::unique_ptr<CampaignList> list;
    CampaignPhoneDbWriter writer;
};

bool TestPhoneMaximums::sql(const QString& statements)
{
    const bool ok = database.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(database.lastError()));
    return ok;
}

bool TestPhoneMaximums::settle()
{
    // The actions post others (contact status, contact check) that post more.
    return settleDatabaseThread(*runner) && settleDatabaseThread(*runner);
}

bool TestPhoneMaximums::configure(const QString& campaignColumns, const QString& maximums, const QString& extra)
{
    const QString campaign =
        QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                       "queuesize, enabled, maximumcontrol%1) VALUES (5, 1, 'Sales', 'predictive', 64, true, true%2);\n");
    QStringList names;
    QStringList values;
    for (const QString& pair : campaignColumns.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        names << pair.section(QLatin1Char('='), 0, 0).trimmed();
        values << pair.section(QLatin1Char('='), 1).trimmed();
    }
    const QString columns = names.isEmpty() ? QString() : QStringLiteral(", ") + names.join(QStringLiteral(", "));
    const QString vals = values.isEmpty() ? QString() : QStringLiteral(", ") + values.join(QStringLiteral(", "));
    QStringList maxNames{QStringLiteral("campaignid")};
    QStringList maxValues{QStringLiteral("5")};
    for (const QString& pair : maximums.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        maxNames << pair.section(QLatin1Char('='), 0, 0).trimmed();
        maxValues << pair.section(QLatin1Char('='), 1).trimmed();
    }
    return sql(campaign.arg(columns, vals)
               + QStringLiteral("INSERT INTO merovantis_campaign_maximums (%1) VALUES (%2);\n")
                     .arg(maxNames.join(QStringLiteral(", ")), maxValues.join(QStringLiteral(", ")))
               + extra)
           && reloadCampaigns(*runner) && list->campaign(campaignId).campaignId() == campaignId;
}

void TestPhoneMaximums::initTestCase()
{
    KV_REQUIRE_DATABASE(database);
    AppConstants::settings();
    qRegisterMetaType<CampaignPhone>("CampaignPhone");
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
}

void TestPhoneMaximums::init()
{
    QVERIFY(sql(QStringLiteral(
        "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_predictivedialer_phonestatus, "
        "merovantis_predictivedialer_phonenumbers, mv_contacts, mv_contacts_laststatus, merovantis_phone_maximums, "
        "merovantis_callback_sequence, merovantis_campaign_maximums, mv_maximum_delay_times, merovantis_time_slots, "
        "merovantis_campaign_time_slots, merovantis_predictivedialer_argumentarios;\n"
        "ALTER TABLE merovantis_callback_sequence DROP CONSTRAINT IF EXISTS refuse_links;\n"
        "INSERT INTO mv_contacts (id, status) VALUES (70, 'new');\n"
        "INSERT INTO mv_contacts_laststatus (contactid, campaignid, status) VALUES (70, 5, 'new')")));
    list = createQuietCampaignList();
    CampaignPhone::setWriter(&writer);
    Clock::setFixed(QDateTime(day, QTime(13, 15)));
}

void TestPhoneMaximums::cleanup()
{
    QVERIFY(settle());
    CampaignPhone::setWriter(nullptr);
    Clock::reset();
    list.reset();
}

void TestPhoneMaximums::cleanupTestCase()
{
    runner.reset();
}

void TestPhoneMaximums::counterKeys_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("key");
    const QStringList keys{"unassigned", "launchpending", "launched",   "answered",    "assigned",
                           "inprocess",  "complete",      "notattended", "fax",        "answeringmachine",
                           "unanswered", "notattended",   "autoattended", "notattended", "notattended"};
    for (int status = 0; status < keys.size(); ++status)
        QTest::addRow("%d", status) << status << keys.at(status);
    QTest::newRow("15") << 15 << QString();
    QTest::newRow("-1") << -1 << QString();
}

void TestPhoneMaximums::counterKeys()
{
    QFETCH(int, status);
    QTEST(PhoneMaximumsDbAction::getStatusString(CampaignPhone::Status(status)), "key");
}

void TestPhoneMaximums::phoneMaximum_data()
{
    QTest::addColumn<QString>("campaign");
    QTest::addColumn<QString>("history");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("counters");
    QTest::addColumn<bool>("retried");
    const int unanswered = CampaignPhone::UNANSWERED;
    QTest::newRow("first failure") << "" << "" << unanswered << "unanswered 1" << true;
    QTest::newRow("below the maximum")
        << "" << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (1, 'unanswered', 2)"
        << unanswered << "unanswered 3" << true;
    QTest::newRow("maximum reached")
        << "" << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (1, 'unanswered', 3)"
        << unanswered << "unanswered 3" << false;
    QTest::newRow("rejected counts as not attended") << "" << "" << int(CampaignPhone::REJECTED) << "notattended 1"
                                                     << true;
    QTest::newRow("global maximum") << "globalmaximum=true" << "" << int(CampaignPhone::CONGESTION)
                                    << "globalmaximum 1" << true;
    QTest::newRow("no maximum for the result") << "" << "" << int(CampaignPhone::FAX_ANSWERED) << "" << false;
    QTest::newRow("complete never counts") << "" << "" << int(CampaignPhone::COMPLETE) << "" << false;
    QTest::newRow("unknown status") << "" << "" << 15 << "" << false;
    QTest::newRow("completed history skips")
        << "" << "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status) "
                 "VALUES (5, 1, 0, 'complete')"
        << unanswered << "" << false;
    QTest::newRow("completed history counts when contacted maximums apply")
        << "maximumwhencontacted=true"
        << "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status) "
           "VALUES (5, 1, 0, 'complete')"
        << unanswered << "unanswered 1" << true;
}

void TestPhoneMaximums::phoneMaximum()
{
    QFETCH(QString, campaign);
    QFETCH(QString, history);
    QFETCH(int, status);
    QFETCH(bool, retried);
    QVERIFY(configure(campaign, QStringLiteral("unanswered=3, notattended=2, globalmaximum=4"),
                      attempt(1, QStringLiteral("unanswered"), 0, 1) + history));
    CampaignPhone(1, 1, campaignId).checkCampaignPhoneMaximums(CampaignPhone::Status(status));
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT string_agg(status || ' ' || attempts, ',') FROM merovantis_phone_maximums"))
              .toString(),
          "counters");
    const QList<QVariantList> rows = selectRows(
        database, QStringLiteral("SELECT status, firstincontact, nextphonetocall, maximumcontrol FROM "
                                 "merovantis_predictivedialer_phonestatus WHERE phoneid=1 AND sequenceid=2"));
    QCOMPARE(rows.size(), retried ? 1 : 0);
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_callback_sequence WHERE sourcephoneid=1 AND "
                                  "sourcesequenceid=1 AND destinationphoneid=1 AND destinationsequenceid=2"))
                 .toInt(),
             retried ? 1 : 0);
    if (retried)
        QCOMPARE(rows[0], (QVariantList{QStringLiteral("unassigned"), 1, 0, 1}));
    if (status == 15)
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] BUG: unknown phone status in PhoneMaximumsDbAction: "
                                                               "15!!!\n")),
                                 20000);
}

void TestPhoneMaximums::resultUnknownStaysWithinAllMaximums_data()
{
    QTest::addColumn<QString>("maximums");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("counters");
    QTest::addColumn<bool>("retried");
    // The attempt was left in flight: it counts under "notattended" (2),
    // but with the retries the phone had under every result.
    const QString usual = QStringLiteral("unanswered=3, notattended=2");
    QTest::newRow("first retry") << usual << "" << "notattended 1" << true;
    QTest::newRow("one retry under another result")
        << usual << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (1, 'unanswered', 1)"
        << "unanswered 1,notattended 1" << true;
    QTest::newRow("retries under another result reach the maximum")
        << usual << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (1, 'unanswered', 2)"
        << "unanswered 2" << false;
    QTest::newRow("retries under several results reach it")
        << usual
        << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (1, 'unanswered', 1), "
           "(1, 'notattended', 1)"
        << "unanswered 1,notattended 1" << false;
    QTest::newRow("another phone's retries do not count")
        << usual << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (2, 'unanswered', 3)"
        << "unanswered 3,notattended 1" << true;
    // The lost result may have been another no answer: the phone is at its
    // maximum for those, though under the one of its dial error.
    QTest::newRow("another result at its own maximum")
        << "unanswered=2, notattended=3"
        << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (1, 'unanswered', 2)"
        << "unanswered 2" << false;
    QTest::newRow("another result under its own maximum")
        << "unanswered=3, notattended=4"
        << "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (1, 'unanswered', 2)"
        << "unanswered 2,notattended 1" << true;
}

void TestPhoneMaximums::resultUnknownStaysWithinAllMaximums()
{
    QFETCH(QString, maximums);
    QFETCH(QString, history);
    QFETCH(bool, retried);
    QVERIFY(configure(QString(), maximums, attempt(1, QStringLiteral("error"), 0, 1) + history));
    PhoneMaximumsDbAction::triggerResultUnknown(campaignId, 1, 1, CampaignPhone::DIALERROR, QString());
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT string_agg(status || ' ' || attempts, ',' ORDER BY phoneid DESC, status "
                               "DESC) FROM merovantis_phone_maximums"))
              .toString(),
          "counters");
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1 AND "
                                  "sequenceid=2"))
                 .toInt(),
             retried ? 1 : 0);
}

void TestPhoneMaximums::resultUnknownRetryWaitsForTheRingOut_data()
{
    QTest::addColumn<bool>("resultUnknown");
    QTest::addColumn<bool>("afterRingOut");
    QTest::newRow("settled without its result") << true << true;
    QTest::newRow("ended with its result") << false << false;
}

void TestPhoneMaximums::resultUnknownRetryWaitsForTheRingOut()
{
    QFETCH(bool, resultUnknown);
    QFETCH(bool, afterRingOut);
    // Launched a moment ago, say on the PBX of the daemon that ran before a
    // takeover: it may ring there for the campaign's 45 s.
    QVERIFY(configure(QStringLiteral("timeout=45"), QStringLiteral("unanswered=3, notattended=2"),
                      attempt(1, QStringLiteral("error"), 0, 1)
                          + QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET launchdate = now() + "
                                           "interval '1 hour' WHERE phoneid = 1;\n")));
    if (resultUnknown)
        PhoneMaximumsDbAction::triggerResultUnknown(campaignId, 1, 1, CampaignPhone::DIALERROR, QString());
    else
        PhoneMaximumsDbAction::trigger(campaignId, 1, 1, CampaignPhone::DIALERROR, QString());
    QVERIFY(settle());
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1 AND "
                                  "sequenceid=2"))
                 .toInt(),
             1);
    // To the millisecond the daemon keeps.
    QCOMPARE(value(QStringLiteral("SELECT abs(extract(epoch FROM r.callbackdate - e.launchdate) - 45) < 0.002 FROM "
                                  "merovantis_predictivedialer_phonestatus r JOIN "
                                  "merovantis_predictivedialer_phonestatus e ON e.phoneid = r.phoneid AND "
                                  "e.sequenceid = 1 WHERE r.phoneid = 1 AND r.sequenceid = 2"))
                 .toBool(),
             afterRingOut);
}

void TestPhoneMaximums::readOnlyDatabaseKeepsTheRetryCheck()
{
    UnwrittenAttempts& kept = UnwrittenAttempts::instance();
    kept.clear();
    const auto forget = qScopeGuard([&kept] { kept.clear(); });
    // The counters refuse writes as a read-only database does.
    QVERIFY(configure(QString(), QStringLiteral("unanswered=3"),
                      attempt(1, QStringLiteral("unanswered"), 0, 1)
                          + QStringLiteral(
                              "CREATE FUNCTION refuse_counter_writes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                              "RAISE EXCEPTION 'cannot execute INSERT in a read-only transaction' USING ERRCODE = "
                              "'25006'; END $$;\n"
                              "CREATE TRIGGER refuse_counter_writes BEFORE INSERT OR UPDATE ON "
                              "merovantis_phone_maximums FOR EACH ROW EXECUTE FUNCTION refuse_counter_writes();\n")));
    const auto dropTrigger = qScopeGuard([this] {
        sql(QStringLiteral("DROP TRIGGER IF EXISTS refuse_counter_writes ON merovantis_phone_maximums;\n"
                           "DROP FUNCTION IF EXISTS refuse_counter_writes()"));
    });
    PhoneMaximumsDbAction::trigger(campaignId, 1, 1, CampaignPhone::UNANSWERED, QString());
    QVERIFY(settle());
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1"))
                 .toInt(),
             1);
    // Kept, not dropped; the dialers stop while writes are refused.
    QVERIFY(!kept.isEmpty());
    QVERIFY(kept.refusesWrites());
    QTRY_VERIFY(log().contains(QStringLiteral("Predictive Dialer: The retry check of phoneid 1 sequenceid 1 waits "
                                              "until the database takes writes again.")));

    // Still refused: kept again, nothing written.
    DbThread::instance()->postAction(new UnwrittenAttemptsDbAction);
    QVERIFY(settle());
    QVERIFY(!kept.isEmpty());

    QVERIFY(sql(QStringLiteral("DROP TRIGGER refuse_counter_writes ON merovantis_phone_maximums")));
    // The first round finds the database writable, then the check runs.
    for (int round = 0; round < 2 && !kept.isEmpty(); ++round) {
        DbThread::instance()->postAction(new UnwrittenAttemptsDbAction);
        QVERIFY(settle());
    }
    QVERIFY(kept.isEmpty());
    QVERIFY(!kept.refusesWrites());
    QCOMPARE(value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE phoneid=1 AND "
                                  "sequenceid=2"))
                 .toString(),
             QStringLiteral("unassigned"));
    QCOMPARE(value(QStringLiteral("SELECT attempts FROM merovantis_phone_maximums WHERE phoneid=1")).toInt(), 1);
}

void TestPhoneMaximums::retryCallbackDate_data()
{
    QTest::addColumn<int>("maximumType");
    QTest::addColumn<QList<QTime>>("slotStarts");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QDateTime>("expected");
    const QList<QTime> daySlots{QTime(9, 0), QTime(12, 0), QTime(16, 0)};
    // The delay of "unanswered" is 30 minutes.
    QTest::newRow("by delay") << 2 << daySlots << QTime(13, 15) << QDateTime(day, QTime(13, 45));
    QTest::newRow("by slot, before the first") << 0 << daySlots << QTime(7, 0) << QDateTime(day, QTime(9, 0));
    QTest::newRow("by slot, inside one") << 1 << daySlots << QTime(12, 30) << QDateTime(day, QTime(16, 0));
    QTest::newRow("by slot, between two") << 0 << daySlots << QTime(10, 30) << QDateTime(day, QTime(12, 0));
    QTest::newRow("by slot, after the last") << 0 << daySlots << QTime(19, 0)
                                             << QDateTime(day.addDays(1), QTime(9, 0));
    QTest::newRow("no slots: by delay") << 0 << QList<QTime>{} << QTime(13, 15) << QDateTime(day, QTime(13, 45));
}

void TestPhoneMaximums::retryCallbackDate()
{
    QFETCH(int, maximumType);
    QFETCH(QList<QTime>, slotStarts);
    QFETCH(QTime, now);
    QFETCH(QDateTime, expected);
    QString slotRows;
    int id = 1;
    for (const QTime& start : slotStarts) {
        slotRows += QStringLiteral("INSERT INTO merovantis_time_slots (id, starthour, endhour) VALUES (%1, '%2', '%3');\n"
                                "INSERT INTO merovantis_campaign_time_slots (campaignid, timeslot) VALUES (5, %1);\n")
                     .arg(id++)
                     .arg(start.toString(QStringLiteral("hh:mm")), start.addSecs(7200).toString(QStringLiteral("hh:mm")));
    }
    QVERIFY(configure(QStringLiteral("maximumtype=%1").arg(maximumType), QStringLiteral("unanswered=3"),
                      attempt(1, QStringLiteral("unanswered"), 0, 1) + slotRows
                          + QStringLiteral("INSERT INTO mv_maximum_delay_times (campaignid, callresult, time) VALUES "
                                           "(5, 'unanswered', 30), (5, 'notattended', 5);\n")));
    Clock::setFixed(QDateTime(day, now));
    PhoneMaximumsDbAction::trigger(campaignId, 1, 1, CampaignPhone::UNANSWERED, QString());
    QVERIFY(settle());
    const QVariant callback =
        value(QStringLiteral("SELECT callbackdate FROM merovantis_predictivedialer_phonestatus WHERE sequenceid=2"));
    QCOMPARE(callback.toDateTime().toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void TestPhoneMaximums::takenKeyRollsTheCounterBack()
{
    QVERIFY(configure(QString(), QStringLiteral("unanswered=3"),
                      attempt(1, QStringLiteral("unanswered"), 0, 1)
                          + QStringLiteral("INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES "
                                           "(1, 'unanswered', 1);\n"
                                           "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                           "sequenceid, status) VALUES (5, 1, 2, 'unanswered');\n")));
    PhoneMaximumsDbAction::trigger(campaignId, 1, 1, CampaignPhone::UNANSWERED, QString());
    QVERIFY(settle());
    QCOMPARE(value(QStringLiteral("SELECT attempts FROM merovantis_phone_maximums")).toInt(), 1);
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_callback_sequence")).toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("] ERROR: Unable to reinsert the phone with id 1 and "
                                                           "sequence id 2 from the campaign with id 5. ")),
                             20000);
}

void TestPhoneMaximums::refusedLinkRegistersNoAttempt()
{
    QVERIFY(configure(QString(), QStringLiteral("unanswered=3"),
                      attempt(1, QStringLiteral("unanswered"), 0, 1)
                          + QStringLiteral("ALTER TABLE merovantis_callback_sequence ADD CONSTRAINT refuse_links "
                                           "CHECK (sourcephoneid < 0);\n")));
    const qsizetype mark = log().size();
    PhoneMaximumsDbAction::trigger(campaignId, 1, 1, CampaignPhone::UNANSWERED, QString());
    QVERIFY(settle());
    // The attempt row was inserted and rolled back with the link.
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus")).toInt(), 1);
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_phone_maximums")).toInt(), 0);

    QVERIFY(sql(QStringLiteral("ALTER TABLE merovantis_callback_sequence DROP CONSTRAINT refuse_links")));
    PhoneMaximumsDbAction::trigger(campaignId, 1, 1, CampaignPhone::UNANSWERED, QString());
    QVERIFY(settle());
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus")).toInt(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(log().mid(mark).contains(QStringLiteral("] Predictive Dialer: Registered a new callback "
                                                                     "phone with id 1 and sequence id 2 from the "
                                                                     "campaign 5. ")),
                             20000);
    // The log is written in order: the rolled-back attempt wrote no line.
    QCOMPARE(log().mid(mark).count(QStringLiteral("Registered a new callback phone with id 1 and sequence id 2 ")), 1);
}

void TestPhoneMaximums::chainOfPhones_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("phoneToLoad");
    QTest::addColumn<QString>("links");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("line");
    const QString unanswered = QStringLiteral("unanswered");
    QTest::newRow("A, B, C: C is called")
        << attempt(1, unanswered, 2, 1) + attempt(2, unanswered, 3) + attempt(3, QStringLiteral("unassigned"), 0)
        << 2 << "1.1>2.1,2.1>3.1" << 3 << "new"
        << "] PhoneDataDbAction: Status phoneId 2 is: unanswered. Try to call next 3.\n";
    QTest::newRow("end of the chain")
        << attempt(1, unanswered, 2, 1) + attempt(2, unanswered, 0) << 2 << "1.1>2.1" << -1 << "complete"
        << "] PhoneDataDbAction: No more phones to call. Last phoneId 2.\n";
    QTest::newRow("a cycle ends once")
        << attempt(1, unanswered, 2, 1) + attempt(2, unanswered, 1) << 2 << "1.1>2.1" << -1 << "complete"
        << "] PhoneDataDbAction: The chain of phones of the contact 70 returns to the phone id 1.\n";
    QTest::newRow("no next phone") << attempt(1, unanswered, -1, 1) << -1 << "" << -1 << "new" << "";
}

void TestPhoneMaximums::chainOfPhones()
{
    QFETCH(QString, rows);
    QFETCH(int, phoneToLoad);
    QFETCH(int, emitted);
    QFETCH(QString, line);
    QVERIFY(configure(QString(), QString(), rows));
    NextPhoneReceiver receiver;
    CampaignPhone(1, 1, campaignId).obtainDataPhoneId(&receiver, [&receiver](const CampaignPhone& phone) { receiver.launchNewPhone(phone); },
                                                   phoneToLoad, 1, 1);
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT string_agg(sourcephoneid || '.' || sourcesequenceid || '>' || "
                               "destinationphoneid || '.' || destinationsequenceid, ',' ORDER BY sourcephoneid) "
                               "FROM merovantis_callback_sequence"))
              .toString(),
          "links");
    if (emitted == -1) {
        QCoreApplication::processEvents();
        QVERIFY(receiver.phones.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(receiver.phones.size(), 1, 20000);
        QCOMPARE(receiver.phones[0].phoneId(), emitted);
        QCOMPARE(receiver.phones[0].phoneNumber(), QStringLiteral("6000%1").arg(emitted));
        QCOMPARE(receiver.phones[0].contactId(), 70);
    }
    QTEST(value(QStringLiteral("SELECT status FROM mv_contacts")).toString(), "contact");
    if (!line.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(line), 20000);
        QCOMPARE(log().count(line), 1);
    }
}

void TestPhoneMaximums::contactMaximum_data()
{
    QTest::addColumn<QString>("campaign");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("requeued");
    QTest::addColumn<QDateTime>("callback");
    QTest::addColumn<QString>("contact");
    const QString unanswered = QStringLiteral("unanswered");
    const QString pass = attempt(1, unanswered, 2, 1) + attempt(2, QStringLiteral("congestion"), 0);
    QTest::newRow("delays: the earliest for every row")
        << "maximumtype=0" << pass << "all-70 1 " << "1,2" << QDateTime(day, QTime(13, 20)) << "maximum";
    QTest::newRow("slots: the next slot's start")
        << "maximumtype=1" << pass << "all-70 1 " << "1,2" << QDateTime(day, QTime(16, 0)) << "maximum";
    QTest::newRow("contacted, maximum type 7")
        << "maximumtype=7, maximumwhencontacted=true"
        << pass + QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                 "sequenceid, status) VALUES (5, 2, 0, 'complete');\n")
        << "all-70  1" << "1,2" << QDateTime(day, QTime(14, 15)) << "maximum";
    QTest::newRow("skipped statuses")
        << "maximumtype=0" << attempt(1, unanswered, 2, 1) + attempt(2, QStringLiteral("R_callback"), 3)
               + attempt(3, QStringLiteral("canceled"), 0)
        << "all-70 1 " << "1" << QDateTime(day, QTime(14, 15)) << "maximum";
    QTest::newRow("every phone skipped")
        << "maximumtype=0" << attempt(1, QStringLiteral("D_done"), 2, 1) + attempt(2, QStringLiteral("canceled"), 0)
        << "" << "" << QDateTime() << "new";
    QTest::newRow("limit reached")
        << "maximumtype=0"
        << pass + QStringLiteral("INSERT INTO merovantis_phone_maximums (phoneid, status, contactid, attempts) VALUES "
                                 "(-1, 'all-70', 70, 2);\n")
        << "all-70 2 " << "" << QDateTime() << "new";
}

void TestPhoneMaximums::contactMaximum()
{
    QFETCH(QString, campaign);
    QFETCH(QString, rows);
    QFETCH(QDateTime, callback);
    // Delays: unanswered 60 minutes, not attended 5; contacted: unanswered
    // 60, not attended 90.
    QVERIFY(configure(campaign, QStringLiteral("notcontacted=2, notcontactedafter=1"),
                      rows
                          + QStringLiteral(
                              "INSERT INTO merovantis_time_slots (id, starthour, endhour) VALUES (1, '09:00', '11:00'), "
                              "(2, '16:00', '18:00');\n"
                              "INSERT INTO merovantis_campaign_time_slots (campaignid, timeslot) VALUES (5, 1), (5, 2);\n"
                              "INSERT INTO mv_maximum_delay_times (campaignid, callresult, time, contacted) VALUES "
                              "(5, 'unanswered', 60, false), (5, 'notattended', 5, false), "
                              "(5, 'unanswered', 60, true), (5, 'notattended', 90, true);\n")));
    CampaignPhone last(2, 1, campaignId, QString(), CampaignPhone::UNANSWERED, QString(), QString(), -1, 70);
    last.checkContactPhoneMaximums();
    QVERIFY(settle());
    QTEST(value(QStringLiteral("SELECT string_agg(status || ' ' || coalesce(attempts::text, '') || ' ' || "
                               "coalesce(attemptscontacted::text, ''), ',') FROM merovantis_phone_maximums"))
              .toString(),
          "counter");
    QTEST(value(QStringLiteral("SELECT string_agg(phoneid::text, ',' ORDER BY phoneid) FROM "
                               "merovantis_predictivedialer_phonestatus WHERE sequenceid=2"))
              .toString(),
          "requeued");
    if (callback.isValid()) {
        const QList<QVariantList> dates = selectRows(
            database, QStringLiteral("SELECT DISTINCT callbackdate FROM merovantis_predictivedialer_phonestatus "
                                     "WHERE sequenceid=2"));
        QCOMPARE(dates.size(), 1);
        QCOMPARE(dates[0][0].toDateTime().toMSecsSinceEpoch(), callback.toMSecsSinceEpoch());
        // Only the contact's first phone is linked to the pass that ended.
        QCOMPARE(value(QStringLiteral("SELECT string_agg(destinationphoneid || '.' || destinationsequenceid, ',') "
                                      "FROM merovantis_callback_sequence"))
                     .toString(),
                 QStringLiteral("1.2"));
    } else {
        QCOMPARE(value(QStringLiteral("SELECT count(*) FROM merovantis_callback_sequence")).toInt(), 0);
    }
    QTEST(value(QStringLiteral("SELECT status FROM mv_contacts")).toString(), "contact");
}

} // namespace tst_phonemaximums

KESTROVANE_TEST_GUILESS_MAIN(tst_phonemaximums::TestPhoneMaximums)
#include "tst_phonemaximums.moc"
