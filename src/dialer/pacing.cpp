#include "dialer/pacing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Wilson's score interval of a share of `count` of `calls`, at z standard
// deviations: its lower and upper ends.
std::pair<double, double> scoreInterval(int count, int calls, double z)
{
    const double n = calls;
    const double share = std::clamp(double(count) / n, 0.0, 1.0);
    const double z2 = z * z;
    const double centre = share + z2 / (2 * n);
    const double spread = z * std::sqrt(share * (1 - share) / n + z2 / (4 * n * n));
    return {std::max(0.0, (centre - spread) / (1 + z2 / n)), std::min(1.0, (centre + spread) / (1 + z2 / n))};
}

// How the persons of every stretch of `run` outcomes in a row spread around
// as many at the share `seenShare` of all the `outcomes` (`run` less than
// all of them); a stretch overlaps the next. Measured around the share of
// all of them, the stretches spread less by run / size than around the
// share the calls truly have: corrected for it.
double windowVariance(const QList<bool>& outcomes, double seenShare, qsizetype run)
{
    const qsizetype size = outcomes.size();
    qsizetype persons = std::count(outcomes.cbegin(), outcomes.cbegin() + run, true);
    double variance = 0;
    for (qsizetype first = 0;; ++first) {
        const double off = double(persons) - double(run) * seenShare;
        variance += off * off;
        if (first + run == size)
            break;
        persons += (outcomes.at(first + run) ? 1 : 0) - (outcomes.at(first) ? 1 : 0);
    }
    return variance / (double(size - run + 1) * (1 - double(run) / double(size)));
}

// The spread of the persons of `run` outcomes in a row, never less than
// outcomes on their own spread at `seenShare` or at `share`.
double personsVariance(const QList<bool>& outcomes, double seenShare, double share, int run)
{
    return std::max({windowVariance(outcomes, seenShare, run), run * share * (1 - share),
                     run * seenShare * (1 - seenShare)});
}

} // namespace

double Pacing::answerShareBound(int persons, int calls)
{
    return calls > 0 ? scoreInterval(persons, calls, answerShareZ).second : 1.0;
}

double Pacing::answeredShareFloor(int answered, int calls)
{
    return calls > 0 ? scoreInterval(answered, calls, answerShareZ).first : 0.0;
}

double Pacing::personChance(double share, double answeredBy)
{
    share = std::clamp(share, 0.0, 1.0);
    // Of the calls that rang this long unanswered, those whose person is
    // still to answer, among them and the calls without one.
    const double later = share * (1 - std::clamp(answeredBy, 0.0, 1.0));
    const double unanswered = later + (1 - share);
    return unanswered > 0 ? later / unanswered : 0.0;
}

double Pacing::outcomeCorrelation(const QList<bool>& outcomes, int calls)
{
    // Every stretch of `calls` outcomes in a row (at least correlationRun,
    // and no longer than half of them, so that their shares spread around
    // a share of more than one stretch); a stretch overlaps the next.
    const qsizetype size = outcomes.size();
    const qsizetype run = std::max<qsizetype>(correlationRun, std::min<qsizetype>(calls, size / 2));
    double seen = 0;
    qsizetype weighed = 0;
    if (size >= 2 * run) {
        const double share = double(std::count(outcomes.cbegin(), outcomes.cend(), true)) / double(size);
        const double spread = share * (1 - share);
        weighed = size;
        if (spread > 0) {
            // Stretches of independent outcomes spread by share x (1 - share)
            // / run; outcomes that go together spread more.
            const double variance = windowVariance(outcomes, share, run) / double(run * run);
            seen = (variance * double(run) / spread - 1) / double(run - 1);
            seen = std::clamp(seen, 0.0, 0.9);
        }
    }
    // The assumption weighs as much as priorRuns runs of correlationRun
    // outcomes seen.
    const double prior = priorRuns * correlationRun;
    return (priorCorrelation * prior + seen * double(weighed)) / (prior + double(weighed));
}

QList<std::pair<double, double>> Pacing::shareScenarios(double share, double correlation)
{
    share = std::clamp(share, 0.0, 1.0);
    if (correlation < 1e-3 || share <= 0.0 || share >= 1.0)
        return {{share, 1.0}};
    // A beta distribution of that mean whose draws, given to several calls,
    // make their outcomes correlate by `correlation`, cut in shareGrid
    // cells: each cell's weight and mean share, its density summed on
    // points within it; an end cell where the density has no bound (a
    // parameter under 1) is summed in closed form.
    const double size = 1 / std::min(correlation, 0.95) - 1;
    const double alpha = share * size;
    const double beta = (1 - share) * size;
    const auto logDensity = [&](double value) {
        return (alpha - 1) * std::log(value) + (beta - 1) * std::log(1 - value);
    };
    constexpr int points = 16;
    const double width = 1.0 / shareGrid;
    QList<double> logWeights;
    QList<double> means;
    for (int cell = 0; cell < shareGrid; ++cell) {
        const double from = cell * width;
        const double to = from + width;
        if (cell == 0 && alpha < 1) {
            logWeights << alpha * std::log(to) - std::log(alpha) + (beta - 1) * std::log(1 - to / 2);
            means << to * alpha / (alpha + 1);
            continue;
        }
        if (cell == shareGrid - 1 && beta < 1) {
            logWeights << beta * std::log(1 - from) - std::log(beta) + (alpha - 1) * std::log((1 + from) / 2);
            means << 1 - (1 - from) * beta / (beta + 1);
            continue;
        }
        double highest = -std::numeric_limits<double>::infinity();
        for (int point = 0; point < points; ++point)
            highest = std::max(highest, logDensity(from + (point + 0.5) * width / points));
        double weight = 0;
        double sum = 0;
        for (int point = 0; point < points; ++point) {
            const double value = from + (point + 0.5) * width / points;
            const double density = std::exp(logDensity(value) - highest);
            weight += density;
            sum += density * value;
        }
        logWeights << highest + std::log(weight * width / points);
        means << sum / weight;
    }
    const double highest = *std::max_element(logWeights.cbegin(), logWeights.cend());
    QList<std::pair<double, double>> scenarios;
    double total = 0;
    double mean = 0;
    for (int cell = 0; cell < shareGrid; ++cell) {
        const double weight = std::exp(logWeights.at(cell) - highest);
        if (weight < 1e-12)
            continue;
        scenarios.append({means.at(cell), weight});
        total += weight;
        mean += weight * means.at(cell);
    }
    mean /= total;
    // The cells move the mean a little: the shares are drawn back to it, so
    // that the calls bring as many persons expected as the share says.
    for (auto& [value, weight] : scenarios) {
        value = std::clamp(mean > share ? value * share / mean : 1 - (1 - value) * (1 - share) / (1 - mean), 0.0,
                           1.0);
        weight /= total;
    }
    return scenarios;
}

QList<std::pair<double, double>> Pacing::sharesAfterCallsHeard(QList<std::pair<double, double>> scenarios,
                                                                int persons, int without, const QList<double>& ringing)
{
    if (scenarios.size() < 2)
        return scenarios;
    // Each share's chance of what the calls showed, in logarithms: their
    // product is small when many calls were heard of.
    QList<double> logLikelihoods;
    for (const auto& [share, weight] : std::as_const(scenarios)) {
        const double person = std::clamp(share, 1e-9, 1 - 1e-9);
        double logLikelihood = persons * std::log(person) + without * std::log(1 - person);
        for (const double answeredBy : ringing)
            logLikelihood += std::log(std::max(1e-12, 1 - person * std::clamp(answeredBy, 0.0, 1.0)));
        logLikelihoods << heardWeight * logLikelihood;
    }
    const double highest = *std::max_element(logLikelihoods.cbegin(), logLikelihoods.cend());
    double total = 0;
    for (qsizetype scenario = 0; scenario < scenarios.size(); ++scenario) {
        scenarios[scenario].second *= std::exp(logLikelihoods.at(scenario) - highest);
        total += scenarios.at(scenario).second;
    }
    for (auto& scenario : scenarios)
        scenario.second /= total;
    return scenarios;
}

int Pacing::personsBound(const QList<bool>& outcomes, double share, int calls)
{
    if (calls <= 0)
        return 0;
    const qsizetype size = outcomes.size();
    if (size < boundHistory)
        return calls;
    // Each piece no longer than half the outcomes, so that their stretches
    // spread around a share of more than one of them.
    const int piece = int(size / 2);
    if (calls > piece)
        return std::min(calls, (calls / piece) * personsBound(outcomes, share, piece)
                                   + personsBound(outcomes, share, calls % piece));
    share = std::clamp(share, 0.0, 1.0);
    const double seenShare = double(std::count(outcomes.cbegin(), outcomes.cend(), true)) / double(size);
    // More calls never bring fewer persons than some of them: the bound is
    // the highest of those for every number of calls up to `calls`.
    int bound = 0;
    for (int run = 1; run <= calls; ++run) {
        const double spread = std::sqrt(personsVariance(outcomes, seenShare, share, run));
        bound = std::max(bound, int(std::ceil(run * share + boundZ * spread - 1e-9)));
    }
    return std::min(calls, bound);
}

int Pacing::personsFloor(const QList<bool>& outcomes, int calls)
{
    const qsizetype size = outcomes.size();
    if (calls <= 0 || size < boundHistory)
        return 0;
    const int piece = int(size / 2);
    if (calls > piece)
        return (calls / piece) * personsFloor(outcomes, piece) + personsFloor(outcomes, calls % piece);
    const qsizetype persons = std::count(outcomes.cbegin(), outcomes.cend(), true);
    const double seenShare = double(persons) / double(size);
    const double share = scoreInterval(int(persons), int(size), answerShareZ).first;
    const double spread = std::sqrt(personsVariance(outcomes, seenShare, share, calls));
    return std::max(0, int(std::floor(calls * share - boundZ * spread + 1e-9)));
}

int Pacing::launchesWithinBound(const State& state, int launch)
{
    const double rate = std::clamp(state.rate, 0.0, 1.0);
    const int waiting = std::max(0, state.waiting);
    const int detecting = std::max(0, state.detecting);
    const int heardPersons = std::max(0, state.heardPersons);
    const int heardWithout = std::max(0, state.heardWithout);
    // A call rung longer than every person of the table took to reach an
    // agent brings none; without such a table every ringing call may.
    int ringingMayBring = 0;
    for (const double answeredBy : state.ringing)
        ringingMayBring += answeredBy < 1.0 ? 1 : 0;
    const int agents = std::max(0, state.certainAgents);
    int launches = 0;
    for (; launches < launch; ++launches) {
        const int calls = launches + 1;
        const int listPersons = personsFloor(state.history, std::max(0, state.listPhonesLeft - calls));
        const int block = heardPersons + heardWithout + int(state.ringing.size()) + detecting + calls;
        const int mayBring =
            std::min(ringingMayBring + detecting + calls,
                     std::max(0, personsBound(state.history, state.share, block) - heardPersons));
        const int persons = waiting + mayBring;
        const int abandoned = persons - agents;
        if (abandoned <= 0)
            continue;
        const double spanRoom =
            2 * rate * std::max(double(spanFloorPersons), double(state.spanPersons + persons)) - state.spanAbandoned;
        const double dayRoom = rate * (state.dayPersons + persons) - state.dayAbandoned;
        // A list that runs out brings no persons after its last phones: the
        // span that starts now holds those of these calls and the fewest
        // its phones left bring.
        const double endRoom =
            state.listPhonesLeft >= 0
                ? 2 * rate * std::max(double(spanFloorPersons), double(persons + listPersons))
                : std::numeric_limits<double>::max();
        if (abandoned > spanRoom + 1e-9 || abandoned > dayRoom + 1e-9 || abandoned > endRoom + 1e-9)
            break;
    }
    return launches;
}

int Pacing::launchesWithinAllowance(const State& state, int launch)
{
    launch = launchesWithinBound(state, std::max(0, launch));
    // The more calls, the less their share spreads: the launch is weighed
    // at the correlation of its calls with those in flight, and again at
    // the correlation of fewer calls when not all of them go.
    // What the calls in flight showed lightens a list's end no more than
    // what it already risks (launchesAtCorrelation()).
    const int heard =
        state.listPhonesLeft >= 0 ? 0 : std::max(0, state.heardPersons) + std::max(0, state.heardWithout);
    const qsizetype inFlight = std::max(0, state.detecting) + state.ringing.size() + heard;
    launch = std::max(0, launch);
    for (;;) {
        const double correlation =
            state.correlations.isEmpty()
                ? 0.0
                : state.correlations.at(std::min(inFlight + launch, state.correlations.size() - 1));
        const int launches = launchesAtCorrelation(state, launch, correlation);
        if (launches >= launch)
            return launch;
        launch = launches;
    }
}

int Pacing::launchesAtCorrelation(const State& state, int launch, double correlation)
{
    // An agent talking who is not yet free when the persons come counts as a
    // person more for the agents to take.
    const int agents = std::max(0, state.certainAgents) + int(state.agentsAboutToBeFree.size());
    const auto add = [](QList<double>& count, double chance) {
        chance = std::clamp(chance, 0.0, 1.0);
        count.append(0.0);
        for (qsizetype n = count.size() - 1; n > 0; --n)
            count[n] = count[n] * (1 - chance) + count[n - 1] * chance;
        count[0] *= 1 - chance;
    };
    // For each share the calls may have together, the distribution of the
    // persons and busy agents, one at a time; the agents are free or not
    // whatever the calls bring.
    // At the end of a list, where no later persons dilute a burst, its span
    // is weighed with every agent talking still busy, however soon his talk
    // may end: agents freed together, or none of them, are not foreseen.
    // That distribution holds the persons alone.
    const bool listEnds = state.listPhonesLeft >= 0;
    QList<double> personsBase{1.0};
    for (int n = 0; n < state.waiting; ++n)
        add(personsBase, 1.0);
    QList<double> base = personsBase;
    for (const double chance : state.agentsAboutToBeFree)
        add(base, 1 - std::clamp(chance, 0.0, 1.0));
    // At the end of a list, the shares as the day's outcomes spread them:
    // a stretch that begins among the last calls is not paid back by later
    // ones.
    const QList<std::pair<double, double>> scenarios =
        listEnds ? shareScenarios(state.share, correlation)
                 : sharesAfterCallsHeard(shareScenarios(state.share, correlation), std::max(0, state.heardPersons),
                                         std::max(0, state.heardWithout), state.ringing);
    QList<QList<double>> counts;
    QList<QList<double>> endCounts;
    const auto addCall = [&](qsizetype scenario, double chance) {
        add(counts[scenario], chance);
        if (listEnds)
            add(endCounts[scenario], chance);
    };
    double persons = std::max(0, state.waiting);
    double newShare = 0;
    for (const auto& [share, weight] : scenarios) {
        counts << base;
        endCounts << (listEnds ? personsBase : QList<double>());
        const qsizetype scenario = counts.size() - 1;
        // Every person answers: of the answered calls, those with a person.
        const double answeredChance =
            state.answeredShare > 0 ? std::min(1.0, share / std::min(1.0, state.answeredShare)) : 1.0;
        for (int n = 0; n < state.detecting; ++n) {
            addCall(scenario, answeredChance);
            persons += weight * answeredChance;
        }
        for (const double answeredBy : state.ringing) {
            const double chance = personChance(share, answeredBy);
            addCall(scenario, chance);
            persons += weight * chance;
        }
        newShare += weight * share;
    }
    const int certainAgents = std::max(0, state.certainAgents);
    const double rate = std::clamp(state.rate, 0.0, 1.0);
    // Today's allowance left, spent only while it holds a whole person (one
    // more abandoned then never puts the day over), at most allowanceAtOnce
    // at once; a debt is paid back in full.
    const double left = rate * state.dayPersons - state.dayAbandoned;
    const double allowance = left >= 1 - 1e-9 ? std::min(allowanceAtOnce, left) : std::min(0.0, left);
    // Of a list that runs out, the phones left once these calls are
    // launched; none counted when the list may hold more.
    int listLeft = std::max(0, state.listPhonesLeft);
    const auto fits = [&] {
        // The most abandoned persons the span takes with the persons
        // expected, and the day. A list that runs out brings no persons
        // after its last phones: the span that starts now holds those of
        // the calls in flight, of the new ones and of the phones left only.
        const double room = 2 * rate * std::max(double(spanFloorPersons), state.spanPersons + persons)
                            - state.spanAbandoned;
        const double dayRoom = rate * (state.dayPersons + persons) - state.dayAbandoned;
        const double endRoom = 2 * rate * std::max(double(spanFloorPersons), persons + listLeft * newShare);
        double abandoned = 0;
        double overSpan = 0;
        double overDay = 0;
        double overEnd = 0;
        for (qsizetype scenario = 0; scenario < scenarios.size(); ++scenario) {
            const QList<double>& count = counts.at(scenario);
            const double weight = scenarios.at(scenario).second;
            for (qsizetype n = agents + 1; n < count.size(); ++n) {
                abandoned += weight * (n - agents) * count.at(n);
                overSpan += n - agents > room + 1e-9 ? weight * count.at(n) : 0.0;
                overDay += n - agents > dayRoom + 1e-9 ? weight * count.at(n) : 0.0;
            }
            const QList<double>& endCount = endCounts.at(scenario);
            for (qsizetype n = certainAgents + 1; n < endCount.size(); ++n)
                overEnd += n - certainAgents > endRoom + 1e-9 ? weight * endCount.at(n) : 0.0;
        }
        const bool spans = overSpan <= pacingRisk + 1e-12 && overEnd <= lastingRisk + 1e-12;
        if (abandoned <= riskFreeAbandons + 1e-12)
            return spans;
        // Persons expected later pay back what is spent ahead of them; a
        // list that runs out has none after its last phones: nothing is
        // spent ahead unless the day it leaves still holds a whole person.
        if (state.listPhonesLeft >= 0
            && rate * (state.dayPersons + persons + listLeft * newShare) - state.dayAbandoned < 1 - 1e-9)
            return false;
        return abandoned <= spendShare * rate * persons + allowance + 1e-12 && spans && overDay <= lastingRisk + 1e-12;
    };
    if (!fits())
        return 0;
    int launches = 0;
    while (launches < launch) {
        for (qsizetype scenario = 0; scenario < scenarios.size(); ++scenario)
            addCall(scenario, scenarios.at(scenario).first);
        persons += newShare;
        listLeft = std::max(0, listLeft - 1);
        if (!fits())
            break;
        ++launches;
    }
    return launches;
}

double Pacing::agentFreeChance(double talkedBy, double soonBy)
{
    talkedBy = std::clamp(talkedBy, 0.0, 1.0);
    soonBy = std::clamp(soonBy, talkedBy, 1.0);
    // Of his talks that lasted this long, those that end that soon.
    return talkedBy < 1 ? (soonBy - talkedBy) / (1 - talkedBy) : 0.0;
}
