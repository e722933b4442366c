#include "model/cdrrecorderrow.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_cdrrecorderrow {

class TestCdrRecorderRow : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void copiesAreIndependent();
    void textForm();
    void textFormOfEmptyRow();
};

void TestCdrRecorderRow::defaults()
{
    const CdrRecorderRow row;
    // Unset texts are null (stored as NULL), not merely empty.
    for (const QString& text : {row.accountCode(), row.source(), row.destination(), row.destinationContext(),
                                row.callerId(), row.channel(), row.destinationChannel(), row.lastApplication(),
                                row.lastData(), row.disposition(), row.AMAFlags(), row.uniqueId(), row.userField(),
                                row.type(), row.queue(), row.dialedNumber(), row.destinationContextReal(),
                                row.destinationUniqueId(), row.xepId()})
        QVERIFY(text.isNull());
    for (const QDateTime& time : {row.joinTime(), row.startTime(), row.answerTime(), row.endTime()})
        QVERIFY(time.isNull());
    QCOMPARE(row.duration(), -1);
    QCOMPARE(row.billableSeconds(), -1);
    QCOMPARE(row.campaignId(), 0);
    QCOMPARE(row.separator(), QChar());
}

void TestCdrRecorderRow::copiesAreIndependent()
{
    CdrRecorderRow row;
    row.setSource(QStringLiteral("201"));
    row.setSeparator(QLatin1Char('|'));
    CdrRecorderRow copy = row;
    copy.setSource(QStringLiteral("202"));
    copy.setAccountCode(QString(""));
    QCOMPARE(row.source(), QStringLiteral("201"));
    QVERIFY(row.accountCode().isNull());
    QCOMPARE(copy.separator(), QLatin1Char('|'));
    QVERIFY(!copy.accountCode().isNull());
}

void TestCdrRecorderRow::textForm()
{
    const QDate day(2024, 3, 5);
    CdrRecorderRow row;
    row.setAccountCode(QStringLiteral("ana"));
    row.setSource(QStringLiteral("600100200"));
    row.setDestination(QStringLiteral("205"));
    row.setDestinationContext(QStringLiteral("from-trunk"));
    row.setCallerId(QStringLiteral("\"Ana\" <600100200>"));
    row.setChannel(QStringLiteral("SIP/trunk-0000000a"));
    row.setDestinationChannel(QStringLiteral("SIP/205-0000000b"));
    row.setLastApplication(QStringLiteral("Queue"));
    row.setLastData(QStringLiteral("sales,t"));
    row.setJoinTime(QDateTime(day, QTime(13, 59)));
    row.setStartTime(QDateTime(day, QTime(14, 0, 5)));
    row.setEndTime(QDateTime(day, QTime(14, 3, 59)));
    row.setDuration(234);
    row.setBillableSeconds(200);
    row.setDisposition(QStringLiteral("ANSWERED"));
    row.setAMAFlags(QStringLiteral("DOCUMENTATION"));
    row.setUniqueId(QStringLiteral("1602.17"));
    row.setUserField(QString());
    row.setQueue(QStringLiteral("sales"));
    row.setSeparator(QLatin1Char(','));
    row.setDialedNumber(QStringLiteral("900"));
    row.setDestinationContextReal(QStringLiteral("agents"));
    row.setDestinationUniqueId(QStringLiteral("1602.18"));
    row.setType(QStringLiteral("Incoming"));
    row.setCampaignId(12);
    row.setXepId(QStringLiteral("1602.17_205_12"));
    // Join time, queue and separator are left out; times lose their seconds;
    // the unset answer time and user field are empty items.
    QCOMPARE(row.toString(),
             QStringLiteral("ana, 600100200, 205, from-trunk, \"Ana\" <600100200>, SIP/trunk-0000000a, "
                            "SIP/205-0000000b, Queue, sales,t, 2024-03-05 14:00, , 2024-03-05 14:03, 234, 200, "
                            "ANSWERED, DOCUMENTATION, 1602.17, , 900, agents, 1602.18, Incoming, 12, "
                            "1602.17_205_12"));
}

void TestCdrRecorderRow::textFormOfEmptyRow()
{
    QCOMPARE(CdrRecorderRow().toString(),
             QStringLiteral(", , , , , , , , , , , , -1, -1, , , , , , , , , 0, "));
}

} // namespace tst_cdrrecorderrow

KESTROVANE_TEST_GUILESS_MAIN(tst_cdrrecorderrow::TestCdrRecorderRow)
#include "tst_cdrrecorderrow.moc"
