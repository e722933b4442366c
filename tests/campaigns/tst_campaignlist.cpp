#include "campaigns/campaignlist.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "db/dbthread.h"

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace tst_campaignlist {

namespace {

QList<std::pair<int, int>> listRefills;

// Wednesday 2026-03-04, 10:00.
const QDateTime wednesday(QDate(2026, 3, 4), QTime(10, 0));

Campaign campaign(int id, int priority, Campaign::DialingMode mode, bool enabled = true, int onlyOnDay = -1)
{
    Campaign result(id);
    result.setPriority(priority);
    result.setDialingMode(mode);
    result.setEnabled(enabled);
    TimetableCondition condition;
    if (onlyOnDay != -1)
        condition.setDay(onlyOnDay);
    Timetable timetable;
    timetable.addCondition(1, condition);
    result.setTimetable(timetable);
    return result;
}

// "id queue night overflow", "-" for an empty text: a campaign as the
// reload leaves it.
Campaign numberedCampaign(const QString& description)
{
    const QStringList words = description.split(QLatin1Char(' '));
    const auto text = [&words](int at) { return words.at(at) == QLatin1String("-") ? QString() : words.at(at); };
    Campaign result(words.at(0).toInt());
    result.setQueue(text(1));
    result.setNightCallNumber(text(2));
    result.setOverFlowNumber(text(3));
    return result;
}

// What a walk of the campaigns in ascending id finds, comparing both numbers
// of each campaign with both texts: the look-up the index replaces.
CampaignList::NumberMatch walkedNumberMatch(const QMap<int, Campaign>& campaigns, const QString& number,
                                            const QString& strippedNumber, const QString& queueName)
{
    CampaignList::NumberMatch match;
    for (auto it = campaigns.cbegin(); it != campaigns.cend(); ++it) {
        const auto meet = [&](const QString& campaignNumber, bool overflow) {
            if (campaignNumber.isEmpty() || (campaignNumber != number && campaignNumber != strippedNumber))
                return;
            ++match.matches;
            match.campaignId = it.key();
            match.queue = it->queue();
            match.overflow = overflow;
        };
        meet(it->nightNumber(), false);
        meet(it->overFlowNumber(), true);
        if (!it->queue().isEmpty() && it->queue() == queueName) {
            match.queueCampaignId = it.key();
            match.queueCampaignQueue = it->queue();
        }
    }
    return match;
}

// "matches id queue Night|Overflowed queueId queueQueue", "-" for an unset
// queue.
QString shownMatch(const CampaignList::NumberMatch& match)
{
    const auto text = [](const QString& value) { return value.isNull() ? QStringLiteral("-") : value; };
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(match.matches)
        .arg(match.campaignId)
        .arg(text(match.queue), match.overflow ? QStringLiteral("Overflowed") : QStringLiteral("Night"))
        .arg(match.queueCampaignId)
        .arg(text(match.queueCampaignQueue));
}

QList<int> ids(const QMultiMap<int, Campaign>& campaigns)
{
    QList<int> result;
    for (const Campaign& campaign : campaigns)
        result << campaign.campaignId();
    return result;
}

} // namespace

class TestCampaignList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void unknownCampaign();
    void activeCampaignsByPriority_data();
    void activeCampaignsByPriority();
    void assignedAgentsOfActiveCampaigns();
    void nextPhoneToCall();
    void phoneListTextWhileTheDialerTakesPhones();
    void bufferTakesTheCampaignsQueueSize();
    void campaignByQueue();
    void numberMatchFollowsTheCampaigns_data();
    void numberMatchFollowsTheCampaigns();
    void disconnectionEmptiesTheList();
    void dumpStatus();
    void emptyDumpTruncatesTheFile();
    void reloadWithoutConnection_data();
    void reloadWithoutConnection();

private:
    void store(const Campaign& campaign);
    void fill();

    TestEnvironment environment;
    DatabaseThreads threads;
    std::unique_ptr<CampaignList> list;
};

void TestCampaignList::initTestCase()
{
    CampaignPhoneQueue::setRefillPoster([](int campaignId, int count) { listRefills.append({campaignId, count}); });
}

void TestCampaignList::init()
{
    listRefills.clear();
    Clock::setFixed(wednesday);
    list = std::make_unique<CampaignList>(threads.database());
    CampaignList::setInstance(list.get());
}

void TestCampaignList::cleanup()
{
    list.reset();
    QVERIFY(!CampaignList::instance());
    Clock::reset();
    AppConstants::settings()->remove(QStringLiteral("Paths/TablePath"));
}

void TestCampaignList::store(const Campaign& campaign)
{
    QWriteLocker locker(&list->listLock);
    list->campaignsById.insert(campaign.campaignId(), campaign);
    list->rebuildCampaignIndexLocked();
}

void TestCampaignList::fill()
{
    store(campaign(7, 5, Campaign::Predictive));
    store(campaign(3, 5, Campaign::Predictive));
    store(campaign(9, 1, Campaign::Predictive));
    store(campaign(4, 0, Campaign::Auto));
    store(campaign(5, 2, Campaign::AutoPing));
    store(campaign(6, 1, Campaign::Predictive, false));
    // Tuesdays only.
    store(campaign(8, 1, Campaign::Predictive, true, 2));
}

void TestCampaignList::unknownCampaign()
{
    fill();
    const Campaign unknown = list->campaign(99);
    QVERIFY(!unknown.isValid());
    QCOMPARE(unknown.queueSize(), 64);
    QCOMPARE(unknown.dialingMode(), Campaign::Predictive);
    QCOMPARE(unknown.timeout(), 30);
    const CampaignPhoneQueue buffer = list->campaignPhoneQueue(99);
    QCOMPARE(buffer.campaignId(), -1);
    QCOMPARE(buffer.maxCapacity(), 4);
    QVERIFY(buffer.isEmpty());
    QVERIFY(!list->nextPhoneToCall(99).isValid());
    QVERIFY(!list->nextPhoneToCall(7).isValid());
    QVERIFY(listRefills.isEmpty());
    QVERIFY(list->campaignAgents(99).isEmpty());
    QVERIFY(!list->campaignHasPendingPhones(7));
}

void TestCampaignList::activeCampaignsByPriority_data()
{
    QTest::addColumn<int>("modes");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("predictive") << int(Campaign::Predictive) << QList<int>{9, 3, 7};
    QTest::newRow("automatic with and without ping") << int(Campaign::Auto | Campaign::AutoPing) << QList<int>{4, 5};
    QTest::newRow("automatic") << int(Campaign::Auto) << QList<int>{4};
    QTest::newRow("progressive") << int(Campaign::ProgressiveAuto | Campaign::ProgressiveManual) << QList<int>();
}

void TestCampaignList::activeCampaignsByPriority()
{
    QFETCH(int, modes);
    QFETCH(QList<int>, expected);
    fill();
    const QMultiMap<int, Campaign> active = list->activeCampaignsByPriority(Campaign::DialingModes(modes));
    QCOMPARE(ids(active), expected);
    // On a Tuesday the campaign of Tuesdays joins its priority.
    if (modes == int(Campaign::Predictive)) {
        Clock::setFixed(wednesday.addDays(-1));
        QCOMPARE(ids(list->activeCampaignsByPriority(Campaign::Predictive)), (QList<int>{8, 9, 3, 7}));
    }
}

void TestCampaignList::assignedAgentsOfActiveCampaigns()
{
    fill();
    Campaign ending = campaign(3, 5, Campaign::Predictive);
    ending.setPeriodEnd(wednesday.date());
    store(ending);
    list->setCampaignAssignedAgents(42, {QStringLiteral("zoe")});
    QVERIFY(list->allAssignedAgents().isEmpty());
    list->setCampaignAssignedAgents(3, {QStringLiteral("ana"), QStringLiteral("bob")});
    list->setCampaignAssignedAgents(8, {QStringLiteral("carl")});
    list->setCampaignAssignedAgents(6, {QStringLiteral("dave")});
    QCOMPARE(list->allAssignedAgents(), (QSet<QString>{QStringLiteral("ana"), QStringLiteral("bob")}));
    QCOMPARE(list->campaignAgents(8), QStringList{QStringLiteral("carl")});
    // Campaign 3 has ended by Thursday; the set follows at the next change.
    Clock::setFixed(wednesday.addDays(1));
    list->setCampaignAssignedAgents(42, {QStringLiteral("zoe")});
    QCOMPARE(list->allAssignedAgents().size(), 2);
    list->setCampaignAssignedAgents(9, {QStringLiteral("eve")});
    QCOMPARE(list->allAssignedAgents(), QSet<QString>{QStringLiteral("eve")});
}

void TestCampaignList::nextPhoneToCall()
{
    fill();
    {
        QWriteLocker locker(&list->listLock);
        CampaignPhoneQueue& buffer = list->campaignPhoneQueues[7];
        buffer.bind(7, 64);
        buffer.enqueue(CampaignPhone(11, 1, 7));
        buffer.enqueue(CampaignPhone(12, 1, 7));
    }
    QVERIFY(list->campaign(7).hasPendingPhones());
    QCOMPARE(list->nextPhoneToCall(7).phoneId(), 11);
    QCOMPARE(listRefills, (QList<std::pair<int, int>>{{7, 63}}));
    QCOMPARE(list->nextPhoneToCall(7).phoneId(), 12);
    QVERIFY(!list->campaign(7).hasPendingPhones());
    QVERIFY(!list->nextPhoneToCall(7).isValid());
    QCOMPARE(list->campaignPhoneQueue(7).recentlyDequeued(), (QList<int>{11, 12}));
    QCOMPARE(listRefills.size(), 1);
    list->invalidateCampaignPhoneQueue(7);
    QCOMPARE(list->campaignPhoneQueue(7).recentlyDequeued(), (QList<int>{11, 12}));
}

void TestCampaignList::phoneListTextWhileTheDialerTakesPhones()
{
    fill();
    constexpr int phones = 200;
    // What a reader may see: the buffer after some number of takes.
    QSet<QString> states;
    QStringList numbers;
    {
        QWriteLocker locker(&list->listLock);
        CampaignPhoneQueue& buffer = list->campaignPhoneQueues[7];
        buffer.bind(7, phones + 1);
        for (int id = 1; id <= phones; ++id) {
            buffer.enqueue(CampaignPhone(id, 1, 7, QStringLiteral("6%1").arg(id)));
            numbers << QStringLiteral("6%1").arg(id);
        }
    }
    for (int taken = 0; taken <= phones; ++taken)
        states.insert(numbers.mid(taken).join(QStringLiteral(", ")));
    QCOMPARE(list->campaignPhoneListText(99), QString());
    QCOMPARE(list->campaignPhoneListText(7), numbers.join(QStringLiteral(", ")));

    std::atomic<bool> taking{true};
    QList<QStringList> unexpected(4);
    QList<int> reads(4, 0);
    QList<QThread*> readers;
    for (int reader = 0; reader < 4; ++reader) {
        readers << QThread::create([&, reader] {
            // At least one read after the last take.
            bool last = false;
            while (!last) {
                last = !taking.load();
                const QString text = list->campaignPhoneListText(7);
                ++reads[reader];
                if (!states.contains(text))
                    unexpected[reader] << text;
            }
        });
        readers.last()->start();
    }
    for (int taken = 1; taken <= phones; ++taken) {
        QCOMPARE(list->nextPhoneToCall(7).phoneId(), taken);
        QCOMPARE(list->campaignPhoneListText(7), numbers.mid(taken).join(QStringLiteral(", ")));
    }
    taking = false;
    for (QThread* reader : readers) {
        QVERIFY(reader->wait(60000));
        delete reader;
    }
    for (int reader = 0; reader < 4; ++reader) {
        QVERIFY(reads.at(reader) > 0);
        QCOMPARE(unexpected.at(reader), QStringList());
    }
    QCOMPARE(list->campaignPhoneListText(7), QString());
}

void TestCampaignList::bufferTakesTheCampaignsQueueSize()
{
    Campaign small = campaign(7, 5, Campaign::Predictive);
    small.setQueueSize(10);
    store(small);
    CampaignPhoneQueue buffer;
    buffer.setCampaignId(7);
    QCOMPARE(buffer.campaignId(), 7);
    QCOMPARE(buffer.maxCapacity(), 10);
    buffer.enqueue(CampaignPhone(11, 1, 7));
    // An id the list does not know: the default size, and the phones go.
    buffer.setCampaignId(99);
    QCOMPARE(buffer.maxCapacity(), 64);
    QVERIFY(buffer.isEmpty());
}

void TestCampaignList::campaignByQueue()
{
    fill();
    Campaign sales7 = list->campaign(7);
    sales7.setQueue(QStringLiteral("sales"));
    store(sales7);
    Campaign sales3 = list->campaign(3);
    sales3.setQueue(QStringLiteral("sales"));
    store(sales3);
    QCOMPARE(list->getCampaignId(QStringLiteral("sales")), 3);
    QCOMPARE(list->getCampaignId(QStringLiteral("Sales")), -1);
    QCOMPARE(list->getCampaignId(QStringLiteral("support")), -1);
}

void TestCampaignList::numberMatchFollowsTheCampaigns_data()
{
    // "id queue night overflow" campaigns, stored one by one.
    QTest::addColumn<QStringList>("campaigns");
    // Then: "store <campaign>" (a new one, or a change), "remove <id>", or
    // "clear" (the list emptied, as a reload that finds none or a lost
    // connection leaves it).
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("strippedNumber");
    QTest::addColumn<QString>("queueName");
    // shownMatch() of the index's answer.
    QTest::addColumn<QString>("expected");

    const QStringList twins{QStringLiteral("4 sales 900 901"), QStringLiteral("2 support 901 -"),
                            QStringLiteral("9 twin - 901"), QStringLiteral("6 - 901 901")};
    QTest::newRow("no campaign") << QStringList() << QStringList() << "900" << "900" << "sales"
                                 << "0 0 - Night 0 -";
    QTest::newRow("night number") << twins << QStringList() << "900" << "900" << QString()
                                  << "1 4 sales Night 0 -";
    QTest::newRow("overflow number of one campaign") << twins.mid(0, 1) << QStringList() << "901" << "901"
                                                     << "sales" << "1 4 sales Overflowed 4 sales";
    QTest::newRow("one number of four campaigns: the highest id, its overflow after its night")
        << twins << QStringList() << "901" << "901" << QString() << "5 9 twin Overflowed 0 -";
    QTest::newRow("night and overflow of the highest id, no queue")
        << twins.mid(0, 2) + QStringList{twins.at(3)} << QStringList() << "901" << "901" << "support"
        << "4 6 - Overflowed 2 support";
    QTest::newRow("the number behind a prefix and the number itself")
        << QStringList{QStringLiteral("3 a 0900 -"), QStringLiteral("5 b - 900"), QStringLiteral("7 c 900 -")}
        << QStringList() << "0900" << "900" << "a" << "3 7 c Night 3 a";
    QTest::newRow("the prefixed number of a higher id wins")
        << QStringList{QStringLiteral("3 a - 900"), QStringLiteral("8 b 0900 -")} << QStringList() << "0900"
        << "900" << QString() << "2 8 b Night 0 -";
    QTest::newRow("the queue of the highest id among those on it")
        << QStringList{QStringLiteral("3 sales 900 -"), QStringLiteral("5 sales - 900"),
                       QStringLiteral("8 other 900 -")}
        << QStringList() << "900" << "900" << "sales" << "3 8 other Night 5 sales";
    QTest::newRow("an empty number matches no campaign without numbers")
        << QStringList{QStringLiteral("3 - - -"), QStringLiteral("5 sales - -")} << QStringList() << "0"
        << QString() << "sales" << "0 0 - Night 5 sales";
    QTest::newRow("an empty queue name remembers no campaign without queue")
        << QStringList{QStringLiteral("3 - 900 -"), QStringLiteral("5 - - 900")} << QStringList() << "900"
        << "900" << QString() << "2 5 - Overflowed 0 -";
    QTest::newRow("numbers are compared exactly")
        << QStringList{QStringLiteral("3 a 900 -"), QStringLiteral("5 b 9000 -")} << QStringList() << "90"
        << "90" << "A" << "0 0 - Night 0 -";
    QTest::newRow("a changed number leaves its old one")
        << twins << QStringList{QStringLiteral("store 9 twin 902 -")} << "901" << "901" << QString()
        << "4 6 - Overflowed 0 -";
    QTest::newRow("a changed number is found")
        << twins << QStringList{QStringLiteral("store 9 twin 902 -")} << "902" << "902" << "twin"
        << "1 9 twin Night 9 twin";
    QTest::newRow("a changed queue")
        << twins << QStringList{QStringLiteral("store 2 sales 901 -")} << "901" << "901" << "sales"
        << "5 9 twin Overflowed 4 sales";
    QTest::newRow("a removed campaign")
        << twins << QStringList{QStringLiteral("remove 9"), QStringLiteral("remove 6")} << "901" << "901"
        << "twin" << "2 4 sales Overflowed 0 -";
    QTest::newRow("a campaign added after the others")
        << twins << QStringList{QStringLiteral("store 1 early 901 901")} << "901" << "901" << "early"
        << "7 9 twin Overflowed 1 early";
    QTest::newRow("emptied") << twins << QStringList{QStringLiteral("clear")} << "901" << "901" << "sales"
                             << "0 0 - Night 0 -";
    QTest::newRow("emptied and reloaded with other numbers")
        << twins
        << QStringList{QStringLiteral("clear"), QStringLiteral("store 9 twin 700 -"),
                       QStringLiteral("store 4 sales - 901")}
        << "901" << "901" << "sales" << "1 4 sales Overflowed 4 sales";
}

void TestCampaignList::numberMatchFollowsTheCampaigns()
{
    QFETCH(QStringList, campaigns);
    QFETCH(QStringList, changes);
    QFETCH(QString, number);
    QFETCH(QString, strippedNumber);
    QFETCH(QString, queueName);
    QFETCH(QString, expected);

    for (const QString& description : std::as_const(campaigns))
        store(numberedCampaign(description));
    for (const QString& change : std::as_const(changes)) {
        const QString verb = change.section(QLatin1Char(' '), 0, 0);
        const QString rest = change.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("store")) {
            store(numberedCampaign(rest));
        } else if (verb == QLatin1String("remove")) {
            QWriteLocker locker(&list->listLock);
            list->campaignsById.remove(rest.toInt());
            list->rebuildCampaignIndexLocked();
        } else {
            QCOMPARE(verb, QStringLiteral("clear"));
            list->clear();
        }
    }

    const CampaignList::NumberMatch match = list->numberMatch(number, strippedNumber, queueName);
    QCOMPARE(shownMatch(match), expected);
    QCOMPARE(shownMatch(match), shownMatch(walkedNumberMatch(list->campaigns(), number, strippedNumber, queueName)));
    // The first campaign on the queue, for the other queue look-ups.
    std::optional<int> first;
    const QMap<int, Campaign> stored = list->campaigns();
    for (auto it = stored.cbegin(); it != stored.cend() && !first; ++it) {
        if (it->queue() == queueName)
            first = it.key();
    }
    QCOMPARE(list->campaignIdOnQueue(queueName), first);
    QCOMPARE(list->getCampaignId(queueName), first.value_or(-1));
}

void TestCampaignList::disconnectionEmptiesTheList()
{
    fill();
    {
        QWriteLocker locker(&list->listLock);
        list->campaignPhoneQueues[7].bind(7, 64);
        list->campaignPhoneQueues[7].enqueue(CampaignPhone(11, 1, 7));
    }
    list->setCampaignAssignedAgents(9, {QStringLiteral("eve")});
    emit threads.database()->disconnected();
    QTRY_VERIFY(list->campaigns().isEmpty());
    QVERIFY(list->allAssignedAgents().isEmpty());
    QVERIFY(!list->nextPhoneToCall(7).isValid());
    QCOMPARE(list->campaignPhoneQueue(7).campaignId(), -1);
}

void TestCampaignList::dumpStatus()
{
    QTemporaryDir tables;
    AppConstants::settings()->setValue(QStringLiteral("Paths/TablePath"), tables.path());
    fill();
    list->setCampaignAssignedAgents(3, {QStringLiteral("ana"), QStringLiteral("../bob")});
    {
        QWriteLocker locker(&list->listLock);
        for (int i = 0; i < 32; ++i) {
            CampaignPhone phone(i, 1, 3);
            phone.setStatus(i < 8 ? CampaignPhone::UNANSWERED : CampaignPhone::COMPLETE);
            phone.setAssignedAgent(QStringLiteral("ana"));
            phone.setLaunchDateTime(wednesday);
            phone.setAssignationDateTime(wednesday.addSecs(2));
            phone.setHangupDateTime(wednesday.addSecs(5));
            list->campaignsById[3].updateStatsWithPhone(phone);
        }
    }
    list->dumpStatus();
    QFile status(environment.logDirectory() + QStringLiteral("assignation-stats.log"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    QCOMPARE(status.readAll(), QByteArray("Campaign 3. Assignation ratio: 75.00%\n"
                                          "Campaign 4. Assignation ratio: 100.00%\n"
                                          "Campaign 5. Assignation ratio: 100.00%\n"
                                          "Campaign 6. Assignation ratio: 100.00%\n"
                                          "Campaign 7. Assignation ratio: 100.00%\n"
                                          "Campaign 8. Assignation ratio: 100.00%\n"
                                          "Campaign 9. Assignation ratio: 100.00%"));
    QCOMPARE(QDir(tables.path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("campaign-3-_._bob.csv"), QStringLiteral("campaign-3-ana.csv")}));
    QFile ana(QDir(tables.path()).filePath(QStringLiteral("campaign-3-ana.csv")));
    QVERIFY(ana.open(QIODevice::ReadOnly));
    QCOMPARE(ana.readAll(), QByteArray("0\t0\n1\t0.333333\n2\t0.666667\n3\t1\n"));
}

void TestCampaignList::emptyDumpTruncatesTheFile()
{
    QFile status(environment.logDirectory() + QStringLiteral("assignation-stats.log"));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.write("Campaign 1. Assignation ratio: 5.00%");
    status.close();
    QCOMPARE(list->dumpInterval(), CampaignList::defaultDumpIntervalMSecs);
    list->setDumpInterval(10);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(status.fileName()).size(), qint64(0), 20000);
    QVERIFY(status.exists());
}

void TestCampaignList::reloadWithoutConnection_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("logged");
    // As after a loss of AMI: the run ended on request, to reconnect.
    QTest::newRow("the connection closed to be reopened") << false << false;
    QTest::newRow("the database refuses the connection") << true << true;
}

// The reload timer's ticks while the database thread is not connected: an
// error line when the database failed it, nothing while the daemon only
// reconnects.
void TestCampaignList::reloadWithoutConnection()
{
    QFETCH(bool, refused);
    QFETCH(bool, logged);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread run(db);
    if (refused) {
        QVERIFY(db.setConnectionsAllowed(false));
        QVERIFY(!run.start());
    } else {
        QVERIFY(run.start());
        QVERIFY(run.stop());
    }
    QVERIFY(!threads.database()->isConnected());

    const QByteArray error("] Kestrovane can't read the campaigns because isn't connected to database "
                           "server.\n");
    const auto logSinceStart = [this, from = environment.readLogFile(QStringLiteral("mainlog")).size()] {
        return environment.readLogFile(QStringLiteral("mainlog")).mid(from);
    };
    QCOMPARE(list->reloadInterval(), CampaignList::defaultReloadIntervalMSecs);
    list->setReloadInterval(10);
    if (logged) {
        QTRY_VERIFY_WITH_TIMEOUT(logSinceStart().contains(error), 20000);
        return;
    }
    // A timer of the same interval started after the list's: once it has
    // fired ten times, the list's has fired at least nine.
    int ticks = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&ticks] { ++ticks; });
    probe.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 20000);
    QVERIFY(!logSinceStart().contains(error));
}

} // namespace tst_campaignlist

KESTROVANE_TEST_GUILESS_MAIN(tst_campaignlist::TestCampaignList)
#include "tst_campaignlist.moc"
