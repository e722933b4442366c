#include "model/asteriskstatus.h"
#include "model/channelinstance.h"
#include "model/channelrelation.h"
#include "base/clock.h"
#include "support/testmain.h"

#include <QTest>

#include <ctime>

namespace tst_channelrelation {

namespace {

const QDateTime morning(QDate(2024, 3, 5), QTime(10, 0, 0));

ChannelInstance instance(const QString& text)
{
    ChannelInstance result;
    result.setServerId(0);
    result.setChannel(text);
    return result;
}

AsteriskStatus* someStore()
{
    // Only the pointer's presence matters to the value operations.
    static int marker;
    return reinterpret_cast<AsteriskStatus*>(&marker);
}

} // namespace

class TestChannelRelation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void construction();
    void validity_data();
    void validity();
    void destinations();
    void equalityIgnoresStore();
    void setStatusRenewsStartTime();
    void elapsedSinceStart_data();
    void elapsedSinceStart();
    void statusString_data();
    void statusString();
    void resolution_data();
    void resolution();
    void resolutionWithoutStore();
    void isRecording_data();
    void isRecording();
};

void TestChannelRelation::initTestCase()
{
    // A zone with summer time: durations are measured across its changes.
    qputenv("TZ", "Europe/Madrid");
    tzset();
}

void TestChannelRelation::cleanup()
{
    Clock::reset();
}

void TestChannelRelation::construction()
{
    Clock::setFixed(morning);
    const ChannelRelation empty;
    QCOMPARE(empty.id(), -1);
    QVERIFY(!empty.asteriskStatus());
    QVERIFY(empty.sourceId().isNull());
    QCOMPARE(empty.destinationIdCount(), 0);
    QCOMPARE(empty.status(), ChannelRelation::Invalid);
    QVERIFY(empty.startTime().isNull());
    QCOMPARE(empty.elapsedMilliseconds(), -1);

    const ChannelRelation byIds(QStringLiteral("0~SIP/100-1"), QStringLiteral("0~SIP/200-2"),
                                ChannelRelation::Ringing);
    QCOMPARE(byIds.sourceId(), QStringLiteral("0~SIP/100-1"));
    QCOMPARE(byIds.destinationIds(), QSet<QString>({QStringLiteral("0~SIP/200-2")}));
    QCOMPARE(byIds.startTime(), morning);
    QCOMPARE(byIds.id(), -1);

    const ChannelRelation noDestination(QStringLiteral("0~SIP/100-1"), QString(), ChannelRelation::Ringing);
    QCOMPARE(noDestination.destinationIdCount(), 0);

    const ChannelRelation byInstances(instance(QStringLiteral("SIP/100-1")), instance(QStringLiteral("SIP/200-2")),
                                      ChannelRelation::Linked);
    QCOMPARE(byInstances.sourceId(), QStringLiteral("0~SIP/100-1"));
    QVERIFY(byInstances.containsDestinationId(QStringLiteral("0~SIP/200-2")));
    QCOMPARE(byInstances.status(), ChannelRelation::Linked);

    const ChannelRelation invalidDestination(instance(QStringLiteral("SIP/100-1")), ChannelInstance(),
                                             ChannelRelation::Ringing);
    QCOMPARE(invalidDestination.destinationIdCount(), 0);
}

void TestChannelRelation::validity_data()
{
    QTest::addColumn<bool>("store");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("sourceId");
    QTest::addColumn<QString>("destinationId");
    QTest::addColumn<ChannelRelation::Status>("status");
    QTest::addColumn<bool>("valid");
    QTest::newRow("complete") << true << 1 << "0~SIP/100-1" << "0~SIP/200-2" << ChannelRelation::Linked << true;
    QTest::newRow("no store") << false << 1 << "0~SIP/100-1" << "0~SIP/200-2" << ChannelRelation::Linked << false;
    QTest::newRow("no id") << true << -1 << "0~SIP/100-1" << "0~SIP/200-2" << ChannelRelation::Linked << false;
    QTest::newRow("no source") << true << 1 << "" << "0~SIP/200-2" << ChannelRelation::Ringing << false;
    QTest::newRow("no destination") << true << 1 << "0~SIP/100-1" << "" << ChannelRelation::Ringing << false;
    QTest::newRow("status Invalid") << true << 1 << "0~SIP/100-1" << "0~SIP/200-2" << ChannelRelation::Invalid
                                    << false;
    QTest::newRow("Broken still valid") << true << 1 << "0~SIP/100-1" << "0~SIP/200-2" << ChannelRelation::Broken
                                        << true;
}

void TestChannelRelation::validity()
{
    QFETCH(bool, store);
    QFETCH(int, id);
    QFETCH(QString, sourceId);
    QFETCH(QString, destinationId);
    QFETCH(ChannelRelation::Status, status);
    QFETCH(bool, valid);
    ChannelRelation relation(sourceId, destinationId, status);
    relation.setId(id);
    if (store)
        relation.setAsteriskStatus(someStore());
    QCOMPARE(relation.isValid(), valid);
}

void TestChannelRelation::destinations()
{
    ChannelRelation relation(QStringLiteral("0~SIP/100-1"), QStringLiteral("0~SIP/200-2"), ChannelRelation::Ringing);
    const ChannelRelation before = relation;
    relation.addDestinationId(QStringLiteral("0~SIP/300-3"));
    relation.addDestinationId(QStringLiteral("0~SIP/300-3"));
    QCOMPARE(relation.destinationIdCount(), 2);
    QCOMPARE(before.destinationIdCount(), 1);
    relation.removeDestinationId(QStringLiteral("0~SIP/200-2"));
    relation.removeDestinationId(QStringLiteral("0~SIP/unknown-9"));
    QCOMPARE(relation.destinationIds(), QSet<QString>({QStringLiteral("0~SIP/300-3")}));
    QVERIFY(!relation.containsDestinationId(QStringLiteral("0~SIP/200-2")));
    relation.setDestinationIds({QStringLiteral("a"), QStringLiteral("b")});
    QCOMPARE(relation.destinationIdCount(), 2);
}

void TestChannelRelation::equalityIgnoresStore()
{
    Clock::setFixed(morning);
    ChannelRelation a(QStringLiteral("0~SIP/100-1"), QStringLiteral("0~SIP/200-2"), ChannelRelation::Ringing);
    a.addDestinationId(QStringLiteral("0~SIP/300-3"));
    a.setId(7);
    ChannelRelation b(QStringLiteral("0~SIP/100-1"), QStringLiteral("0~SIP/300-3"), ChannelRelation::Ringing);
    b.addDestinationId(QStringLiteral("0~SIP/200-2"));
    b.setId(7);
    b.setAsteriskStatus(someStore());
    QVERIFY(a == b);

    ChannelRelation later = a;
    later.setStartTime(morning.addMSecs(1));
    QVERIFY(later != a);
    ChannelRelation otherId = a;
    otherId.setId(8);
    QVERIFY(otherId != a);
    ChannelRelation otherSource = a;
    otherSource.setSourceId(QStringLiteral("0~SIP/101-1"));
    QVERIFY(otherSource != a);
}

void TestChannelRelation::setStatusRenewsStartTime()
{
    Clock::setFixed(morning);
    ChannelRelation relation(QStringLiteral("0~SIP/100-1"), QStringLiteral("0~SIP/200-2"), ChannelRelation::Ringing);
    Clock::advance(3000);
    QCOMPARE(relation.elapsedMilliseconds(), 3000);
    relation.setStatus(ChannelRelation::Ringing);
    QCOMPARE(relation.startTime(), morning.addMSecs(3000));
    QCOMPARE(relation.elapsedMilliseconds(), 0);
    Clock::advance(10);
    relation.setStatus(ChannelRelation::Linked);
    QCOMPARE(relation.status(), ChannelRelation::Linked);
    QCOMPARE(relation.startTime(), morning.addMSecs(3010));
}

void TestChannelRelation::elapsedSinceStart_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("elapsed");
    QTest::newRow("across midnight") << QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59))
                                     << QDateTime(QDate(2024, 3, 6), QTime(0, 0, 1)) << qint64(2000);
    // Madrid's clocks go from 02:00 to 03:00: 01:59:59 to 03:00:01 is two seconds.
    QTest::newRow("summer time starts") << QDateTime(QDate(2024, 3, 31), QTime(1, 59, 59))
                                        << QDateTime(QDate(2024, 3, 31), QTime(3, 0, 1)) << qint64(2000);
    // ... and from 03:00 back to 02:00: 01:30 to 03:30 is three hours.
    QTest::newRow("summer time ends") << QDateTime(QDate(2024, 10, 27), QTime(1, 30))
                                      << QDateTime(QDate(2024, 10, 27), QTime(3, 30)) << qint64(3) * 3600000;
    QTest::newRow("past a day") << QDateTime(QDate(2024, 3, 5), QTime(10, 0))
                                << QDateTime(QDate(2024, 3, 6), QTime(11, 0)) << qint64(25) * 3600000;
    QTest::newRow("a start after now") << QDateTime(QDate(2024, 3, 5), QTime(10, 0, 5))
                                       << QDateTime(QDate(2024, 3, 5), QTime(10, 0)) << qint64(0);
}

void TestChannelRelation::elapsedSinceStart()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, now);
    QFETCH(qint64, elapsed);
    ChannelRelation relation;
    relation.setStartTime(start);
    Clock::setFixed(now);
    QCOMPARE(relation.startTime(), start);
    QCOMPARE(relation.elapsedMilliseconds(), elapsed);
}

void TestChannelRelation::statusString_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "'Invalid'";
    QTest::newRow("1") << 1 << "'Ringing'";
    QTest::newRow("2") << 2 << "'Linked'";
    QTest::newRow("3") << 3 << "'Broken'";
    QTest::newRow("7") << 7 << "'Invalid'";
}

void TestChannelRelation::statusString()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QCOMPARE(ChannelRelation::statusString(ChannelRelation::Status(status)), text);
}

void TestChannelRelation::resolution_data()
{
    QTest::addColumn<QStringList>("destinationIds");
    QTest::addColumn<QString>("destination");
    QTest::newRow("one destination") << QStringList({"0~SIP/200-2"}) << "0~SIP/200-2";
    QTest::newRow("two destinations") << QStringList({"0~SIP/200-2", "0~SIP/300-3"}) << QString();
    QTest::newRow("none") << QStringList() << QString();
}

void TestChannelRelation::resolution()
{
    QFETCH(QStringList, destinationIds);
    QFETCH(QString, destination);
    AsteriskStatus store;
    ChannelInstance caller = instance(QStringLiteral("SIP/100-1"));
    caller.setUniqueId(QStringLiteral("1.1"));
    store.updateChannelInstance(caller);
    ChannelInstance phone = instance(QStringLiteral("SIP/200-2"));
    phone.setUniqueId(QStringLiteral("1.2"));
    store.updateChannelInstance(phone);

    ChannelRelation relation(caller.id(), QString(), ChannelRelation::Ringing);
    relation.setDestinationIds(QSet<QString>(destinationIds.cbegin(), destinationIds.cend()));
    relation.setAsteriskStatus(&store);

    QCOMPARE(relation.source().uniqueId(), QStringLiteral("1.1"));
    QCOMPARE(relation.destination().id(), destination);
    QCOMPARE(relation.otherParty(caller.id()).id(), destination);
    // Any other id, a destination's or an unknown one, gives the source.
    QCOMPARE(relation.otherParty(phone.id()).id(), caller.id());
    QCOMPARE(relation.otherParty(QStringLiteral("0~SIP/999-9")).id(), caller.id());

    const QHash<QString, ChannelInstance> destinations = relation.destinations();
    QStringList resolvedIds = destinations.keys();
    resolvedIds.sort();
    QCOMPARE(resolvedIds, destinationIds);
    for (auto it = destinations.cbegin(); it != destinations.cend(); ++it)
        QCOMPARE(it->id(), it.key());
    // A destination the store does not hold is built from its id.
    if (destinations.contains(QStringLiteral("0~SIP/300-3"))) {
        QVERIFY(destinations.value(QStringLiteral("0~SIP/300-3")).uniqueId().isNull());
        QVERIFY(!store.containsChannelInstanceFromId(QStringLiteral("0~SIP/300-3")));
    }
    QCOMPARE(relation.otherParties(caller.id()).keys().size(), destinationIds.size());
    const QHash<QString, ChannelInstance> fromPhone = relation.otherParties(phone.id());
    QCOMPARE(fromPhone.keys(), QStringList({caller.id()}));
    QCOMPARE(fromPhone.value(caller.id()).uniqueId(), QStringLiteral("1.1"));

    // Copies are taken at the time of the call.
    const ChannelInstance before = relation.source();
    caller.setUniqueId(QStringLiteral("1.9"));
    store.updateChannelInstance(caller);
    QCOMPARE(before.uniqueId(), QStringLiteral("1.1"));
    QCOMPARE(relation.source().uniqueId(), QStringLiteral("1.9"));
}

void TestChannelRelation::resolutionWithoutStore()
{
    ChannelRelation relation(QStringLiteral("0~SIP/100-1"), QStringLiteral("0~SIP/200-2"), ChannelRelation::Linked);
    QVERIFY(!relation.source().isValid());
    QCOMPARE(relation.source().serverId(), -1);
    QVERIFY(!relation.destination().isValid());
    QVERIFY(relation.destinations().isEmpty());
    QVERIFY(relation.otherParties(QStringLiteral("0~SIP/100-1")).isEmpty());
    QVERIFY(relation.otherParties(QStringLiteral("0~SIP/200-2")).isEmpty());
    QVERIFY(!relation.otherParty(QStringLiteral("0~SIP/100-1")).isValid());
    QVERIFY(!relation.isRecording());
}

void TestChannelRelation::isRecording_data()
{
    QTest::addColumn<bool>("sourceRecording");
    QTest::addColumn<bool>("destinationRecording");
    QTest::addColumn<bool>("secondDestination");
    QTest::addColumn<bool>("recording");
    QTest::newRow("neither") << false << false << false << false;
    QTest::newRow("source") << true << false << false << true;
    QTest::newRow("destination") << false << true << false << true;
    QTest::newRow("destination among several") << false << true << true << false;
}

void TestChannelRelation::isRecording()
{
    QFETCH(bool, sourceRecording);
    QFETCH(bool, destinationRecording);
    QFETCH(bool, secondDestination);
    QFETCH(bool, recording);
    AsteriskStatus store;
    ChannelInstance caller = instance(QStringLiteral("SIP/100-1"));
    caller.setRecording(sourceRecording);
    ChannelInstance phone = instance(QStringLiteral("SIP/200-2"));
    phone.setRecording(destinationRecording);
    store.updateChannelInstance(caller);
    store.updateChannelInstance(phone);
    ChannelRelation relation(caller, phone, ChannelRelation::Linked);
    if (secondDestination)
        relation.addDestinationId(QStringLiteral("0~SIP/300-3"));
    relation.setAsteriskStatus(&store);
    QCOMPARE(relation.isRecording(), recording);
}

} // namespace tst_channelrelation

KESTROVANE_TEST_GUILESS_MAIN(tst_channelrelation::TestChannelRelation)
#include "tst_channelrelation.moc"
