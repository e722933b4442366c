#include "campaigns/programednotice.h"
#include "campaigns/timetable.h"
#include "support/testmain.h"

#include <QTest>

Q_DECLARE_METATYPE(TimetableCondition)
namespace tst_timetable {

namespace {

// A condition from the database numbering of days (-1 for any day) and
// "hh:mm" texts (empty for an open bound).
TimetableCondition condition(int day, const QString& from, const QString& to)
{
    TimetableCondition result;
    if (day == -1)
        result.clearDay();
    else
        result.setDay(day);
    result.setFromTime(from.isEmpty() ? QTime() : QTime::fromString(from, QStringLiteral("hh:mm")));
    result.setToTime(to.isEmpty() ? QTime() : QTime::fromString(to, QStringLiteral("hh:mm")));
    return result;
}

// 2026-03-02 is a Monday; `day` 1 is Monday, 7 Sunday.
QDateTime moment(int day, const QString& time)
{
    return QDateTime(QDate(2026, 3, 1).addDays(day), QTime::fromString(time, QStringLiteral("hh:mm:ss.zzz")));
}

} // namespace

class TestTimetable : public QObject
{
    Q_OBJECT

private slots:
    void holds_data();
    void holds();
    void dayNumbering_data();
    void dayNumbering();
    void conditionsKeyedById();
    void noticeKeepsItsFields();
};

void TestTimetable::holds_data()
{
    QTest::addColumn<QList<TimetableCondition>>("conditions");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<bool>("expected");
    const QList<TimetableCondition> mondayMorning{condition(1, QStringLiteral("09:00"), QStringLiteral("14:00"))};
    QTest::newRow("start, inclusive") << mondayMorning << moment(1, QStringLiteral("09:00:00.000")) << true;
    QTest::newRow("just before the start") << mondayMorning << moment(1, QStringLiteral("08:59:59.999")) << false;
    QTest::newRow("end, inclusive") << mondayMorning << moment(1, QStringLiteral("14:00:00.000")) << true;
    QTest::newRow("a millisecond past the end") << mondayMorning << moment(1, QStringLiteral("14:00:00.001"))
                                                << false;
    QTest::newRow("another day") << mondayMorning << moment(2, QStringLiteral("10:00:00.000")) << false;
    const QList<TimetableCondition> sunday{condition(0, QString(), QString())};
    QTest::newRow("day 0 is Sunday") << sunday << moment(7, QStringLiteral("10:00:00.000")) << true;
    QTest::newRow("day 0 is not Monday") << sunday << moment(1, QStringLiteral("10:00:00.000")) << false;
    QTest::newRow("day 7 is Sunday") << QList<TimetableCondition>{condition(7, QString(), QString())}
                                     << moment(7, QStringLiteral("23:59:59.999")) << true;
    const QList<TimetableCondition> always{condition(-1, QString(), QString())};
    QTest::newRow("any day, any time") << always << moment(3, QStringLiteral("00:00:00.000")) << true;
    QTest::newRow("any day, late") << always << moment(6, QStringLiteral("23:59:59.999")) << true;
    const QList<TimetableCondition> overnight{condition(-1, QStringLiteral("22:00"), QStringLiteral("02:00"))};
    QTest::newRow("no wrap, before midnight") << overnight << moment(3, QStringLiteral("23:00:00.000")) << false;
    QTest::newRow("no wrap, after midnight") << overnight << moment(3, QStringLiteral("01:00:00.000")) << false;
    const QList<TimetableCondition> evening{condition(-1, QStringLiteral("18:00"), QString())};
    QTest::newRow("open end") << evening << moment(4, QStringLiteral("23:59:59.999")) << true;
    QTest::newRow("open end, too early") << evening << moment(4, QStringLiteral("17:59:59.999")) << false;
    QTest::newRow("empty timetable") << QList<TimetableCondition>() << moment(1, QStringLiteral("10:00:00.000"))
                                     << false;
    QTest::newRow("one of two holds") << overnight + always << moment(1, QStringLiteral("23:00:00.000")) << true;
    QTest::newRow("neither of two holds") << overnight + mondayMorning << moment(1, QStringLiteral("15:00:00.000"))
                                          << false;
}

void TestTimetable::holds()
{
    QFETCH(QList<TimetableCondition>, conditions);
    QFETCH(QDateTime, moment);
    QFETCH(bool, expected);
    Timetable timetable;
    for (qsizetype i = 0; i < conditions.size(); ++i)
        timetable.addCondition(int(i) + 1, conditions.at(i));
    QCOMPARE(timetable.inTimetable(moment), expected);
    if (conditions.size() == 1)
        QCOMPARE(conditions.first().meetsCondition(moment), expected);
}

void TestTimetable::dayNumbering_data()
{
    QTest::addColumn<int>("day"); // passed to setDay; -1 calls clearDay
    QTest::addColumn<int>("dayOfWeek");
    QTest::addColumn<int>("databaseDay");
    QTest::newRow("0 is Sunday") << 0 << 7 << 0;
    QTest::newRow("7 is Sunday") << 7 << 7 << 0;
    QTest::newRow("Wednesday") << 3 << 3 << 3;
    QTest::newRow("any day") << -1 << -1 << -1;
}

void TestTimetable::dayNumbering()
{
    QFETCH(int, day);
    QFETCH(int, dayOfWeek);
    QFETCH(int, databaseDay);
    const TimetableCondition fromDatabase = condition(day, QString(), QString());
    QCOMPARE(fromDatabase.dayOfWeek(), dayOfWeek);
    QCOMPARE(fromDatabase.day(), databaseDay);
    if (day != -1) {
        TimetableCondition fromQt;
        fromQt.setDayOfWeek(Qt::DayOfWeek(day));
        QCOMPARE(fromQt, fromDatabase);
    }
}

void TestTimetable::conditionsKeyedById()
{
    Timetable timetable;
    const TimetableCondition first = condition(1, QStringLiteral("09:00"), QStringLiteral("10:00"));
    const TimetableCondition second = condition(2, QStringLiteral("11:00"), QStringLiteral("12:00"));
    timetable.addCondition(5, first);
    timetable.addCondition(5, second);
    QCOMPARE(timetable.conditions().size(), 1);
    QCOMPARE(timetable.conditions().value(5), second);
    QVERIFY(!timetable.inTimetable(moment(1, QStringLiteral("09:30:00.000"))));

    const Timetable copy = timetable;
    timetable.addCondition(6, first);
    timetable.removeCondition(5);
    QCOMPARE(timetable.conditions().keys(), QList<int>{6});
    QCOMPARE(copy.conditions().keys(), QList<int>{5});
    timetable.clear();
    QVERIFY(timetable.conditions().isEmpty());
}

void TestTimetable::noticeKeepsItsFields()
{
    ProgramedNotice notice;
    QCOMPARE(notice.acusticNotice(), false);
    QVERIFY(notice.name().isEmpty());
    QVERIFY(notice.notificationText().isEmpty());
    QCOMPARE(int(notice.startTimerTrigger()), 0);
    notice.setAcusticNotice(true);
    notice.setId(12);
    notice.setName(QStringLiteral("Offer"));
    notice.setNotificationText(QStringLiteral("Mention the offer"));
    notice.setPeriodSeconds(30);
    notice.setStartTime(10);
    // A trigger number without a name is kept as stored.
    notice.setStartTimerTrigger(Calls::CallStatus(9));
    const ProgramedNotice copy = notice;
    notice.setStartTimerTrigger(Calls::Answered);
    QCOMPARE(copy.acusticNotice(), true);
    QCOMPARE(copy.id(), 12);
    QCOMPARE(copy.name(), QStringLiteral("Offer"));
    QCOMPARE(copy.notificationText(), QStringLiteral("Mention the offer"));
    QCOMPARE(copy.periodSeconds(), 30);
    QCOMPARE(copy.startTime(), 10);
    QCOMPARE(int(copy.startTimerTrigger()), 9);
    QCOMPARE(notice.startTimerTrigger(), Calls::Answered);
    QCOMPARE(int(Calls::Ringing), 1);
    QCOMPARE(int(Calls::Answered), 2);
}

} // namespace tst_timetable

KESTROVANE_TEST_GUILESS_MAIN(tst_timetable::TestTimetable)
#include "tst_timetable.moc"
