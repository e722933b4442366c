#ifndef PACING_H
#define PACING_H

#include <QList>

#include <utility>

// The statistics of the predictive pacing, which spends a campaign's
// allowance of abandoned persons: pure functions of the outcomes its calls
// brought and of what its calls in flight and its agents are now. The
// dialer gathers a State each cycle (PredictiveDialer::paceLaunch()) and
// launches as many calls as launchesWithinAllowance() lets go. The
// statistics size the launch within a bound that holds whatever the calls
// bring (launchesWithinBound()): however the persons of a list come, the
// persons a launch may leave without an agent cannot put the day over the
// campaign's maximum or the last span over twice it; where the statistics
// are not sure, the bound is what holds.
//
// Thread: none of its own; every function is reentrant.
class Pacing
{
public:
    // A bound on the share of a campaign's calls that bring a person, from
    // `persons` of its latest `calls`: the upper end of the confidence
    // interval at answerShareZ standard deviations (Wilson's score
    // interval); 1 without any call.
    static double answerShareBound(int persons, int calls);
    // A floor on the share of a campaign's calls that are answered, from
    // `answered` of its latest `calls`: the lower end of the same interval;
    // 0 without any call.
    static double answeredShareFloor(int answered, int calls);
    // The chance that a call still ringing brings a person, when `share` of
    // the calls bring one and `answeredBy` of those persons answer no later
    // than the time this call has rung.
    static double personChance(double share, double answeredBy);
    // The chance that an agent who has talked `talkedBy` (the share of his
    // talks no longer than his talk so far) is free `soonBy` (the share no
    // longer than that talk and the time a call takes to answer): 0 once he
    // talked longer than every talk known.
    static double agentFreeChance(double talkedBy, double soonBy);
    // How much the outcomes of `calls` calls of a campaign launched one
    // after the other go together (their intra-class correlation, 0 when
    // each call brings a person or not on its own): from how the shares of
    // persons spread among the stretches of that many outcomes in a row of
    // `outcomes` (oldest first, true for a person), weighed with
    // priorCorrelation as if it had been seen in priorRuns runs of
    // correlationRun outcomes, since lists whose numbers answer in
    // stretches show it only once a stretch has passed. Many calls hold
    // several stretches of answering numbers and of numbers without one:
    // their share spreads less than a few calls' does.
    static double outcomeCorrelation(const QList<bool>& outcomes, int calls = correlationRun);
    // The fewest outcomes in a row whose shares of persons tell how much
    // outcomes close in time go together, the correlation assumed before
    // any is seen and how many runs of them it weighs, and the grid of the
    // shares the calls in flight may have together.
    static constexpr int correlationRun = 5;
    static constexpr double priorCorrelation = 0.2;
    static constexpr int priorRuns = 4;
    static constexpr int shareGrid = 24;
    // How much what the calls in flight showed weighs: a list's stretches
    // of answering numbers begin and end among them.
    static constexpr double heardWeight = 0.5;
    // The shares of persons the calls in flight may have together, with
    // their weights: `share` alone without correlation, else a beta
    // distribution of mean `share` and that intra-class correlation, on a
    // grid.
    static QList<std::pair<double, double>> shareScenarios(double share, double correlation);
    // The same shares weighed again by what the calls launched since the
    // oldest one still without an outcome have shown of theirs: the
    // persons heard of and the calls ended without one among them, and the
    // calls still ringing, each unanswered although a person would have
    // answered by now at its chance (the share of `ringing`).
    static QList<std::pair<double, double>> sharesAfterCallsHeard(QList<std::pair<double, double>> scenarios,
                                                                  int persons, int without,
                                                                  const QList<double>& ringing);
    // What the pacing of one campaign weighs: of each call still ringing
    // the share of the campaign's persons who answer no later than it has
    // rung, its calls whose person waits (one each), its calls answered
    // whose detection has not yet told a person from a machine, the bound
    // on the share of the campaign's calls that bring one (each new call's
    // chance) and how much their outcomes go together (by the number of
    // calls answered, ringing and new, the last one for more; none: each
    // on its own), the floor on the share of its calls that are answered
    // (an answered call brings a person at the share of persons among the
    // answered calls; 0: every one a person), its agents certain to be free and the chance of each
    // of its agents talking to be free by the time a call launched now
    // answers, its maximum share of abandoned persons, and its persons and
    // abandoned persons today and in the last span (PredictiveDialer's
    // abandonSpanSecs).
    struct State {
        QList<double> ringing;
        int waiting = 0;
        int detecting = 0;
        double share = 1.0;
        QList<double> correlations;
        double answeredShare = 0;
        int certainAgents = 0;
        QList<double> agentsAboutToBeFree;
        double rate = 0;
        int dayPersons = 0;
        int dayAbandoned = 0;
        int spanPersons = 0;
        int spanAbandoned = 0;
        // Of the calls launched since the oldest one still without an
        // outcome, the persons heard of and the calls ended without one.
        int heardPersons = 0;
        int heardWithout = 0;
        // The phones of a list that runs out, -1 when it may hold more.
        int listPhonesLeft = -1;
        // The outcomes of the calls launched before the oldest one still
        // without an outcome, oldest first (true for a person).
        QList<bool> history;
    };
    // How many of `launch` new calls the campaign may launch now, never
    // more than launchesWithinBound() lets go: the
    // persons of its calls in flight and of the new ones, each agent talking
    // counted as free at his chance, may leave persons without an agent,
    // each one abandoned; the calls in flight and the new ones bring their
    // persons at each share they may have together (shareScenarios()), by
    // the correlation of as many calls as they are together with those
    // heard of since the oldest one still without an outcome, each share
    // as likely as those calls make it (sharesAfterCallsHeard()) except at
    // the end of a list; a launch whose calls do not all go is weighed
    // again at the correlation of the fewer calls, until they all go. The launches keep the abandoned
    // persons expected at or under spendShare of the maximum share of the
    // persons expected, plus today's allowance left (the maximum share of
    // today's persons less those abandoned), spent only while it holds a
    // whole person, at most allowanceAtOnce at once, and a debt paid back;
    // a launch that leaves fewer than riskFreeAbandons expected goes
    // whatever the allowance. When the list runs out, nothing is spent
    // ahead of the persons unless the day it leaves (today's persons, those
    // expected of the calls and of the phones left) still holds a whole
    // person of allowance. And the chance that the abandoned persons put
    // the last span over twice the maximum (counted as holding
    // at least spanFloorPersons persons) stays at or under pacingRisk; at
    // or under lastingRisk, the chance that they put the day over the
    // maximum (a burst spends more than the half person expected) and,
    // when the list runs out, the span starting now over twice it (it
    // holds the persons expected of the calls and of the phones left, no
    // later ones; its agents talking all count as busy). Never below 0.
    static int launchesWithinAllowance(const State& state, int launch);
    // The bound launchesWithinAllowance() keeps first: how many of
    // `launch` new calls the campaign may launch so that, should the calls
    // that may still bring a person bring as many as they may, the persons
    // its agents certainly free cannot take leave the last span at or
    // under twice the maximum (counted as holding at least spanFloorPersons
    // persons) and the day at or under the maximum, both with those persons
    // counted. The calls that may still bring one: each answered call not
    // yet told from a machine, each call ringing no longer than the
    // campaign's persons have taken to reach an agent (without a table of
    // those times, until it ends), each new call; together no more than
    // personsBound() of all the calls launched since the oldest one still
    // without an outcome, less the persons heard of among them. Each person
    // waiting needs an agent too. When the list runs out, the span that
    // starts now holds the persons of these calls and the fewest its phones
    // left bring (personsFloor()), and takes as many abandoned ones as
    // twice the maximum of them (counted as at least spanFloorPersons).
    // Calls that leave no person without an agent always
    // go. It trusts the agents free now, that table, and what
    // personsBound() reads of the outcomes: where they are few, every call
    // may bring a person.
    static int launchesWithinBound(const State& state, int launch);
    // The most persons `calls` calls launched one after the other bring,
    // as far as the `outcomes` before them tell (oldest first, true for a
    // person): `share` (a bound on the share of persons) of them and
    // boundZ standard deviations of how the persons of so many outcomes in
    // a row spread among `outcomes`, never less than outcomes on their own
    // spread; never fewer than it gives fewer calls. More calls than half
    // the outcomes are counted by pieces of that many. Every call may bring
    // one while fewer than boundHistory outcomes are known.
    static int personsBound(const QList<bool>& outcomes, double share, int calls);
    // The fewest persons `calls` calls launched one after the other bring,
    // as far as the `outcomes` tell: the lower end of the interval of their
    // share (answerShareZ) of them less boundZ standard deviations of how
    // the persons of so many outcomes in a row spread; none while fewer
    // than boundHistory outcomes are known.
    static int personsFloor(const QList<bool>& outcomes, int calls);
    static constexpr double boundZ = 3.0;
    static constexpr int boundHistory = 2 * correlationRun;

    // How wide the bound on the share of persons is.
    static constexpr double answerShareZ = 1.0;
    // The span's abandoned share is kept at or under twice the campaign's
    // maximum, counted as holding at least spanFloorPersons persons: a
    // burst of abandoned persons is bounded without holding up a span of
    // few persons.
    static constexpr int spanFloorPersons = 20;
    // The share of the maximum the calls in flight are paced for, the
    // abandoned persons expected that any launch may bring, and the highest
    // chance of a burst over the span's bound (see launchesWithinAllowance()).
    static constexpr double spendShare = 0.3;
    static constexpr double allowanceAtOnce = 0.5;
    static constexpr double riskFreeAbandons = 0.01;
    // Every cycle of a busy span takes it again: at 0.1, five minutes of a
    // 20-agent campaign reached 9 abandoned of 81 persons.
    static constexpr double pacingRisk = 0.05;
    // Every cycle that spends ahead takes this chance again, and later
    // calls do not mend what it risks: a day over its maximum stays over
    // until enough persons come, and no persons come after the last phones
    // of a list. Held lower than the span's.
    static constexpr double lastingRisk = 0.02;

private:
    // launchesWithinAllowance() with the outcomes of the calls in flight
    // and the new ones going together by `correlation`.
    static int launchesAtCorrelation(const State& state, int launch, double correlation);
};

#endif // PACING_H
