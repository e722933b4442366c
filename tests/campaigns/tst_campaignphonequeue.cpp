#include "campaigns/campaignphonequeue.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_campaignphonequeue {

namespace {

// Refills that the buffers asked for, as (campaign id, count).
QList<std::pair<int, int>> refills;

// A buffer of campaign 5 with the given capacity holding phones 1 to `size`.
CampaignPhoneQueue buffer(int capacity, int size, bool pending = false)
{
    CampaignPhoneQueue queue;
    queue.bind(5, capacity);
    for (int i = 1; i <= size; ++i)
        queue.enqueue(CampaignPhone(i, 1, 5, QStringLiteral("60010%1").arg(i)));
    queue.setRetrievingMore(pending);
    return queue;
}

} // namespace

class TestCampaignPhoneQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void dequeue_data();
    void dequeue();
    void unboundBufferHandsOutNothing();
    void recentlyDequeuedKeepsTheLastCapacityIds();
    void bindingAnotherCampaignEmptiesTheBuffer();
    void invalidateDropsThePhonesOnly();
    void phoneListTextFollowsEveryChange_data();
    void phoneListTextFollowsEveryChange();
    void copiesKeepTheTextOfTheirOwnPhones();
};

void TestCampaignPhoneQueue::initTestCase()
{
    CampaignPhoneQueue::setRefillPoster([](int campaignId, int count) { refills.append({campaignId, count}); });
}

void TestCampaignPhoneQueue::init()
{
    refills.clear();
}

void TestCampaignPhoneQueue::cleanupTestCase()
{
    CampaignPhoneQueue::setRefillPoster(nullptr);
}

void TestCampaignPhoneQueue::dequeue_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<int>("refill"); // the count asked for; 0 for none
    QTest::addColumn<int>("phoneId"); // handed out; -1 for the invalid attempt
    QTest::newRow("33 of 64 ask for 32") << 64 << 33 << false << 32 << 1;
    QTest::newRow("34 of 64 ask for nothing") << 64 << 34 << false << 0 << 1;
    QTest::newRow("full") << 64 << 64 << false << 0 << 1;
    QTest::newRow("empty asks for 65") << 64 << 0 << false << 65 << -1;
    QTest::newRow("refill pending") << 64 << 10 << true << 0 << 1;
    QTest::newRow("empty, refill pending") << 64 << 0 << true << 0 << -1;
    QTest::newRow("3 of 4 ask for 2") << 4 << 3 << false << 2 << 1;
    QTest::newRow("4 of 4 ask for nothing") << 4 << 4 << false << 0 << 1;
}

void TestCampaignPhoneQueue::dequeue()
{
    QFETCH(int, capacity);
    QFETCH(int, size);
    QFETCH(bool, pending);
    QFETCH(int, refill);
    QFETCH(int, phoneId);
    CampaignPhoneQueue queue = buffer(capacity, size, pending);
    const CampaignPhone phone = queue.dequeue();
    QCOMPARE(phone.isValid(), phoneId != -1);
    QCOMPARE(phone.phoneId(), phoneId);
    QCOMPARE(queue.size(), std::max(size - 1, 0));
    using Refills = QList<std::pair<int, int>>;
    QCOMPARE(refills, (refill == 0 ? Refills() : Refills{{5, refill}}));
    QCOMPARE(queue.isRetrievingMore(), pending || refill != 0);
    if (refill != 0) {
        // While that refill is pending nothing more is asked for.
        queue.dequeue();
        QCOMPARE(refills.size(), 1);
    }
}

void TestCampaignPhoneQueue::unboundBufferHandsOutNothing()
{
    CampaignPhoneQueue queue;
    queue.enqueue(CampaignPhone(1, 1, 5));
    QCOMPARE(queue.campaignId(), -1);
    QCOMPARE(queue.queueBufferSize(), 4);
    QVERIFY(!queue.dequeue().isValid());
    QCOMPARE(queue.size(), 1);
    QVERIFY(refills.isEmpty());
    QVERIFY(!queue.isRetrievingMore());
}

void TestCampaignPhoneQueue::recentlyDequeuedKeepsTheLastCapacityIds()
{
    CampaignPhoneQueue queue = buffer(64, 70, true);
    for (int i = 0; i < 70; ++i)
        QCOMPARE(queue.dequeue().phoneId(), i + 1);
    QList<int> last64;
    for (int id = 7; id <= 70; ++id)
        last64 << id;
    QCOMPARE(queue.recentlyDequeued(), last64);
    queue.removeRecentlyDequeued(8);
    QCOMPARE(queue.recentlyDequeued().size(), 63);
    QVERIFY(!queue.recentlyDequeued().contains(8));
}

void TestCampaignPhoneQueue::bindingAnotherCampaignEmptiesTheBuffer()
{
    CampaignPhoneQueue queue = buffer(64, 3, true);
    queue.dequeue();
    queue.bind(5, 16);
    QCOMPARE(queue.size(), 2);
    QCOMPARE(queue.recentlyDequeued(), QList<int>{1});
    QCOMPARE(queue.maxCapacity(), 16);
    queue.bind(6, 8);
    QCOMPARE(queue.campaignId(), 6);
    QVERIFY(queue.isEmpty());
    QVERIFY(queue.recentlyDequeued().isEmpty());
    QCOMPARE(queue.queueBufferSize(), 8);
    queue.bind(6, 0);
    QVERIFY(queue.isFull());
}

void TestCampaignPhoneQueue::invalidateDropsThePhonesOnly()
{
    CampaignPhoneQueue queue = buffer(16, 5, true);
    queue.dequeue();
    queue.invalidate();
    QVERIFY(queue.isEmpty());
    QCOMPARE(queue.recentlyDequeued(), QList<int>{1});
    QVERIFY(queue.isRetrievingMore());
    QCOMPARE(queue.maxCapacity(), 16);
    QCOMPARE(queue.campaignId(), 5);
}

void TestCampaignPhoneQueue::phoneListTextFollowsEveryChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("text");

    QTest::newRow("take the head") << "dequeue" << "600102, 600103";
    QTest::newRow("put one back") << "enqueue" << "600101, 600102, 600103, 600109";
    QTest::newRow("drop the phones") << "invalidate" << "";
    QTest::newRow("bind another campaign") << "bind 6" << "";
    QTest::newRow("bind the same campaign") << "bind 5" << "600101, 600102, 600103";
    QTest::newRow("take from an emptied buffer") << "invalidate, dequeue" << "";
    QTest::newRow("take, then put back") << "dequeue, enqueue" << "600102, 600103, 600109";
}

void TestCampaignPhoneQueue::phoneListTextFollowsEveryChange()
{
    QFETCH(QString, change);
    QFETCH(QString, text);

    CampaignPhoneQueue queue = buffer(64, 3, true);
    // Kept before the change: the change must not be answered with it.
    QCOMPARE(queue.phoneListText(), QStringLiteral("600101, 600102, 600103"));
    for (const QString& step : change.split(QStringLiteral(", "))) {
        if (step == QLatin1String("dequeue"))
            queue.dequeue();
        else if (step == QLatin1String("enqueue"))
            queue.enqueue(CampaignPhone(9, 1, 5, QStringLiteral("600109")));
        else if (step == QLatin1String("invalidate"))
            queue.invalidate();
        else if (step.startsWith(QLatin1String("bind ")))
            queue.bind(step.mid(5).toInt(), 64);
        else
            QFAIL(qPrintable(step));
    }
    QCOMPARE(queue.phoneListText(), text);
}

void TestCampaignPhoneQueue::copiesKeepTheTextOfTheirOwnPhones()
{
    CampaignPhoneQueue queue = buffer(64, 3, true);
    QCOMPARE(queue.phoneListText(), QStringLiteral("600101, 600102, 600103"));
    const CampaignPhoneQueue copied(queue);
    CampaignPhoneQueue assigned;
    assigned = queue;
    queue.dequeue();
    QCOMPARE(queue.phoneListText(), QStringLiteral("600102, 600103"));
    QCOMPARE(copied.phoneListText(), QStringLiteral("600101, 600102, 600103"));
    QCOMPARE(assigned.phoneListText(), QStringLiteral("600101, 600102, 600103"));

    // A copy changed after the original rebuilt its text.
    assigned.enqueue(CampaignPhone(9, 1, 5, QStringLiteral("600109")));
    QCOMPARE(assigned.phoneListText(), QStringLiteral("600101, 600102, 600103, 600109"));
    QCOMPARE(queue.phoneListText(), QStringLiteral("600102, 600103"));
    queue = assigned;
    QCOMPARE(queue.phoneListText(), QStringLiteral("600101, 600102, 600103, 600109"));
}

} // namespace tst_campaignphonequeue

KESTROVANE_TEST_GUILESS_MAIN(tst_campaignphonequeue::TestCampaignPhoneQueue)
#include "tst_campaignphonequeue.moc"
