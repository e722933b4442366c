#include "model/channelinstance.h"
#include "model/channelrelation.h"
#include "shell/clock.h"

#include <QTest>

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
    void cleanup();
    void construction();
    void validity_data();
    void validity();
    void destinations();
    void equalityIgnoresStore();
    void setStatusRenewsStartTime();
    void elapsedAcrossMidnight();
    void statusString_data();
    void statusString();
};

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
    QCOMPARE(byIds.startTime(), morning.time());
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
    later.setStartTime(morning.time().addMSecs(1));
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
    QCOMPARE(relation.startTime(), morning.time().addMSecs(3000));
    QCOMPARE(relation.elapsedMilliseconds(), 0);
    Clock::advance(10);
    relation.setStatus(ChannelRelation::Linked);
    QCOMPARE(relation.status(), ChannelRelation::Linked);
    QCOMPARE(relation.startTime(), morning.time().addMSecs(3010));
}

void TestChannelRelation::elapsedAcrossMidnight()
{
    Clock::setFixed(QDateTime(QDate(2024, 3, 6), QTime(0, 0, 1)));
    ChannelRelation relation;
    relation.setStartTime(QTime(23, 59, 59));
    QCOMPARE(relation.elapsedMilliseconds(), 2000);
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

QTEST_GUILESS_MAIN(TestChannelRelation)
#include "tst_channelrelation.moc"
