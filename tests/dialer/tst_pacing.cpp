#include "dialer/pacing.h"

#include "support/testmain.h"

#include <QTest>

#include <cmath>

namespace tst_pacing {

namespace {

// Outcomes written as a text: 'p' a person, '-' a call without one.
QList<bool> outcomesOf(const QString& text)
{
    QList<bool> outcomes;
    for (const QChar c : text)
        outcomes << (c == QLatin1Char('p'));
    return outcomes;
}

// A hundred outcomes with a stretch of ten persons in every forty.
QString stretchInEveryForty()
{
    return QStringLiteral("pppppppppp------------------------------").repeated(3).left(100);
}

} // namespace

// The pacing's statistics by themselves: the bounds on the shares, how much
// outcomes in a row go together, the shares the calls in flight may have
// together, and the launches the allowance lets go for a given state.
class TestPacing : public QObject
{
    Q_OBJECT

private slots:
    void answerShareBounds_data();
    void answerShareBounds();
    void personChances_data();
    void personChances();
    void agentFreeChances_data();
    void agentFreeChances();
    void outcomeCorrelations_data();
    void outcomeCorrelations();
    void shareScenarios_data();
    void shareScenarios();
    void sharesAfterCallsHeard_data();
    void sharesAfterCallsHeard();
    void callsInFlightWeighTheLaunch_data();
    void callsInFlightWeighTheLaunch();
    void launchesWithinAllowance_data();
    void launchesWithinAllowance();
    void launchesWithinBound_data();
    void launchesWithinBound();
    void boundReadsTheOutcomes_data();
    void boundReadsTheOutcomes();
    void personsBounds_data();
    void personsBounds();
    void manyCallsGoTogetherLess_data();
    void manyCallsGoTogetherLess();
};

void TestPacing::answerShareBounds_data()
{
    QTest::addColumn<int>("persons");
    QTest::addColumn<int>("calls");
    QTest::addColumn<double>("bound");
    QTest::addColumn<double>("floor");

    // The floor is the same interval's lower end, used for the share of the
    // calls that are answered.
    QTest::newRow("no call heard of: every call may bring one") << 0 << 0 << 1.0 << 0.0;
    QTest::newRow("none in ten") << 0 << 10 << 0.1 / 1.1 << 0.0;
    QTest::newRow("three in ten") << 3 << 10 << (0.35 + std::sqrt(0.0235)) / 1.1 << (0.35 - std::sqrt(0.0235)) / 1.1;
    QTest::newRow("45 in a hundred: one standard deviation over") << 45 << 100 << 0.5 << 0.405 / 1.01;
    QTest::newRow("all of ten") << 10 << 10 << 1.0 << 1.0 / 1.1;
}

void TestPacing::answerShareBounds()
{
    QFETCH(int, persons);
    QFETCH(int, calls);
    QFETCH(double, bound);
    const double got = Pacing::answerShareBound(persons, calls);
    QVERIFY2(std::abs(got - bound) < 1e-9, qPrintable(QString::number(got, 'g', 12)));
    QFETCH(double, floor);
    const double gotFloor = Pacing::answeredShareFloor(persons, calls);
    QVERIFY2(std::abs(gotFloor - floor) < 1e-9, qPrintable(QString::number(gotFloor, 'g', 12)));
}

void TestPacing::personChances_data()
{
    QTest::addColumn<double>("share");
    QTest::addColumn<double>("answeredBy");
    QTest::addColumn<double>("chance");

    QTest::newRow("just launched") << 0.5 << 0.0 << 0.5;
    QTest::newRow("rang past most answers") << 0.5 << 0.8 << 0.1 / 0.6;
    QTest::newRow("rang past every answer") << 0.5 << 1.0 << 0.0;
    QTest::newRow("every call a person, still unanswered") << 1.0 << 0.5 << 1.0;
    QTest::newRow("every call a person, past every answer") << 1.0 << 1.0 << 0.0;
    QTest::newRow("a negative model value counts as none answered yet") << 0.45 << -0.185 << 0.45;
}

void TestPacing::personChances()
{
    QFETCH(double, share);
    QFETCH(double, answeredBy);
    QFETCH(double, chance);
    const double got = Pacing::personChance(share, answeredBy);
    QVERIFY2(std::abs(got - chance) < 1e-9, qPrintable(QString::number(got, 'g', 12)));
}

void TestPacing::agentFreeChances_data()
{
    QTest::addColumn<double>("talkedBy");
    QTest::addColumn<double>("soonBy");
    QTest::addColumn<double>("chance");

    QTest::newRow("just picked up") << 0.0 << 0.3 << 0.3;
    QTest::newRow("half his talks this long, a quarter end soon") << 0.5 << 0.75 << 0.5;
    QTest::newRow("longer than every talk known") << 1.0 << 1.0 << 0.0;
    QTest::newRow("a table no higher later counts as no end") << 0.9 << 0.8 << 0.0;
}

void TestPacing::agentFreeChances()
{
    QFETCH(double, talkedBy);
    QFETCH(double, soonBy);
    QFETCH(double, chance);
    const double got = Pacing::agentFreeChance(talkedBy, soonBy);
    QVERIFY2(std::abs(got - chance) < 1e-9, qPrintable(QString::number(got, 'g', 12)));
}

void TestPacing::outcomeCorrelations_data()
{
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<int>("calls");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");

    // The assumption weighs as much as twenty outcomes.
    const double prior = Pacing::priorCorrelation;
    const double weight = Pacing::priorRuns * Pacing::correlationRun;
    const auto faded = [=](int outcomes) { return prior * weight / (weight + outcomes); };
    QTest::newRow("nothing heard of: the correlation assumed") << QString() << 5 << prior << prior;
    QTest::newRow("fewer than two runs tell nothing") << QStringLiteral("--ppppp") << 5 << prior << prior;
    // Two persons in every five in a row: no more spread than outcomes on
    // their own, so the assumption fades.
    QTest::newRow("outcomes on their own") << QStringLiteral("p-p--").repeated(20) << 5 << faded(100) << faded(100);
    QTest::newRow("every call a person tells nothing") << QStringLiteral("p").repeated(20) << 5 << faded(20)
                                                       << faded(20);
    // Stretches of five persons and five calls without one: five calls in a
    // row go together, ten always hold five persons.
    QTest::newRow("stretches, as many calls as a stretch")
        << QStringLiteral("ppppp-----").repeated(10) << 5 << 0.2 << 0.25;
    QTest::newRow("stretches, calls over both kinds")
        << QStringLiteral("ppppp-----").repeated(10) << 10 << faded(100) << faded(100);
    // A stretch of ten answering numbers in every forty: ten calls in a row
    // go together almost as far as five, twenty less, forty hold a stretch
    // each.
    const QString stretches = stretchInEveryForty();
    QTest::newRow("a stretch in forty, five calls") << stretches << 5 << 0.65 << 0.7;
    QTest::newRow("a stretch in forty, ten calls") << stretches << 10 << 0.45 << 0.5;
    QTest::newRow("a stretch in forty, twenty calls") << stretches << 20 << 0.2 << 0.25;
    QTest::newRow("a stretch in forty, forty calls") << stretches << 40 << faded(100) << faded(100);
    // More calls than half the outcomes are weighed by runs of half of them:
    // thirty calls as twenty.
    const QString halves = QStringLiteral("p").repeated(20) + QStringLiteral("-").repeated(20);
    QTest::newRow("twenty calls of forty outcomes") << halves << 20 << 0.5 << 0.6;
    QTest::newRow("more calls than half the outcomes") << halves << 30 << 0.5 << 0.6;
}

void TestPacing::outcomeCorrelations()
{
    QFETCH(QString, outcomes);
    QFETCH(int, calls);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    const double got = Pacing::outcomeCorrelation(outcomesOf(outcomes), calls);
    QVERIFY2(got >= lowest - 1e-9 && got <= highest + 1e-9, qPrintable(QString::number(got, 'g', 12)));
}

void TestPacing::shareScenarios_data()
{
    QTest::addColumn<double>("share");
    QTest::addColumn<double>("correlation");

    QTest::newRow("outcomes on their own: the share alone") << 0.4 << 0.0;
    QTest::newRow("a little together") << 0.4 << 0.05;
    QTest::newRow("much together") << 0.4 << 0.3;
    QTest::newRow("few persons, much together") << 0.1 << 0.5;
    QTest::newRow("most calls persons") << 0.9 << 0.2;
    QTest::newRow("every call a person") << 1.0 << 0.3;
}

void TestPacing::shareScenarios()
{
    QFETCH(double, share);
    QFETCH(double, correlation);
    const QList<std::pair<double, double>> scenarios = Pacing::shareScenarios(share, correlation);
    QVERIFY(!scenarios.isEmpty());
    double total = 0;
    double mean = 0;
    for (const auto& [value, weight] : scenarios) {
        QVERIFY2(value >= 0 && value <= 1 && weight >= 0, qPrintable(QStringLiteral("%1 %2").arg(value).arg(weight)));
        total += weight;
        mean += weight * value;
    }
    QVERIFY2(std::abs(total - 1) < 1e-9, qPrintable(QString::number(total, 'g', 12)));
    // As many persons expected as the share says.
    QVERIFY2(std::abs(mean - share) < 1e-9, qPrintable(QString::number(mean, 'g', 12)));
    // Two calls of one draw are both persons more often than two calls on
    // their own, by the correlation: the spread of the shares is
    // correlation x share x (1 - share), within the grid's coarseness.
    double variance = 0;
    for (const auto& [value, weight] : scenarios)
        variance += weight * (value - share) * (value - share);
    const double expected = correlation * share * (1 - share);
    QVERIFY2(std::abs(variance - expected) <= 0.15 * expected + 1e-9,
             qPrintable(QStringLiteral("%1 against %2").arg(variance).arg(expected)));
}

void TestPacing::sharesAfterCallsHeard_data()
{
    QTest::addColumn<int>("persons");
    QTest::addColumn<int>("without");
    QTest::addColumn<QList<double>>("ringing");
    QTest::addColumn<double>("mean");

    // A person on a quarter of the calls, their outcomes going together by
    // 0.4: the shares of a beta distribution of parameters 0.375 and 1.125.
    // What the calls showed counts half: each person heard of adds a half
    // to the first parameter, each call without one to the second (the
    // distribution's mean after them).
    QTest::newRow("nothing heard of") << 0 << 0 << QList<double>() << 0.25;
    QTest::newRow("calls just launched tell nothing") << 0 << 0 << QList<double>(6, 0.0) << 0.25;
    QTest::newRow("four persons") << 4 << 0 << QList<double>() << 2.375 / 3.5;
    QTest::newRow("four calls without one") << 0 << 4 << QList<double>() << 0.375 / 3.5;
    QTest::newRow("two of each") << 2 << 2 << QList<double>() << 1.375 / 3.5;
    // A call still ringing when every person would have answered is one
    // without a person.
    QTest::newRow("four calls rung out") << 0 << 0 << QList<double>(4, 1.0) << 0.375 / 3.5;
}

void TestPacing::sharesAfterCallsHeard()
{
    QFETCH(int, persons);
    QFETCH(int, without);
    QFETCH(QList<double>, ringing);
    QFETCH(double, mean);
    const QList<std::pair<double, double>> scenarios =
        Pacing::sharesAfterCallsHeard(Pacing::shareScenarios(0.25, 0.4), persons, without, ringing);
    double total = 0;
    double got = 0;
    for (const auto& [share, weight] : scenarios) {
        total += weight;
        got += weight * share;
    }
    QVERIFY2(std::abs(total - 1) < 1e-9, qPrintable(QString::number(total, 'g', 12)));
    // Within the grid's coarseness.
    QVERIFY2(std::abs(got - mean) < 0.02, qPrintable(QStringLiteral("%1 against %2").arg(got).arg(mean)));
}

void TestPacing::callsInFlightWeighTheLaunch_data()
{
    QTest::addColumn<int>("persons");
    QTest::addColumn<int>("without");
    QTest::addColumn<double>("answeredBy");
    QTest::addColumn<int>("listLeft");
    QTest::addColumn<int>("launches");

    // Ten agents free, a maximum of 5 %, a thousand persons today and three
    // hundred in the span, room enough for the bound
    // (launchesWithinBound()); the calls heard of before hold a stretch of
    // ten persons in every forty.
    // Ten calls ring. Just launched, they tell nothing of the share they
    // have together: 9 new calls of the 40 asked.
    QTest::newRow("ten calls just launched") << 0 << 0 << 0.0 << -1 << 9;
    // Rung until nine persons in ten would have answered, they are likely
    // outside a stretch, and so are the calls after them: 29 (23 when
    // only each call's own chance counts).
    QTest::newRow("ten calls that rang long") << 0 << 0 << 0.9 << -1 << 29;
    // Launched with them and heard of already, five persons (taken by
    // agents who are busy now) tell of a stretch: 4; five calls without a
    // person tell of none: 19 (12 for both when they tell nothing).
    QTest::newRow("five persons among them") << 5 << 0 << 0.0 << -1 << 4;
    QTest::newRow("five calls without one among them") << 0 << 5 << 0.0 << -1 << 19;
    // At the end of a list, with sixty phones left, a stretch that begins
    // among its last calls is paid back by none after them: what the calls
    // showed lightens nothing. Five calls without a person leave 2 calls,
    // as when nothing was heard of. Calls that rang long count at their
    // own chances only, 12 calls, but the stretches heard of let twenty
    // calls in a row all be persons, and the span that starts now counts
    // on none of the phones left: two, all its room takes.
    QTest::newRow("nothing heard of, at the end of a list") << 0 << 0 << 0.0 << 60 << 2;
    QTest::newRow("five calls without one, at the end of a list") << 0 << 5 << 0.0 << 60 << 2;
    QTest::newRow("ten calls that rang long, at the end of a list") << 0 << 0 << 0.9 << 60 << 2;
}

void TestPacing::callsInFlightWeighTheLaunch()
{
    QFETCH(int, persons);
    QFETCH(int, without);
    QFETCH(double, answeredBy);
    const QList<bool> outcomes = outcomesOf(stretchInEveryForty());
    Pacing::State state;
    state.share = Pacing::answerShareBound(25, 100);
    state.history = outcomes;
    for (int calls = 0; calls <= 50 + persons + without; ++calls)
        state.correlations << Pacing::outcomeCorrelation(outcomes, calls);
    state.ringing = QList<double>(10, answeredBy);
    state.heardPersons = persons;
    state.heardWithout = without;
    QFETCH(int, listLeft);
    state.listPhonesLeft = listLeft;
    state.certainAgents = 10;
    state.rate = 0.05;
    state.dayPersons = 1000;
    state.spanPersons = 300;
    QTEST(Pacing::launchesWithinAllowance(state, 40), "launches");
}

void TestPacing::launchesWithinAllowance_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("detecting");
    QTest::addColumn<double>("share");
    QTest::addColumn<double>("correlation");
    QTest::addColumn<double>("answered");
    QTest::addColumn<int>("certain");
    QTest::addColumn<QList<double>>("aboutToBeFree");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("dayPersons");
    QTest::addColumn<int>("dayAbandoned");
    QTest::addColumn<int>("spanPersons");
    QTest::addColumn<int>("spanAbandoned");
    QTest::addColumn<int>("listLeft");
    QTest::addColumn<int>("launches");

    const QList<double> none;
    // A person on half the calls, a maximum of 5 %. Nobody yet today: three
    // calls for two agents would leave 0.125 persons abandoned expected,
    // over 0.3 x 5 % of the 1.5 persons expected.
    QTest::newRow("nobody yet today: the agents only")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 2 << none << 0.05 << 0 << 0 << 0 << 0 << -1 << 2;
    // A hundred persons today leave five abandoned ones, of which half a
    // person is spent at once: four calls (0.375 expected), not five (0.72).
    QTest::newRow("the day's allowance dials ahead of the agents")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 2 << none << 0.05 << 100 << 0 << 0 << 0 << -1 << 4;
    // The same calls when their persons come together: the four calls of
    // one draw leave 0.5 expected, the three 0.2.
    QTest::newRow("calls whose persons come together: fewer ahead")
        << 0 << 0 << 0.5 << 0.3 << 0.0 << 2 << none << 0.05 << 100 << 0 << 0 << 0 << -1 << 3;
    // Five agents free, persons on half the calls and coming together, a
    // span with room to spare: half a person to spend in both days, but
    // thirty persons today leave room for one abandoned and a half; a
    // seventh call would leave two or more abandoned at 13 %, over the 2 % the
    // day takes.
    QTest::newRow("a burst that would put the day over is held")
        << 0 << 0 << 0.5 << 0.3 << 0.0 << 5 << none << 0.05 << 30 << 0 << 200 << 0 << -1 << 6;
    QTest::newRow("the same burst in a day with room") << 0 << 0 << 0.5 << 0.3 << 0.0 << 5 << none << 0.05 << 1000 << 0 << 200
                                                       << 0 << -1 << 7;
    // Outcomes that go together less: all seven persons of seven calls come
    // at 3 %, a chance the span would take but the day, at risk again at
    // every cycle, does not.
    QTest::newRow("a rarer burst that would put the day over is held")
        << 0 << 0 << 0.5 << 0.1 << 0.0 << 5 << none << 0.05 << 30 << 0 << 200 << 0 << -1 << 6;
    QTest::newRow("the same rarer burst in a day with room")
        << 0 << 0 << 0.5 << 0.1 << 0.0 << 5 << none << 0.05 << 1000 << 0 << 200 << 0 << -1 << 7;
    // Three agents free, persons on half the calls and coming together, a
    // maximum of 2 %, and a day and a span with room: five calls, held by
    // the half person spent at once. At the end of a list, the span that
    // starts now holds the persons of these calls and of the phones left
    // only, counted as twenty: no room for one abandoned person (0.8), and
    // the four persons of four calls come together at a chance of 19 %:
    // three. Sixty phones left would leave room for one (1.2), two hundred
    // room enough; but no outcome is known of them, and the bound counts
    // on no person of the phones left (launchesWithinBound()): three.
    QTest::newRow("three agents, a day and a span with room")
        << 0 << 0 << 0.5 << 0.3 << 0.0 << 3 << none << 0.02 << 1000 << 0 << 200 << 0 << -1 << 5;
    QTest::newRow("the same at the end of its list")
        << 0 << 0 << 0.5 << 0.3 << 0.0 << 3 << none << 0.02 << 1000 << 0 << 200 << 0 << 7 << 3;
    QTest::newRow("the same, sixty phones left")
        << 0 << 0 << 0.5 << 0.3 << 0.0 << 3 << none << 0.02 << 1000 << 0 << 200 << 0 << 60 << 3;
    QTest::newRow("the same, two hundred phones left")
        << 0 << 0 << 0.5 << 0.3 << 0.0 << 3 << none << 0.02 << 1000 << 0 << 200 << 0 << 200 << 3;
    // Persons on their own: the four of four calls come at 6 %, a chance
    // the trailing span would take; the list's end is risked as the day
    // is, no later persons mending it.
    QTest::newRow("persons on their own at the end of a list")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 3 << none << 0.02 << 1000 << 0 << 200 << 0 << 7 << 3;
    QTest::newRow("persons on their own, the list going on")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 3 << none << 0.02 << 1000 << 0 << 200 << 0 << -1 << 6;
    // One agent free and three about to be, each at 90 %, persons on their
    // own on half the calls: the list going on, they count at their chances.
    // At the end of a list they count as busy: the span that starts now
    // (counted as twenty persons, two abandoned at most) would be passed by
    // the four persons of four calls at 6 %: three calls.
    QTest::newRow("agents about to be free, the list going on")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 1 << QList<double>{0.9, 0.9, 0.9} << 0.05 << 1000 << 0 << 200 << 0 << -1
        << 7;
    QTest::newRow("agents about to be free at the end of a list")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 1 << QList<double>{0.9, 0.9, 0.9} << 0.05 << 1000 << 0 << 200 << 0 << 7
        << 3;
    // Five agents free, persons on half the calls, a hundred persons today
    // and five abandoned: no allowance left. The persons of the calls
    // would let 0.3 x 5 % of them be spent ahead (a sixth call, 1.6 % of a
    // person abandoned expected), but a sixth person without an agent
    // would put the day over its maximum, whatever the statistics
    // (launchesWithinBound()): five calls, the list going on or not.
    QTest::newRow("a day at its maximum risks no person")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 5 << none << 0.05 << 100 << 5 << 0 << 0 << -1 << 5;
    QTest::newRow("... nor with three phones left")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 5 << none << 0.05 << 100 << 5 << 0 << 0 << 3 << 5;
    QTest::newRow("... nor with forty phones left")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 5 << none << 0.05 << 100 << 5 << 0 << 0 << 40 << 5;
    QTest::newRow("less than a whole person left: nothing spent ahead")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 2 << none << 0.05 << 30 << 1 << 0 << 0 << -1 << 2;
    QTest::newRow("a day over its maximum pays its debt first")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 2 << none << 0.05 << 100 << 6 << 0 << 0 << -1 << 2;
    // One agent free and one about to be at 80 %: a second call would
    // leave 0.05 persons abandoned expected.
    QTest::newRow("an agent about to be free counts at his chance")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 1 << QList<double>{0.8} << 0.05 << 0 << 0 << 0 << 0 << -1 << 1;
    // Two answered calls whose detection is due, every call answered and
    // a person on half of them: each a person at a half, two calls ahead as
    // without them; fewer when the answered calls are as few as the persons.
    QTest::newRow("answered calls count at the share of persons among them")
        << 0 << 2 << 0.5 << 0.0 << 1.0 << 2 << none << 0.05 << 100 << 0 << 0 << 0 << -1 << 2;
    QTest::newRow("answered calls of a list where only persons answer")
        << 0 << 2 << 0.5 << 0.0 << 0.5 << 2 << none << 0.05 << 100 << 0 << 0 << 0 << -1 << 1;
    QTest::newRow("persons waiting count whole")
        << 2 << 0 << 0.5 << 0.0 << 1.0 << 2 << none << 0.05 << 100 << 0 << 0 << 0 << -1 << 1;
    QTest::newRow("the calls in flight count first") << 2 << 0 << 0.5 << 0.0 << 0.0 << 2 << none << 0.05 << 0 << 0 << 0 << 0 << -1 << 0;
    // Twenty persons in the span and two abandoned: a third person without
    // an agent would put it over 10 %, at a chance of 12.5 % with three calls.
    QTest::newRow("a span at twice the maximum holds the calls ahead")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 2 << none << 0.05 << 100 << 0 << 20 << 2 << -1 << 2;
    QTest::newRow("a maximum of 0: the agents only")
        << 0 << 0 << 0.5 << 0.0 << 0.0 << 2 << none << 0.0 << 100 << 0 << 0 << 0 << -1 << 2;
    // Calls that bring nobody, a day and a span with room for the bound.
    QTest::newRow("calls without persons: the launch as it was")
        << 0 << 0 << 0.0 << 0.3 << 0.0 << 0 << none << 0.05 << 1000 << 0 << 200 << 0 << -1 << 7;
}

void TestPacing::launchesWithinAllowance()
{
    Pacing::State state;
    QFETCH(int, waiting);
    state.waiting = waiting;
    QFETCH(int, detecting);
    state.detecting = detecting;
    QFETCH(double, share);
    state.share = share;
    QFETCH(double, correlation);
    state.correlations = {correlation};
    QFETCH(double, answered);
    state.answeredShare = answered;
    QFETCH(int, certain);
    state.certainAgents = certain;
    QFETCH(QList<double>, aboutToBeFree);
    state.agentsAboutToBeFree = aboutToBeFree;
    QFETCH(double, rate);
    state.rate = rate;
    QFETCH(int, dayPersons);
    state.dayPersons = dayPersons;
    QFETCH(int, dayAbandoned);
    state.dayAbandoned = dayAbandoned;
    QFETCH(int, spanPersons);
    state.spanPersons = spanPersons;
    QFETCH(int, spanAbandoned);
    state.spanAbandoned = spanAbandoned;
    QFETCH(int, listLeft);
    state.listPhonesLeft = listLeft;
    QTEST(Pacing::launchesWithinAllowance(state, 7), "launches");
}

void TestPacing::launchesWithinBound_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("detecting");
    QTest::addColumn<QList<double>>("ringing");
    QTest::addColumn<int>("certain");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("dayPersons");
    QTest::addColumn<int>("dayAbandoned");
    QTest::addColumn<int>("spanPersons");
    QTest::addColumn<int>("spanAbandoned");
    QTest::addColumn<int>("launches");

    // Four agents free and twenty calls asked, a maximum of 5 %; every call
    // that may bring a person is counted as one.
    const QList<double> none;
    // Nobody yet today: one person without an agent would be all the day's
    // abandoned ones.
    QTest::newRow("nobody yet today: the free agents only") << 0 << 0 << none << 4 << 0.05 << 0 << 0 << 0 << 0 << 4;
    // A hundred persons today; the span, counted as twenty persons, takes
    // two abandoned.
    QTest::newRow("a day with room: the span's two") << 0 << 0 << none << 4 << 0.05 << 100 << 0 << 0 << 0 << 6;
    // Sixty persons in the span: room for 0.1 x (60 + 11) = 7.1 abandoned.
    QTest::newRow("a busy span: its room") << 0 << 0 << none << 4 << 0.05 << 1000 << 0 << 60 << 0 << 11;
    QTest::newRow("the span's abandoned take its room") << 0 << 0 << none << 4 << 0.05 << 1000 << 0 << 60 << 5 << 5;
    QTest::newRow("a day at its maximum: the free agents only")
        << 0 << 0 << none << 4 << 0.05 << 100 << 5 << 60 << 0 << 4;
    QTest::newRow("a day over its maximum: the free agents only")
        << 0 << 0 << none << 4 << 0.05 << 100 << 9 << 60 << 0 << 4;
    QTest::newRow("a maximum of 0: the free agents only") << 0 << 0 << none << 4 << 0.0 << 1000 << 0 << 60 << 0 << 4;
    // Persons waiting and answered calls count whole, before the new calls.
    QTest::newRow("persons waiting and answered calls count whole")
        << 2 << 1 << none << 4 << 0.05 << 1000 << 0 << 60 << 0 << 8;
    QTest::newRow("calls in flight past the room hold every call")
        << 6 << 6 << none << 4 << 0.05 << 1000 << 0 << 60 << 0 << 0;
    // A ringing call counts until it has rung longer than every person of
    // the table took to reach an agent: two of four here.
    QTest::newRow("calls rung past every person count for nothing")
        << 0 << 0 << QList<double>{0.5, 0.9, 1.0, 1.0} << 4 << 0.05 << 1000 << 0 << 60 << 0 << 9;
    // No agent free: only as many persons as the span's room may come.
    QTest::newRow("no agent free: the span's room") << 0 << 0 << none << 0 << 0.05 << 1000 << 0 << 60 << 0 << 6;
    // Counts below zero count as none.
    QTest::newRow("counts below zero") << -3 << -1 << none << -2 << 0.05 << 0 << 0 << 0 << 0 << 0;
}

void TestPacing::launchesWithinBound()
{
    Pacing::State state;
    QFETCH(int, waiting);
    state.waiting = waiting;
    QFETCH(int, detecting);
    state.detecting = detecting;
    QFETCH(QList<double>, ringing);
    state.ringing = ringing;
    QFETCH(int, certain);
    state.certainAgents = certain;
    QFETCH(double, rate);
    state.rate = rate;
    QFETCH(int, dayPersons);
    state.dayPersons = dayPersons;
    QFETCH(int, dayAbandoned);
    state.dayAbandoned = dayAbandoned;
    QFETCH(int, spanPersons);
    state.spanPersons = spanPersons;
    QFETCH(int, spanAbandoned);
    state.spanAbandoned = spanAbandoned;
    QTEST(Pacing::launchesWithinBound(state, 20), "launches");
    // The statistics never take the launch past it, not even statistics by
    // which no call brings a person.
    state.share = 0.0;
    state.correlations = {0.0};
    QVERIFY(Pacing::launchesWithinAllowance(state, 20) <= Pacing::launchesWithinBound(state, 20));
}

void TestPacing::boundReadsTheOutcomes_data()
{
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<int>("certain");
    QTest::addColumn<int>("heardPersons");
    QTest::addColumn<int>("heardWithout");
    QTest::addColumn<int>("listLeft");
    QTest::addColumn<int>("launches");

    // As launchesWithinBound, a busy span (sixty persons) and a day with
    // room, twenty calls asked; a hundred outcomes heard of before the
    // calls in flight. Every call a person, four agents free would take
    // eleven calls.
    const QString machines = QStringLiteral("-").repeated(100);
    const QString onTheirOwn = QStringLiteral("p-p--").repeated(20);
    QTest::newRow("a hundred machines: every call goes") << machines << 4 << 0 << 0 << -1 << 20;
    QTest::newRow("persons on their own: past every call a person") << onTheirOwn << 4 << 0 << 0 << -1 << 12;
    // Stretches of ten persons: twenty calls in a row may all be persons.
    QTest::newRow("stretches of answering numbers: every call a person")
        << stretchInEveryForty() << 4 << 0 << 0 << -1 << 11;
    // Of the calls launched since the oldest one in flight, five persons
    // heard of leave fewer to come; five calls without one are of the
    // calls that go together, and hold more back.
    QTest::newRow("five persons heard of among them") << onTheirOwn << 4 << 5 << 0 << -1 << 15;
    QTest::newRow("five calls without one among them") << onTheirOwn << 4 << 0 << 5 << -1 << 11;
    // Ten agents free: as many calls as asked (seventeen if every call were
    // a person). When the list runs out, the span that starts now holds
    // the persons of these calls only, counted as twenty: two abandoned.
    QTest::newRow("ten agents free") << onTheirOwn << 10 << 0 << 0 << -1 << 20;
    QTest::newRow("ten agents free at the end of a list") << onTheirOwn << 10 << 0 << 0 << 10 << 14;
    // Two hundred phones left bring persons the span that starts now
    // counts, as few as the outcomes tell (personsFloor()).
    QTest::newRow("ten agents free, two hundred phones left") << onTheirOwn << 10 << 0 << 0 << 200 << 15;
}

void TestPacing::boundReadsTheOutcomes()
{
    QFETCH(QString, outcomes);
    Pacing::State state;
    state.history = outcomesOf(outcomes);
    state.share = Pacing::answerShareBound(int(outcomes.count(QLatin1Char('p'))), int(outcomes.size()));
    QFETCH(int, certain);
    state.certainAgents = certain;
    QFETCH(int, heardPersons);
    state.heardPersons = heardPersons;
    QFETCH(int, heardWithout);
    state.heardWithout = heardWithout;
    QFETCH(int, listLeft);
    state.listPhonesLeft = listLeft;
    state.rate = 0.05;
    state.dayPersons = 1000;
    state.spanPersons = 60;
    QTEST(Pacing::launchesWithinBound(state, 20), "launches");
}

void TestPacing::personsBounds_data()
{
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("bound");

    // The share is the upper end of its interval (answerShareBound()), the
    // spread three standard deviations.
    QTest::newRow("no call") << QStringLiteral("p-p--").repeated(20) << 0 << 0;
    QTest::newRow("nothing heard of: every call") << QString() << 20 << 20;
    QTest::newRow("too few outcomes: every call") << QStringLiteral("ppp--") << 5 << 5;
    QTest::newRow("a hundred machines") << QStringLiteral("-").repeated(100) << 20 << 2;
    // Two persons in every five: on their own, twenty calls bring up to
    // sixteen (0.45 x 20 + 3 x 2.2), forty up to twenty-eight.
    QTest::newRow("persons on their own, twenty calls") << QStringLiteral("p-p--").repeated(20) << 20 << 16;
    QTest::newRow("persons on their own, forty calls") << QStringLiteral("p-p--").repeated(20) << 40 << 28;
    // A stretch of ten persons in every forty: twenty calls in a row may
    // all be persons; forty hold a stretch and more at most.
    QTest::newRow("stretches, twenty calls") << stretchInEveryForty() << 20 << 20;
    QTest::newRow("stretches, forty calls") << stretchInEveryForty() << 40 << 24;
    // Past half the outcomes, by pieces of fifty: 34 + 22.
    QTest::newRow("more calls than half the outcomes") << QStringLiteral("p-p--").repeated(20) << 80 << 56;
}

void TestPacing::personsBounds()
{
    QFETCH(QString, outcomes);
    QFETCH(int, calls);
    const int persons = int(outcomes.count(QLatin1Char('p')));
    QTEST(Pacing::personsBound(outcomesOf(outcomes), Pacing::answerShareBound(persons, int(outcomes.size())), calls),
          "bound");
}

void TestPacing::manyCallsGoTogetherLess_data()
{
    QTest::addColumn<int>("ringing");
    QTest::addColumn<bool>("bySize");
    QTest::addColumn<int>("launches");

    // Twenty agents free, a stretch of ten answering numbers in every forty
    // calls (a person on 25 % of them), a day and a span with room (three
    // hundred persons in the span: room for the bound). Read
    // for five calls in a row, the persons of forty calls would come
    // together as those of five do: twenty-four calls. Read for the calls
    // in flight, forty calls hold a stretch each: the forty the launch
    // asks. Twelve calls ringing leave twelve new ones, then thirty-five.
    QTest::newRow("twenty agents free, read for five calls") << 0 << false << 24;
    QTest::newRow("twenty agents free, read for the calls") << 0 << true << 40;
    QTest::newRow("twelve ringing, read for five calls") << 12 << false << 12;
    QTest::newRow("twelve ringing, read for the calls") << 12 << true << 35;
}

void TestPacing::manyCallsGoTogetherLess()
{
    QFETCH(int, ringing);
    QFETCH(bool, bySize);
    const QList<bool> outcomes = outcomesOf(stretchInEveryForty());
    Pacing::State state;
    state.share = Pacing::answerShareBound(25, 100);
    state.correlations = {Pacing::outcomeCorrelation(outcomes)};
    if (bySize) {
        state.correlations.clear();
        for (int calls = 0; calls <= ringing + 40; ++calls)
            state.correlations << Pacing::outcomeCorrelation(outcomes, calls);
    }
    state.ringing = QList<double>(ringing, 0.0);
    state.certainAgents = 20;
    state.rate = 0.05;
    state.dayPersons = 1000;
    state.spanPersons = 300;
    QTEST(Pacing::launchesWithinAllowance(state, 40), "launches");
}

} // namespace tst_pacing

KESTROVANE_TEST_APPLESS_MAIN(tst_pacing::TestPacing)
#include "tst_pacing.moc"
