#include "model/campaignphone.h"
#include "base/clock.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_campaignphone {

class TestCampaignPhone : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void validity_data();
    void validity();
    void constructorKeepsArguments();
    void copiesAreIndependent();
    void statusStampsItsMoment_data();
    void statusStampsItsMoment();
    void dateTimeDelta_data();
    void dateTimeDelta();
    void talkSecondsRunFromAssignation();
    void launchSecondsGrowUntilAssignation();
    void statusText_data();
    void statusText();
};

void TestCampaignPhone::cleanup()
{
    Clock::reset();
}

void TestCampaignPhone::validity_data()
{
    QTest::addColumn<int>("phoneId");
    QTest::addColumn<int>("sequenceId");
    QTest::addColumn<int>("campaignId");
    QTest::addColumn<bool>("valid");
    QTest::newRow("default") << -1 << -1 << -1 << false;
    QTest::newRow("all set") << 7 << 1 << 3 << true;
    QTest::newRow("zero ids count") << 0 << 0 << 0 << true;
    QTest::newRow("no phone") << -1 << 1 << 3 << false;
    QTest::newRow("no sequence") << 7 << -1 << 3 << false;
    QTest::newRow("no campaign") << 7 << 1 << -1 << false;
}

void TestCampaignPhone::validity()
{
    QFETCH(int, phoneId);
    QFETCH(int, sequenceId);
    QFETCH(int, campaignId);
    QFETCH(bool, valid);
    QCOMPARE(CampaignPhone(phoneId, sequenceId, campaignId).isValid(), valid);
}

void TestCampaignPhone::constructorKeepsArguments()
{
    const CampaignPhone phone(7, 2, 3, QStringLiteral("600100200"), CampaignPhone::LAUNCHPENDING,
                              QStringLiteral("ana"), QStringLiteral("offer.wav"), 8, 40);
    QCOMPARE(phone.phoneId(), 7);
    QCOMPARE(phone.sequenceId(), 2);
    QCOMPARE(phone.campaignId(), 3);
    QCOMPARE(phone.phoneNumber(), QStringLiteral("600100200"));
    QCOMPARE(phone.status(), CampaignPhone::LAUNCHPENDING);
    QCOMPARE(phone.assignedAgent(), QStringLiteral("ana"));
    QCOMPARE(phone.ttsFile(), QStringLiteral("offer.wav"));
    QCOMPARE(phone.nextPhoneToCall(), 8);
    QCOMPARE(phone.contactId(), 40);
    QVERIFY(phone.uniqueId().isEmpty());
    QVERIFY(phone.launchDateTime().isNull());
    QVERIFY(phone.hangupDateTime().isNull());
}

void TestCampaignPhone::copiesAreIndependent()
{
    CampaignPhone original(7, 1, 3, QStringLiteral("600100200"));
    original.setUniqueId(QStringLiteral("1700000000.1"));
    CampaignPhone copy = original;
    copy.setUniqueId(QStringLiteral("1700000000.2"));
    copy.setAssignedAgent(QStringLiteral("luis"));
    copy.setStatus(CampaignPhone::ASSIGNED);
    QCOMPARE(original.uniqueId(), QStringLiteral("1700000000.1"));
    QVERIFY(original.assignedAgent().isEmpty());
    QCOMPARE(original.status(), CampaignPhone::UNASSIGNED);
    QVERIFY(original.assignationDateTime().isNull());
    QCOMPARE(copy.phoneNumber(), QStringLiteral("600100200"));
}

void TestCampaignPhone::statusStampsItsMoment_data()
{
    // Which moment each status stamps: launch, answer, assignation, pick-up, hang-up.
    QTest::addColumn<CampaignPhone::Status>("status");
    QTest::addColumn<QString>("moment");
    QTest::newRow("UNASSIGNED") << CampaignPhone::UNASSIGNED << QString();
    QTest::newRow("LAUNCHPENDING") << CampaignPhone::LAUNCHPENDING << QString();
    QTest::newRow("LAUNCHED") << CampaignPhone::LAUNCHED << QStringLiteral("launch");
    QTest::newRow("ANSWERED") << CampaignPhone::ANSWERED << QStringLiteral("answer");
    QTest::newRow("ASSIGNED") << CampaignPhone::ASSIGNED << QStringLiteral("assignation");
    QTest::newRow("INPROCESS") << CampaignPhone::INPROCESS << QStringLiteral("pickup");
    QTest::newRow("COMPLETE") << CampaignPhone::COMPLETE << QStringLiteral("hangup");
    QTest::newRow("CONGESTION") << CampaignPhone::CONGESTION << QStringLiteral("hangup");
    QTest::newRow("FAX_ANSWERED") << CampaignPhone::FAX_ANSWERED << QString();
    QTest::newRow("ANSWERING_MACHINE") << CampaignPhone::ANSWERING_MACHINE << QString();
    QTest::newRow("UNANSWERED") << CampaignPhone::UNANSWERED << QStringLiteral("hangup");
    QTest::newRow("REJECTED") << CampaignPhone::REJECTED << QStringLiteral("hangup");
    QTest::newRow("AUTOATTENDED") << CampaignPhone::AUTOATTENDED << QString();
    QTest::newRow("INVALID") << CampaignPhone::INVALID << QString();
    QTest::newRow("DIALERROR") << CampaignPhone::DIALERROR << QString();
}

void TestCampaignPhone::statusStampsItsMoment()
{
    QFETCH(CampaignPhone::Status, status);
    QFETCH(QString, moment);
    const QDateTime now(QDate(2024, 3, 5), QTime(10, 20, 30));
    Clock::setFixed(now);
    CampaignPhone phone(7, 1, 3);
    phone.setStatus(status);
    QCOMPARE(phone.status(), status);
    const QList<std::pair<QString, QDateTime>> moments = {
        {QStringLiteral("launch"), phone.launchDateTime()},
        {QStringLiteral("answer"), phone.answerDateTime()},
        {QStringLiteral("assignation"), phone.assignationDateTime()},
        {QStringLiteral("pickup"), phone.agentPickupDateTime()},
        {QStringLiteral("hangup"), phone.hangupDateTime()},
    };
    for (const auto& [name, value] : moments)
        QCOMPARE(value, name == moment ? now : QDateTime());
}

void TestCampaignPhone::dateTimeDelta_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<double>("seconds");
    const QDate day(2024, 3, 5);
    QTest::newRow("same day") << QDateTime(day, QTime(10, 0)) << QDateTime(day, QTime(10, 1, 30, 500)) << 90.5;
    QTest::newRow("across midnight") << QDateTime(day, QTime(23, 59, 59)) << QDateTime(day.addDays(1), QTime(0, 0, 1))
                                     << 2.0;
    QTest::newRow("two days") << QDateTime(day, QTime(12, 0)) << QDateTime(day.addDays(2), QTime(12, 0, 1))
                              << 172801.0;
    QTest::newRow("backwards") << QDateTime(day, QTime(10, 0, 10)) << QDateTime(day, QTime(10, 0)) << -10.0;
    QTest::newRow("from null") << QDateTime() << QDateTime(day, QTime(10, 0)) << 0.0;
    QTest::newRow("to null") << QDateTime(day, QTime(10, 0)) << QDateTime() << 0.0;
}

void TestCampaignPhone::dateTimeDelta()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(double, seconds);
    QCOMPARE(CampaignPhone::dateTimeDeltaSecs(from, to), seconds);
}

void TestCampaignPhone::talkSecondsRunFromAssignation()
{
    const QDate day(2024, 3, 5);
    CampaignPhone phone(7, 1, 3);
    phone.setAgentPickupDateTime(QDateTime(day, QTime(9, 59)));
    QCOMPARE(phone.talkSeconds(), 0.0);

    phone.setAssignationDateTime(QDateTime(day, QTime(10, 0)));
    Clock::setFixed(QDateTime(day, QTime(10, 0, 20)));
    QCOMPARE(phone.talkSeconds(), 20.0);
    Clock::advance(5000);
    QCOMPARE(phone.talkSeconds(), 25.0);

    phone.setHangupDateTime(QDateTime(day, QTime(10, 1, 30, 500)));
    Clock::advance(60000);
    QCOMPARE(phone.talkSeconds(), 90.5);
}

void TestCampaignPhone::launchSecondsGrowUntilAssignation()
{
    const QDate day(2024, 3, 5);
    Clock::setFixed(QDateTime(day, QTime(10, 0)));
    CampaignPhone phone(7, 1, 3);
    QCOMPARE(phone.launchSeconds(), 0.0);
    phone.setStatus(CampaignPhone::LAUNCHED);
    Clock::advance(3000);
    QCOMPARE(phone.launchSeconds(), 3.0);
    Clock::advance(4000);
    QCOMPARE(phone.launchSeconds(), 7.0);
    phone.setStatus(CampaignPhone::ASSIGNED);
    Clock::advance(10000);
    QCOMPARE(phone.launchSeconds(), 7.0);
}

void TestCampaignPhone::statusText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("UNASSIGNED");
    QTest::newRow("8") << 8 << QStringLiteral("FAX_ANSWERED");
    QTest::newRow("9") << 9 << QStringLiteral("ANSWERING_MACHINE");
    QTest::newRow("14") << 14 << QStringLiteral("DIALERROR");
    QTest::newRow("15") << 15 << QStringLiteral("NULL");
    QTest::newRow("-1") << -1 << QStringLiteral("NULL");
}

void TestCampaignPhone::statusText()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    CampaignPhone phone(7, 1, 3, QString(), CampaignPhone::Status(status));
    QCOMPARE(phone.statusText(), text);
}

} // namespace tst_campaignphone

KESTROVANE_TEST_GUILESS_MAIN(tst_campaignphone::TestCampaignPhone)
#include "tst_campaignphone.moc"
