#include "cdr/cdrsiderow.h"
#include "cdr/cdrspoolline.h"
#include "cdr/cdrwritebacklog.h"

#include "support/testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace tst_cdrsiderow {

// The spool lines of the rows about a call besides its call-detail row
// (recordings, registrations in merovantis_calls): each kind read back as it
// was written, its event's moment at its own instant and its texts unset or
// empty as they were; a line of an unknown kind is refused, not taken for a
// call.
namespace {

const QDateTime sideRowMoment(QDate(2026, 3, 2), QTime(10, 0, 7, 250), Qt::OffsetFromUTC, 3600);

CdrSideRow sideRowOfKind(CdrSideRow::Kind kind)
{
    CdrSideRow row;
    row.kind = kind;
    row.moment = sideRowMoment;
    row.source = CdrSideRow::legOf(QStringLiteral("SIP/trunk-0000000a"), QStringLiteral("from-trunk"),
                                   QStringLiteral("600100200"), QStringLiteral("1234567890.12"));
    // An unset unique id binds NULL, an empty context ''.
    row.destination = CdrSideRow::legOf(QStringLiteral("SIP/100-0000000b"), QStringLiteral(""),
                                        QStringLiteral("100"), QString());
    row.dialedNumber = QStringLiteral("5000");
    row.queue = QStringLiteral("sales");
    row.type = QStringLiteral("Night");
    row.userName = QStringLiteral("ana");
    row.xepId = QStringLiteral("1234567890.12_100_7");
    row.recordName = QStringLiteral("merovantis-1234567890-12-0");
    row.joinTime = sideRowMoment.addSecs(-40);
    row.answerTime = sideRowMoment.addSecs(-30);
    row.answered = true;
    row.sequence = 1;
    row.campaignId = 7;
    row.phoneId = 512;
    row.sequenceId = 2;
    row.channelText = QStringLiteral("SIP/trunk");
    row.callStored = true;
    row.callId = 41;
    return row;
}

} // namespace

class TestCdrSideRow : public QObject
{
    Q_OBJECT

private slots:
    void spooledRowReadsBackAsWritten_data();
    void spooledRowReadsBackAsWritten();
    void lineOfAnUnknownKindIsRefused();
};

void TestCdrSideRow::spooledRowReadsBackAsWritten_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("recording started") << int(CdrSideRow::Kind::RecordStarted);
    QTest::newRow("recording finished") << int(CdrSideRow::Kind::RecordFinished);
    QTest::newRow("abandoned") << int(CdrSideRow::Kind::Abandoned);
    QTest::newRow("night or overflowed") << int(CdrSideRow::Kind::NightOverflow);
    QTest::newRow("machine") << int(CdrSideRow::Kind::Machine);
    QTest::newRow("failed") << int(CdrSideRow::Kind::Failed);
}

void TestCdrSideRow::spooledRowReadsBackAsWritten()
{
    QFETCH(int, kind);
    CdrPendingCall waiting;
    waiting.side = sideRowOfKind(CdrSideRow::Kind(kind));
    waiting.sequence = 17;
    waiting.queuedAt = sideRowMoment;

    const QByteArray line = CdrSpoolLine::ofCall(waiting);
    QVERIFY(line.endsWith('\n'));
    const CdrSpoolLine::Parsed parsed = CdrSpoolLine::parse(line.chopped(1));
    QCOMPARE(int(parsed.kind), int(CdrSpoolLine::Kind::Call));
    QVERIFY(parsed.call.side.has_value());
    QCOMPARE(parsed.call.sequence, 17);
    // Read back from a spool: an earlier run may have stored it.
    QVERIFY(parsed.call.attempted);
    QVERIFY(parsed.call.row.uniqueId().isEmpty());
    const CdrSideRow& row = *parsed.call.side;
    QCOMPARE(int(row.kind), kind);
    QCOMPARE(row.moment.toMSecsSinceEpoch(), sideRowMoment.toMSecsSinceEpoch());
    QCOMPARE(row.joinTime.toMSecsSinceEpoch(), sideRowMoment.addSecs(-40).toMSecsSinceEpoch());
    QVERIFY(row.destination.uniqueId.isNull());
    QVERIFY(!row.destination.context.isNull());
    QVERIFY(row.destination.context.isEmpty());
    QVERIFY(row.externalId.isNull());
    // Every other field as it was; the moments are read back in local time.
    QJsonObject readBack = row.toJson();
    QJsonObject written = waiting.side->toJson();
    for (const char* time : {"moment", "joinTime", "answerTime"}) {
        readBack.remove(QLatin1String(time));
        written.remove(QLatin1String(time));
    }
    QCOMPARE(QJsonDocument(readBack).toJson(), QJsonDocument(written).toJson());
    QCOMPARE(row.answerTime.toMSecsSinceEpoch(), sideRowMoment.addSecs(-30).toMSecsSinceEpoch());
}

void TestCdrSideRow::lineOfAnUnknownKindIsRefused()
{
    CdrPendingCall waiting;
    waiting.side = sideRowOfKind(CdrSideRow::Kind::Abandoned);
    waiting.sequence = 3;
    QByteArray line = CdrSpoolLine::ofCall(waiting).chopped(1);
    line.replace("\"kind\":\"abandoned\"", "\"kind\":\"unheard-of\"");
    QCOMPARE(int(CdrSpoolLine::parse(line).kind), int(CdrSpoolLine::Kind::Refused));
}

} // namespace tst_cdrsiderow

KESTROVANE_TEST_APPLESS_MAIN(tst_cdrsiderow::TestCdrSideRow)
#include "tst_cdrsiderow.moc"
