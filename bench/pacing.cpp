// The pacing of a predictive campaign, measured through the built daemon on
// the simulated Asterisk, the agents at devices SIP/200 on, the campaign's
// maxautoattendrate 0.05 (or --rate R).
//
// Size: --agents N --phones N; by default 10 agents and 200 phones (steady),
// 5 agents and 240 phones (--bursty), and without --phones 20 phones per agent
// (steady) or 48 (bursty). The campaign's maxsimultaneouscalls and
// maxlaunchsecond, 40 and 5 at the default agents, are scaled to the agents.
//
// Steady (the default): the callees' behaviour is drawn per run from a fixed
// seed: 70 % persons, 30 % answering machines; the answer comes 2 to 15 s
// after the launch, the detection 1.5 to 4 s after the answer, a person talks
// 20 to 120 s; the agents pick up after 1 s. With --second-phones S, the
// first S x phones have a second phone of their contact, dialled when the
// first ends without a talk (a machine, the automatic attendant): launches
// that come from outside the dialer's cycle.
//
// --bursty runs the campaign through what bursts of abandoned calls came
// from: 30 % of the phones persons who answer after 5 to 25 s, 30 % ringing
// 20 to 25 s with nobody (an answering machine for the pacing: no person),
// 10 % busy, 30 % machines; in every block of 40 phones a stretch of 10
// answering numbers (9 in 10 persons, answering after 5 to 10 s). Every 90 s
// all agents hang up within a second; at a third of the run the AMI
// connection drops, at two thirds the daemon is stopped and started again
// (a new process: its day's count of persons starts again).
//
// All times are scaled by --time-scale F (0.15 steady, 0.40 bursty by
// default); the daemon's one-second cycle, its five-minute span and the
// campaign's time-outs are not. --old-cap runs the daemon without the pacing
// (its environment KESTROVANE_PACING_WITHOUT_BURST_CAP=1: the forecast of
// free agents alone, capped by the campaign's rate, which dials up to
// 2 x free agents + 2 calls at a maximum under 0.2); --daemon PATH runs another build of the daemon (a file named
// kestrovane: the program's name names its files) on the same callees;
// KESTROVANE_BENCH_KEEP_LOG=FILE keeps the daemon's main log of the last run.
//
// Each run prints, with the targets:
// - the abandoned share (persons left to the automatic attendant among the
//   persons: complete, in process or auto-attended) of the run beside the
//   limit: at or under it;
// - the same by 5-minute window of the campaign's time, by launch: no window
//   of 20 persons or more above twice the limit;
// - the agents' idle share (time not talking with a person, from the first
//   launch until the last launch): no more than with --old-cap;
// - the list time (first to last launch);
// - the numbers the simulated Asterisk was asked to dial more often than
//   they have attempts with a launch: 0.
// Bursty runs also print the abandoned share of the calls launched before
// the restart and of those launched after it: each process counts the
// day's persons from its own start.
//
// Measured on the 8-core machine, the pacing and the old cap side by side on
// one daemon build, times x 0.40, limit 0.05; the pacing as built (its span
// five minutes of the scaled time), the old cap by --old-cap on the same
// daemon; the sixteen steady runs at once, then the sixteen bursty ones at
// once. Per run: abandoned of persons over the run, the 5-minute windows
// (abandoned/persons), agents idle, list time, numbers dialled more often
// than their attempts. Commands, the cluster given as below, for each row's
// arguments and seed:
//   build/bench/bench_pacing ARGS --time-scale 0.4 --runs 1 --first-seed SEED [--old-cap]
//
//   steady, 5 agents, 100 phones (--agents 5):
//     pacing  seed 1000: 3/67 = 0.045, windows 0/16 1/23 1/16 1/12, idle 0.219, 453 s, 0
//             seed 1001: 3/66 = 0.045, windows 0/20 1/21 1/16 1/9, idle 0.229, 421 s, 0
//             seed 1002: 2/63 = 0.032, windows 0/18 1/19 1/19 0/7, idle 0.226, 414 s, 0
//             seed 1003: 2/67 = 0.030, windows 0/19 1/19 1/17 0/12, idle 0.232, 428 s, 0
//     old cap seed 1000: 4/67 = 0.060, windows 0/18 0/20 3/18 1/11, idle 0.211, 432 s, 0
//             seed 1001: 4/66 = 0.061, windows 0/20 0/19 4/20 0/7, idle 0.203, 407 s, 0
//             seed 1002: 3/63 = 0.048, windows 0/20 2/21 1/16 0/6, idle 0.218, 393 s, 0
//             seed 1003: 4/67 = 0.060, windows 0/19 1/20 3/20 0/8, idle 0.212, 415 s, 0
//   steady, 20 agents, 400 phones (--agents 20):
//     pacing  seed 1000: 11/278 = 0.040, windows 2/78 1/75 8/81 0/44, idle 0.169, 424 s, 0
//             seed 1001: 10/274 = 0.036, windows 2/83 0/72 8/88 0/31, idle 0.166, 411 s, 0
//             seed 1002: 9/279 = 0.032, windows 0/82 2/73 6/78 1/46, idle 0.164, 439 s, 0
//             seed 1003: 9/260 = 0.035, windows 0/86 0/71 7/85 2/18, idle 0.177, 387 s, 0
//     old cap seed 1000: 9/278 = 0.032, windows 1/77 1/71 7/82 0/48, idle 0.193, 445 s, 0
//             seed 1001: 9/274 = 0.033, windows 0/76 1/75 8/88 0/35, idle 0.192, 428 s, 0
//             seed 1002: 13/279 = 0.047, windows 0/78 6/76 3/72 4/53, idle 0.196, 452 s, 0
//             seed 1003: 5/260 = 0.019, windows 0/80 0/73 5/87 0/20, idle 0.190, 400 s, 0
//   bursty, 5 agents, 240 phones (--bursty --agents 5):
//     pacing  seed 1000: 5/111 = 0.045, windows 0/20 1/12 1/14 0/18 1/21 2/25 0/1, idle 0.487, 737 s, 0
//             seed 1001: 5/107 = 0.047, windows 1/20 0/15 2/21 1/23 0/14 1/14, idle 0.439, 675 s, 0
//             seed 1002: 5/98 = 0.051, windows 0/21 1/18 2/22 0/13 1/15 1/9, idle 0.475, 648 s, 0
//             seed 1003: 4/108 = 0.037, windows 0/19 1/19 2/21 0/12 0/10 1/16 0/11, idle 0.509, 822 s, 0
//     old cap seed 1000: 6/110 = 0.055, windows 1/23 2/21 0/16 2/20 1/22 0/8, idle 0.432, 611 s, 0
//             seed 1001: 7/105 = 0.067, windows 1/20 2/17 0/18 2/24 0/16 2/10, idle 0.460, 640 s, 0
//             seed 1002: 6/101 = 0.059, windows 1/22 2/20 0/19 3/15 0/15 0/10, idle 0.434, 674 s, 0
//             seed 1003: 8/110 = 0.073, windows 3/21 0/13 1/14 2/22 0/13 2/24 0/3, idle 0.512, 755 s, 0
//   bursty, 20 agents, 960 phones (--bursty --agents 20):
//     pacing  seed 1000: 18/449 = 0.040, windows 2/92 4/84 9/92 0/73 3/86 0/22, idle 0.384, 612 s, 0
//             seed 1001: 14/406 = 0.034, windows 2/92 6/86 4/70 1/81 1/66 0/11, idle 0.401, 612 s, 0
//             seed 1002: 18/418 = 0.043, windows 1/90 5/73 9/93 1/74 2/83 0/5, idle 0.388, 609 s, 0
//             seed 1003: 22/455 = 0.048, windows 2/90 4/85 9/99 3/83 4/76 0/22, idle 0.357, 616 s, 0
//     old cap seed 1000: 16/448 = 0.036, windows 0/90 5/79 1/65 3/67 5/72 2/69 0/6, idle 0.460, 743 s, 0
//             seed 1001: 15/412 = 0.036, windows 3/92 4/74 2/67 1/90 2/85 3/4, idle 0.401, 606 s, 0
//             seed 1002: 14/420 = 0.033, windows 2/88 3/81 2/72 2/86 4/61 1/32, idle 0.389, 647 s, 0
//             seed 1003: 20/458 = 0.044, windows 0/90 6/81 3/68 5/70 0/51 6/63 0/35, idle 0.483, 792 s, 0
//
//   The bursty runs again, on the build that reads at a start what the
//   latest calls of the earlier run brought and the persons of its span
//   (the steady runs start on a fresh database, where it reads nothing:
//   their rows above stand); the sixteen at once, the old cap beside the
//   pacing on that build; last, the abandoned share by process (the calls
//   launched before the restart, and after it):
//   bursty, 5 agents, 240 phones (--bursty --agents 5):
//     pacing  seed 1000: 5/113 = 0.044, windows 0/20 1/12 1/15 0/16 2/18 0/16 1/15 0/1, idle 0.549, 856 s, 0,
//                        2/44 = 0.045, 3/69 = 0.043
//             seed 1001: 5/106 = 0.047, windows 1/20 0/15 2/21 1/23 0/14 1/13, idle 0.445, 678 s, 0,
//                        3/50 = 0.060, 2/56 = 0.036
//             seed 1002: 6/100 = 0.060, windows 0/21 1/18 3/20 1/16 0/15 1/10, idle 0.470, 648 s, 0,
//                        4/55 = 0.073, 2/45 = 0.044
//             seed 1003: 4/109 = 0.037, windows 0/19 1/18 1/18 1/20 1/18 0/16, idle 0.476, 687 s, 0,
//                        2/46 = 0.043, 2/63 = 0.032
//     old cap seed 1000: 6/111 = 0.054, windows 1/23 1/16 1/15 1/13 2/12 0/7 0/12 0/11 0/2, idle 0.572, 970 s, 0,
//                        3/51 = 0.059, 3/60 = 0.050
//             seed 1001: 8/108 = 0.074, windows 1/20 4/19 0/17 2/21 0/13 1/18, idle 0.507, 714 s, 0,
//                        5/52 = 0.096, 3/56 = 0.054
//             seed 1002: 7/100 = 0.070, windows 1/22 1/19 1/19 1/16 3/15 0/9, idle 0.444, 637 s, 0,
//                        3/55 = 0.055, 4/45 = 0.089
//             seed 1003: 8/111 = 0.072, windows 3/21 0/12 1/15 2/22 0/16 2/20 0/5, idle 0.511, 725 s, 0,
//                        4/44 = 0.091, 4/67 = 0.060
//   bursty, 20 agents, 960 phones (--bursty --agents 20):
//     pacing  seed 1000: 19/454 = 0.042, windows 2/92 4/85 6/79 0/70 6/88 1/40, idle 0.400, 649 s, 0,
//                        11/232 = 0.047, 8/222 = 0.036
//             seed 1001: 14/406 = 0.034, windows 1/91 6/80 2/90 2/85 3/60, idle 0.369, 562 s, 0,
//                        9/227 = 0.040, 5/179 = 0.028
//             seed 1002: 15/421 = 0.036, windows 1/87 4/81 5/89 3/99 2/65, idle 0.333, 575 s, 0,
//                        10/228 = 0.044, 5/193 = 0.026
//             seed 1003: 18/454 = 0.040, windows 3/81 3/88 3/81 1/91 6/90 2/23, idle 0.384, 628 s, 0,
//                        8/229 = 0.035, 10/225 = 0.044
//     old cap seed 1000: 17/451 = 0.038, windows 0/88 5/79 3/66 3/91 6/87 0/40, idle 0.426, 662 s, 0,
//                        8/210 = 0.038, 9/241 = 0.037
//             seed 1001: 17/412 = 0.041, windows 3/92 4/75 5/78 4/90 1/68 0/9, idle 0.413, 612 s, 0,
//                        12/218 = 0.055, 5/194 = 0.026
//             seed 1002: 15/423 = 0.035, windows 0/88 3/76 2/64 6/77 0/56 4/62, idle 0.438, 685 s, 0,
//                        5/208 = 0.024, 10/215 = 0.047
//             seed 1003: 15/448 = 0.033, windows 0/93 5/80 1/72 4/82 3/76 2/45, idle 0.420, 659 s, 0,
//                        6/221 = 0.027, 9/227 = 0.040
//   Against the targets, that round: the pacing at or under the limit in
//   seven of eight runs, over it at 5 agents bursty, seed 1002, 6/100 =
//   0.060, before the restart (4/55; the process before the restart takes
//   the same path as on the build before); the old cap over it in the
//   four 5-agent runs (0.054 to 0.074). By process: the pacing over
//   the limit before the restart in two 5-agent runs (3/50, 4/55), at or
//   under it after the restart in all eight (0.026 to 0.044). Windows of 20 persons or more above
//   twice the limit: the pacing's 3/20 in that run (the restart's window),
//   the old cap's 3/21 (seed 1003). Agents idle lower than with the old
//   cap in seven of eight runs (all four at 20 agents, by 0.026 to 0.105;
//   three at 5 agents, by 0.023 to 0.062), higher in the one over the
//   limit, by 0.026 (the old cap over it too). In another round of the
//   same build (sixteen at once), the 20-agent bursty run of seed 1000 had
//   its restart's window at 13/96 = 0.135; four runs at once of that seed
//   and of 5-agent seed 1002, this build and the build before side by
//   side: 19/448 (worst window 3/88) against 17/449 (5/96), 5/100 (2/22)
//   against 4/101 (1/22), idle 0.356 against 0.375 and 0.454 against
//   0.452; two runs at once, 5-agent seed 1000: 5/111 each (by process
//   2/46 and 3/65 each), list 737 s each, idle 0.466 against 0.461 (the
//   round's 856 s for that seed is the load's: the old cap's run in the
//   same round took 970 s).
// Against the targets: the run at or under the limit in fifteen of sixteen
// runs of the pacing (0.030 to 0.048), over it in one, 5 agents bursty,
// seed 1002: 5/98 = 0.051 (the old cap over in 7 of 16, to 0.073); no
// window of 20 persons or more above twice the limit (the pacing's worst
// 9/92 = 0.098; the old cap's 4/20 = 0.200 and 3/20 at 5 agents steady,
// 3/21 at 5 agents bursty); agents idle lower than with the old cap in 9
// of 16 runs (all four at 20 agents steady, by 0.013 to 0.032; three at
// 20 agents bursty, by 0.076 and 0.126 where the old cap's list took 743
// and 792 s and by 0.001, the fourth equal; two at 5 agents bursty, by
// 0.021 and 0.003), over it in six: at 5 agents steady by 0.008 to 0.026
// (the old cap over the limit in three of four), at 5 agents bursty by
// 0.041 and 0.055 (the old cap over the limit in each); no number dialled
// more often than its attempts.
//
// The build that reads the earlier run's calls at a start (cd261c8), four
// runs at once (a seed's pacing and old cap, two seeds a kind), where the
// sixteen at once load the machine; the bursty rows end with the share by
// process:
//   steady, 5 agents:   pacing 3/67 = 0.045 (worst window 1/21), 3/66 = 0.045 (1/19),
//                       idle 0.220, 0.228, 445 s, 434 s;
//                       old cap 4/67 = 0.060 (2/20), 5/66 = 0.076 (3/20), idle 0.217, 0.202
//   steady, 20 agents:  pacing 12/278 = 0.043 (9/81 = 0.111), 10/274 = 0.036 (8/89),
//                       idle 0.170, 0.161, 426 s, 408 s;
//                       old cap 12/278 = 0.043 (5/81), 13/274 = 0.047 (5/35), idle 0.190, 0.190
//   bursty, 5 agents:   pacing 5/111 = 0.045 (2/25), 4/106 = 0.038 (1/20),
//                       idle 0.486, 0.472, 738 s, 679 s; 2/41 and 3/70, 2/49 and 2/57;
//                       old cap 6/109 = 0.055 (2/20), 8/108 = 0.074 (4/19), idle 0.438, 0.503
//   bursty, 20 agents:  pacing 19/450 = 0.042 (7/78), 14/413 = 0.034 (6/73),
//                       idle 0.412, 0.404, 648 s, 612 s; 11/211 and 8/239, 10/201 and 4/212;
//                       old cap 16/452 = 0.035 (5/69), 15/416 = 0.036 (4/75), idle 0.464, 0.397
//   A window of 20 persons or more above twice the limit there: the
//   pacing's third window of 20 agents steady, seed 1000, 9/81 = 0.111
//   (0.077 to 0.099 in every round before: the span's bound is risked at
//   a chance of 0.1 every cycle, and the cycles of a busy window add up).
//   The old cap's 3/20 and
//   5/35. Eight at once, 5 agents bursty, seeds 1000 to 1003: pacing
//   0.036 to 0.047, old cap 0.062 to 0.075; 20 agents bursty: pacing
//   0.031 to 0.045, old cap 0.036 to 0.042.
//   The span risked at 0.05 a cycle (this build) beside 0.1, same round,
//   four or eight runs at once: 20 agents steady 11/278 (third window
//   7/81) and 10/274 (6/88), idle 0.172 and 0.174, against 11/278 (8/82)
//   and 10/274 (8/89), idle 0.165 and 0.161; 20 agents bursty 17/452 and
//   12/408, idle 0.367 and 0.379, against 21/448 and 10/410, idle 0.431
//   and 0.401; 5 agents bursty, seeds 1000 to 1003, 0.036 to 0.045, idle
//   0.457 to 0.487 (mean 0.469), against 0.036 to 0.041, idle 0.425 to
//   0.490 (mean 0.467).
//
// Seed 1002 at 5 agents bursty sits on the limit whatever the build: the
// daemon's count of the day starts again at the restart, and five
// abandoned of the run's 98 to 102 persons are at or over the limit by
// less than one person. Eight more runs of each build, the sixteen at
// once, 5 agents bursty, seeds 1000 to 1003 twice: the build before this
// one 5/101 = 0.050 and 4/100 for seed 1002, 0.009 to 0.045 for the
// others, idle 0.453 to 0.605 (mean 0.507); this build 5/101 and 5/100 =
// 0.050 for seed 1002, 0.037 to 0.045 for the others, idle 0.450 to 0.566
// (mean 0.492).
//
// What the calls in flight showed: the shares of persons the calls in
// flight may have together are weighed by what the calls launched with
// them showed (persons heard of, calls ended without one, calls unanswered
// long after a person would have answered), at half weight. Weighed whole,
// a 5-agent bursty run of seed 1000 went over the limit (6/111 = 0.054).
// Weighed also at the end of a list, the last
// window of a 20-agent bursty run of seed 1000 went over twice the limit
// in one of four runs at half weight (6/24) and one of three at a quarter
// (6/41): a stretch of answering numbers that begins among a list's last
// calls is paid back by none after them. Not weighed there, the same seed
// in four more runs at once (eleven runs in all): 0.040 to 0.049, worst
// window 8/93, idle 0.367 to 0.450 (the build before, three runs among
// thirteen: 0.024 to 0.031, idle 0.376 to 0.408).
//
// The idle share of one seed moves from round to round by as much as these
// differences: the old cap's own 20-agent bursty runs of seeds 1000 to 1003
// gave 0.382, 0.435, 0.373 and 0.392 in one round and 0.397, 0.387, 0.403
// and 0.397 in the next. The builds before this one made a paced campaign
// progressive whenever more of its latest hundred persons than its maximum
// had been left to the attendant, the day within it or not; the 20-agent
// bursty runs that met it idled most (a run of seed 1001: 210 cycles held
// that way, idle 0.518, against 0.355 to 0.386 for the other seeds in the
// same round). Without that rule (the round before the last, the list's end
// weighed as before): 20 agents bursty idle 0.394, 0.404, 0.352 and 0.355
// against the old cap's 0.382, 0.435, 0.373 and 0.392; 20 agents steady
// 0.166, 0.167, 0.152 and 0.167 against 0.192, 0.187, 0.186 and 0.210; but
// seed 1000's last 20-agent bursty window 5/39 = 0.128, over twice the limit
// as in four of five runs of that seed with the builds before (a stretch of
// answering numbers launched for five agents free and 4.58 agents about to
// be as the list ran out). The list's end now counts the agents talking as
// busy: in the last round no window over twice the limit; the 5-agent
// steady runs, whose short list runs out early, idled 0.012 to 0.026 more
// than in the round before.
//
// The persons of many calls in a row: the bursty lists hold a stretch of
// ten answering numbers in every forty, so that five calls in a row go
// together far more than forty do, which always hold about one stretch.
// Read from runs of five outcomes for every number of calls (the builds
// before this one), the twenty agents freed together by a round were given
// about 28 calls, where 40 bring about the twenty persons they take. The
// same seeds, sixteen runs at once: idle at 20 agents bursty 0.383 to
// 0.437 on the build before; with the correlation read by the number of
// calls, 0.364 to 0.425. The list's end was then risked at 10 % a cycle,
// as the trailing span: the last window of a 20-agent bursty run went over
// twice the limit in two of four runs of the build before (5/36, 7/59) and
// in one of four with the correlation by the number of calls (6/35:
// thirty-three calls launched within two seconds as the agents came free
// together, the list's last stretch of answering numbers among them); at
// 2 %, as the day, in none.
//
// The 5-agent bursty runs sit at the limit: a day of the daemon holds 30 to
// 75 persons (its count starts again at the restart), an abandoned person
// is 1.3 to 3 % of it, and the agents all hang up together every 36 s, which
// the pacing's chance of an agent free soon (his own talks, one agent apart
// from the others) does not foresee. With the day risked at 10 % as the
// span (earlier builds), the pacing was over the limit there
// in 4 of 16 runs of seeds 1000 to 1005 (0.052 to 0.060); at 2 %, in none of
// ten (0.028 to 0.050). The list times there come in steps of 36 s, the
// agents' rounds (a step at the end is about 0.04 of the idle share).
//
// Needs the test cluster given as for the tests:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_pacing [--bursty] [--agents N]
//       [--phones N] [--runs N] [--rate R] [--time-scale F] [--first-seed S] [--second-phones S] [--old-cap]
//       [--daemon PATH]

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"

#include "daemonbench.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

namespace {

constexpr int firstDevice = 200;
constexpr int windowSeconds = 300;

double argumentValue(const QStringList& arguments, const QString& name, double fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at > 0 ? arguments.value(at + 1).toDouble() : fallback;
}

// The size of a run: its agents (devices SIP/200 on), its phones, and the
// campaign's call limits, scaled to the agents from those of `baseAgents`
// (maxsimultaneouscalls 40, maxlaunchsecond 5).
struct Size {
    int agents = 10;
    int phones = 200;
    int simultaneous = 40;
    int perSecond = 5;

    Size(int agentCount, int phoneCount, int baseAgents)
        : agents(agentCount)
        , phones(phoneCount)
        , simultaneous(std::max(1, qRound(40.0 * agentCount / baseAgents)))
        , perSecond(std::max(1, qRound(5.0 * agentCount / baseAgents)))
    {
    }
};

// The programs a run starts, empty for those as built: the daemon (a file
// named kestrovane: the program's name names its files) and the simulated
// Asterisk, copies of which keep a long round apart from later builds.
struct Programs {
    QString daemon;
    QString asterisk;
};

struct Window {
    int persons = 0;
    int abandoned = 0;
};

struct Figures {
    QList<Window> windows;
    int persons = 0;
    int abandoned = 0;
    int machines = 0;
    double idleShare = 0;
    double seconds = 0;
    // Numbers the simulated Asterisk was asked to dial more often than they
    // have attempts with a launch.
    int redialled = 0;
    // Abandoned and persons of each process's count of the day, by launch
    // (bursty: before the restart and after it).
    QList<Window> processes;
    // The machine's load (1-minute average) at the start and at the end.
    QString loadAtStart;
    QString loadAtEnd;
};

// The machine's load averages over 1, 5 and 15 minutes, as uptime prints them.
QString machineLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// The campaign, its agents and their devices; the phones are the caller's.
QString campaignFixture(double rate, const Size& size)
{
    QString sql = QStringLiteral(
                      "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                      "context, timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, "
                      "maxautoattendrate, queuesize, maxsimultaneouscalls, maxlaunchsecond, maxidleseconds) VALUES "
                      "(5, 1, 'Sales', 'predictive', 'from-campaign', 30, 'Sales <900>', 'welcome', 'aa-sales', 10, "
                      "%1, 64, %2, %3, 0)")
                      .arg(rate)
                      .arg(size.simultaneous)
                      .arg(size.perSecond);
    for (int day = 0; day <= 7; ++day) {
        sql += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, slot, "
                              "fromtime, totime) VALUES (5, %1, 1, '00:00:00', '23:59:59')")
                   .arg(day);
    }
    for (int i = 0; i < size.agents; ++i) {
        sql += QStringLiteral(";\nINSERT INTO merovantis_users (username, password, isagent) VALUES "
                              "('agent%1', 'x', true);\n"
                              "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES "
                              "(5, 'agent%1');\n"
                              "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) "
                              "VALUES ('agent%1', 'from-internal', '%2', 'available', 'login')")
                   .arg(i)
                   .arg(firstDevice + i);
    }
    return sql;
}

QByteArray registrations(int agents)
{
    QByteArray messages;
    for (int i = 0; i < agents; ++i) {
        messages += QStringLiteral("Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/%1\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:%2\n\n")
                        .arg(firstDevice + i)
                        .arg(25000 + firstDevice + i)
                        .toUtf8();
    }
    return messages;
}

// The simulated Asterisk with its devices, the callees' "dial" commands and
// the agents picking up after 1 s (scaled); then the daemon, run without the
// cap of the pacing rule when `oldCap` (the caps before it) or as the
// programs given, and its agents' devices registered.
bool startRun(DaemonRun& run, const QStringList& dials, int agents, double timeScale, bool oldCap,
              const Programs& programs, const QString& registered)
{
    if (!programs.daemon.isEmpty())
        run.daemon().process().setProgram(programs.daemon);
    if (!programs.asterisk.isEmpty())
        run.asterisk().process().setProgram(programs.asterisk);
    // The pacing rule's span of five minutes of the campaign's time.
    QProcessEnvironment environment = run.daemon().process().processEnvironment();
    environment.insert(QStringLiteral("KESTROVANE_PACING_SPAN_SECS"),
                       QString::number(std::max(1, qRound(windowSeconds * timeScale))));
    if (oldCap)
        environment.insert(QStringLiteral("KESTROVANE_PACING_WITHOUT_BURST_CAP"), QStringLiteral("1"));
    run.daemon().process().setProcessEnvironment(environment);
    if (!run.startAsterisk())
        return false;
    for (const QString& command : dials) {
        if (!run.asterisk().command(command).startsWith(QLatin1String("dial "))) {
            std::fprintf(stderr, "the simulated Asterisk refused: %s\n", qPrintable(command));
            return false;
        }
    }
    const int pickup = qRound(1000 * timeScale);
    for (int i = 0; i < agents; ++i)
        run.asterisk().command(QStringLiteral("agent auto %1 %2").arg(firstDevice + i).arg(pickup));
    const QString config = QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + run.env().root() + QLatin1Char('\n');
    if (!run.startDaemon(config)
        || !run.daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                     QStringLiteral("User list retrieved. %1 user(s) in the list.").arg(agents)},
                                    E2e::startTimeout)
        || !run.asterisk().play(registered, registrations(agents))) {
        std::fprintf(stderr, "the daemon did not come up\n");
        return false;
    }
    return true;
}

QStringList asteriskArguments(int agents)
{
    // The bytes of every action, to count the Originates of each number.
    return {QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--agent-devices"),
            QString::number(agents)};
}

// The figures of a finished run: the persons (complete, in process or left
// to the automatic attendant) and the abandoned ones by the window of the
// campaign's time their call was launched in, the agents' idle share from
// the first to the last launch, and the numbers dialled more often than
// their attempts.
void collect(const TestDatabase& db, DaemonRun& run, int agents, double timeScale, Figures* figures)
{
    // The daemon's main log of the run, kept for a look at its decisions
    // when the environment names a file (KESTROVANE_BENCH_KEEP_LOG).
    const QString keep = qEnvironmentVariable("KESTROVANE_BENCH_KEEP_LOG");
    if (!keep.isEmpty()) {
        QFile file(keep);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(run.env().readLogFile(QStringLiteral("mainlog")));
    }
    const double window = windowSeconds * timeScale;
    const QString byWindow = QStringLiteral(
        "WITH t AS (SELECT min(launchdate) AS b FROM merovantis_predictivedialer_phonestatus) "
        "SELECT floor(extract(epoch FROM launchdate - t.b) / %1)::int AS w, "
        "count(*) FILTER (WHERE status = 'autoattended'), "
        "count(*) FILTER (WHERE status IN ('autoattended', 'complete', 'inprocess')), "
        "count(*) FILTER (WHERE status = 'answeringmachine') "
        "FROM merovantis_predictivedialer_phonestatus, t WHERE launchdate IS NOT NULL GROUP BY 1 ORDER BY 1")
                                   .arg(window);
    for (const QVariantList& row : selectRows(db, byWindow)) {
        const int at = row.value(0).toInt();
        while (figures->windows.size() <= at)
            figures->windows.append(Window());
        figures->windows[at].abandoned = row.value(1).toInt();
        figures->windows[at].persons = row.value(2).toInt();
        figures->abandoned += row.value(1).toInt();
        figures->persons += row.value(2).toInt();
        figures->machines += row.value(3).toInt();
    }
    const QVariant span = selectValue(
        db, QStringLiteral("SELECT extract(epoch FROM max(launchdate) - min(launchdate)) FROM "
                           "merovantis_predictivedialer_phonestatus"));
    const QVariant talk = selectValue(
        db, QStringLiteral("WITH w AS (SELECT min(launchdate) AS b, max(launchdate) AS e FROM "
                           "merovantis_predictivedialer_phonestatus) "
                           "SELECT coalesce(sum(greatest(extract(epoch FROM least(hangupdate, w.e) - "
                           "greatest(agentpickupdate, w.b)), 0)), 0) FROM merovantis_predictivedialer_phonestatus, "
                           "w WHERE agentpickupdate IS NOT NULL AND hangupdate IS NOT NULL"));
    figures->seconds = span.toDouble();
    figures->loadAtEnd = machineLoad();
    figures->idleShare = figures->seconds > 0 ? 1 - talk.toDouble() / (agents * figures->seconds) : 1;

    QHash<QString, int> attempts;
    for (const QVariantList& row :
         selectRows(db, QStringLiteral("SELECT n.phonenumber, count(*) FROM merovantis_predictivedialer_phonestatus s "
                                       "JOIN merovantis_predictivedialer_phonenumbers n USING (campaignid, phoneid) "
                                       "WHERE s.launchdate IS NOT NULL GROUP BY 1")))
        attempts.insert(row.value(0).toString(), row.value(1).toInt());
    static const QRegularExpression exten(QStringLiteral("Exten: (\\d+)"));
    QHash<QString, int> dials;
    for (const QString& line : run.asterisk().lines()) {
        if (!line.contains(QLatin1String(": raw ")) || !line.contains(QLatin1String("Action: Originate")))
            continue;
        const QRegularExpressionMatch match = exten.match(line);
        if (match.hasMatch())
            ++dials[match.captured(1)];
    }
    for (auto it = dials.cbegin(); it != dials.cend(); ++it)
        figures->redialled += it.value() > attempts.value(it.key()) ? 1 : 0;
}

// One line of figures; true when the run and every window of 20 persons or
// more are within the targets (at or under the limit, at or under twice
// the limit).
bool printRun(int index, unsigned seed, double rate, const Figures& figures)
{
    QStringList shares;
    double worst = 0;
    double worstFull = 0;
    for (const Window& window : std::as_const(figures.windows)) {
        const double share = window.persons > 0 ? double(window.abandoned) / window.persons : 0;
        worst = std::max(worst, share);
        if (window.persons >= 20)
            worstFull = std::max(worstFull, share);
        shares << QStringLiteral("%1/%2").arg(window.abandoned).arg(window.persons);
    }
    const double share = figures.persons > 0 ? double(figures.abandoned) / figures.persons : 0;
    const bool within = share <= rate + 1e-9 && worstFull <= 2 * rate + 1e-9 && figures.redialled == 0;
    QStringList processes;
    for (const Window& process : std::as_const(figures.processes)) {
        processes << QStringLiteral("%1/%2 = %3")
                         .arg(process.abandoned)
                         .arg(process.persons)
                         .arg(process.persons > 0 ? double(process.abandoned) / process.persons : 0.0, 0, 'f', 3);
    }
    const QString byProcess = processes.isEmpty() ? QString()
                                                  : QStringLiteral("; by process (its count of the day, by launch) %1")
                                                        .arg(processes.join(QStringLiteral(", ")));
    std::printf("run %d (seed %u): abandoned %d of %d persons = %.3f (limit %.3f, ratio %.2f); 5-minute windows %s, "
                "worst %.3f, worst of 20 persons or more %.3f (ratio to the limit %.2f); machines %d; agents idle "
                "%.3f; list time %.0f s; numbers dialled more often than their attempts %d%s; machine load %s at the "
                "start, %s at the end; %s\n",
                index, seed, figures.abandoned, figures.persons, share, rate, rate > 0 ? share / rate : 0.0,
                qPrintable(shares.join(QLatin1Char(' '))), worst, worstFull, rate > 0 ? worstFull / rate : 0.0,
                figures.machines, figures.idleShare, figures.seconds, figures.redialled, qPrintable(byProcess),
                qPrintable(figures.loadAtStart), qPrintable(figures.loadAtEnd),
                within ? "within the targets" : "OUTSIDE the targets");
    std::fflush(stdout);
    return within;
}

// Waits for `ms` while the simulated Asterisk's reports are read.
void pause(int ms)
{
    QTest::qWait(ms);
}

namespace Steady {

// The first S phones have a second phone of their contact (phone ids after
// the last first phone).
QString fixture(double rate, const Size& size, int secondPhones)
{
    return campaignFixture(rate, size)
           + QStringLiteral(
                 ";\nINSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                 "contactid) SELECT 5, n, (600000000 + n)::text, 0 FROM generate_series(1, %1) n;\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                 "status, firstincontact, nextphonetocall) SELECT 5, n, 1, 'unassigned', 1, "
                 "CASE WHEN n <= %2 THEN n + %1 ELSE 0 END FROM generate_series(1, %1) n;\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                 "contactid) SELECT 5, n, (600000000 + n)::text, 0 FROM generate_series(%1 + 1, %1 + %2) n;\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                 "status, firstincontact, nextphonetocall) SELECT 5, n, 1, 'unassigned', 0, 0 FROM "
                 "generate_series(%1 + 1, %1 + %2) n")
                 .arg(size.phones)
                 .arg(secondPhones);
}

// The callees' behaviour of one run, as "dial" commands of the simulated
// Asterisk; the second phones are drawn after the first ones, which are
// thus the same whatever their count.
QStringList outcomes(unsigned seed, double timeScale, int phones, int secondPhones)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0, 1);
    std::uniform_real_distribution<double> answer(2, 15);
    std::uniform_real_distribution<double> detection(1.5, 4);
    std::uniform_real_distribution<double> talk(20, 120);
    QStringList commands;
    for (int n = 1; n <= phones + secondPhones; ++n) {
        const bool person = share(random) < 0.7;
        const auto msecs = [timeScale](double seconds) { return qRound(seconds * 1000 * timeScale); };
        commands << QStringLiteral("dial %1 %2 after %3 %4 %5")
                        .arg(600000000 + n)
                        .arg(person ? QStringLiteral("human") : QStringLiteral("machine"))
                        .arg(msecs(answer(random)))
                        .arg(msecs(detection(random)))
                        .arg(msecs(talk(random)));
    }
    return commands;
}

bool oneRun(unsigned seed, double rate, double timeScale, const Size& size, int secondPhones, bool oldCap,
            const Programs& programs, Figures* figures)
{
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !db.exec(fixture(rate, size, secondPhones))) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    figures->loadAtStart = machineLoad();
    DaemonRun run(db, asteriskArguments(size.agents));
    QTemporaryDir scripts;
    if (!startRun(run, outcomes(seed, timeScale, size.phones, secondPhones), size.agents, timeScale, oldCap,
                  programs, scripts.filePath(QStringLiteral("registered.txt"))))
        return false;

    // Until every phone's call has ended, and the second phone's of every
    // first one that ended without a talk.
    const auto count = [&db](const QString& where) {
        return selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE "
                                              "sequenceid=1 AND ") +
                                   where)
            .toInt();
    };
    const int phones = size.phones;
    const auto ended = [&count, phones, secondPhones] {
        const QString first = QStringLiteral("phoneid <= %1").arg(phones);
        const QString second = QStringLiteral("phoneid > %1").arg(phones);
        return count(first + QStringLiteral(" AND hangupdate IS NOT NULL")) == phones
               && count(second + QStringLiteral(" AND hangupdate IS NOT NULL"))
                      >= count(first + QStringLiteral(" AND nextphonetocall <> 0 AND status <> 'complete'"))
               && (secondPhones == 0 || count(QStringLiteral("status IN ('launched', 'answered', 'assigned', "
                                                             "'inprocess')")) == 0);
    };
    // The daemon's one-second cycle is not scaled: a list dialled at a small
    // scale takes longer than its calls.
    QDeadlineTimer deadline(qRound64(9000.0 * size.phones * timeScale) + 600000);
    while (!ended() && !deadline.hasExpired())
        pause(500);
    if (deadline.hasExpired())
        std::fprintf(stderr, "not every call ended in time; figures of the calls that did\n");
    collect(db, run, size.agents, timeScale, figures);
    return true;
}

int main(const QStringList& arguments, const Size& size, double rate, double timeScale, unsigned firstSeed, int runs,
         bool oldCap, const Programs& programs)
{
    const int secondPhones = qBound(
        0, qRound(argumentValue(arguments, QStringLiteral("--second-phones"), 0) * size.phones), size.phones);
    std::printf("pacing, steady: %d phones (%d with a second phone), %d agents, maxsimultaneouscalls %d, "
                "maxlaunchsecond %d, maxautoattendrate %.2f, times x %.2f, daemon %s%s\n",
                size.phones, secondPhones, size.agents, size.simultaneous, size.perSecond, rate, timeScale,
                programs.daemon.isEmpty() ? "as built" : qPrintable(programs.daemon),
                oldCap ? ", without the pacing rule's cap (the caps before it)" : "");
    bool allWithin = true;
    double idleSum = 0;
    for (int i = 0; i < runs; ++i) {
        Figures figures;
        if (!oneRun(firstSeed + unsigned(i), rate, timeScale, size, secondPhones, oldCap, programs, &figures))
            return 1;
        allWithin = printRun(i + 1, firstSeed + unsigned(i), rate, figures) && allWithin;
        idleSum += figures.idleShare;
    }
    std::printf("every run within the targets: %s; mean agents idle %.3f\n", allWithin ? "yes" : "no",
                idleSum / runs);
    return allWithin ? 0 : 2;
}

} // namespace Steady

// The bursty scenario (see the top of this file).
namespace Bursty {

QString fixture(double rate, const Size& size)
{
    return campaignFixture(rate, size)
           + QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                            "phonenumber, contactid) SELECT 5, n, (600000000 + n)::text, 0 FROM "
                            "generate_series(1, %1) n;\n"
                            "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                            "status, firstincontact, nextphonetocall) SELECT 5, n, 1, 'unassigned', 1, 0 FROM "
                            "generate_series(1, %1) n")
                 .arg(size.phones);
}

QStringList outcomes(unsigned seed, double timeScale, int phones)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0, 1);
    std::uniform_real_distribution<double> answer(5, 25);
    std::uniform_real_distribution<double> quickAnswer(5, 10);
    std::uniform_real_distribution<double> ringing(20, 25);
    std::uniform_real_distribution<double> detection(1.5, 4);
    std::uniform_real_distribution<double> talk(20, 120);
    const auto msecs = [timeScale](double seconds) { return qRound(seconds * 1000 * timeScale); };
    QStringList commands;
    for (int n = 1; n <= phones; ++n) {
        const bool stretch = (n - 1) % 40 >= 30;
        const double draw = share(random);
        const double answerAfter = stretch ? quickAnswer(random) : answer(random);
        const double ringFor = ringing(random);
        const double detectAfter = detection(random);
        const double talkFor = talk(random);
        QString outcome;
        if (stretch ? draw < 0.9 : draw < 0.3)
            outcome = QStringLiteral("human after %1 %2 %3").arg(msecs(answerAfter)).arg(msecs(detectAfter)).arg(msecs(talkFor));
        else if (!stretch && draw < 0.6)
            outcome = QStringLiteral("machine after %1 %2").arg(msecs(ringFor)).arg(msecs(0.2));
        else if (!stretch && draw < 0.7)
            outcome = QStringLiteral("failure 4 17");
        else
            outcome = QStringLiteral("machine after %1 %2").arg(msecs(answerAfter)).arg(msecs(detectAfter));
        commands << QStringLiteral("dial %1 %2").arg(600000000 + n).arg(outcome);
    }
    return commands;
}

int connections(DaemonRun& run)
{
    return int(run.daemon().log().filter(QStringLiteral("Entered the state ConnectedState")).size());
}

bool oneRun(unsigned seed, double rate, double timeScale, const Size& size, const Programs& programs, bool oldCap,
            Figures* figures)
{
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !db.exec(fixture(rate, size))) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    figures->loadAtStart = machineLoad();
    DaemonRun run(db, asteriskArguments(size.agents));
    QTemporaryDir scripts;
    const QString registered = scripts.filePath(QStringLiteral("registered.txt"));
    if (!startRun(run, outcomes(seed, timeScale, size.phones), size.agents, timeScale, oldCap, programs,
                  registered))
        return false;

    const auto count = [&db](const QString& where) {
        return selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE ") +
                                   where)
            .toInt();
    };
    // The whole run is about 20 minutes of the campaign's time per 240
    // phones and 5 agents.
    const qint64 runMsecs = qRound64(1200000 * timeScale * (double(size.phones) / size.agents) / 48);
    const qint64 burstEvery = qRound64(90000 * timeScale);
    QElapsedTimer clock;
    clock.start();
    qint64 nextBurst = burstEvery;
    bool dropped = false;
    bool restarted = false;
    // The database's clock at the restart, as text.
    QString restartedAt;
    int logins = connections(run);
    int lastInFlight = -1;
    QElapsedTimer settledSince;
    settledSince.start();
    QDeadlineTimer deadline(runMsecs * 3 + 180000);
    while (!deadline.hasExpired()) {
        const qint64 now = clock.elapsed();
        if (now >= nextBurst) {
            // Every agent's call ends within the same second.
            for (int i = 0; i < size.agents; ++i)
                run.asterisk().command(QStringLiteral("agent hangup %1 16").arg(firstDevice + i));
            nextBurst += burstEvery;
        }
        if (!dropped && now >= runMsecs / 3) {
            dropped = true;
            run.asterisk().command(QStringLiteral("drop"));
        }
        if (!restarted && now >= 2 * runMsecs / 3) {
            restarted = true;
            restartedAt = selectValue(db, QStringLiteral("SELECT now()::text")).toString();
            run.daemon().signal(SIGTERM);
            if (!run.daemon().process().waitForFinished(60000)) {
                std::fprintf(stderr, "the daemon did not stop\n");
                return false;
            }
            run.daemon().setSeen(run.daemon().log().size());
            if (!run.daemon().start()) {
                std::fprintf(stderr, "the daemon did not start again\n");
                return false;
            }
        }
        // Each new login finds the idle PBX's devices unmonitored.
        const int seen = connections(run);
        if (seen != logins) {
            logins = seen;
            run.asterisk().play(registered, registrations(size.agents));
        }
        // Done once every phone was dialled and no call has ended for a
        // while (an attempt the daemon never finishes does not hold it up).
        if (restarted && count(QStringLiteral("status IN ('unassigned', 'launchpending')")) == 0) {
            const int inFlight = count(QStringLiteral("status IN ('launched', 'answered', 'assigned', 'inprocess')"));
            if (inFlight != lastInFlight) {
                lastInFlight = inFlight;
                settledSince.restart();
            }
            if (inFlight == 0 || settledSince.elapsed() > qRound64(120000 * timeScale))
                break;
        }
        pause(200);
    }
    if (deadline.hasExpired())
        std::fprintf(stderr, "not every call ended in time; figures of the calls that did\n");
    collect(db, run, size.agents, timeScale, figures);
    if (!restartedAt.isEmpty()) {
        const auto byLaunch = [&db, &restartedAt](const QString& when) {
            const QList<QVariantList> rows = selectRows(
                db, QStringLiteral("SELECT count(*) FILTER (WHERE status = 'autoattended'), count(*) FILTER "
                                   "(WHERE status IN ('autoattended', 'complete', 'inprocess')) FROM "
                                   "merovantis_predictivedialer_phonestatus WHERE launchdate %1 '%2'::timestamptz")
                        .arg(when, restartedAt));
            Window process;
            if (!rows.isEmpty()) {
                process.abandoned = rows.constFirst().value(0).toInt();
                process.persons = rows.constFirst().value(1).toInt();
            }
            return process;
        };
        figures->processes << byLaunch(QStringLiteral("<")) << byLaunch(QStringLiteral(">="));
    }
    return true;
}

int main(const Size& size, double rate, double timeScale, unsigned firstSeed, int runs, bool oldCap,
         const Programs& programs)
{
    std::printf("pacing, bursty: %d phones (a stretch of answering numbers in every 40), %d agents freeing together "
                "every 90 s, an AMI loss and a restart; maxsimultaneouscalls %d, maxlaunchsecond %d; limit %.2f; "
                "times x %.2f; daemon %s%s\n",
                size.phones, size.agents, size.simultaneous, size.perSecond, rate, timeScale,
                programs.daemon.isEmpty() ? "as built" : qPrintable(programs.daemon),
                oldCap ? ", without the pacing rule's cap (the caps before it)" : "");
    bool allWithin = true;
    for (int i = 0; i < runs; ++i) {
        Figures figures;
        if (!oneRun(firstSeed + unsigned(i), rate, timeScale, size, programs, oldCap, &figures))
            return 1;
        allWithin = printRun(i + 1, firstSeed + unsigned(i), rate, figures) && allWithin;
    }
    std::printf("every run within the targets: %s\n", allWithin ? "yes" : "no");
    return allWithin ? 0 : 2;
}

} // namespace Bursty

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (!DaemonBench::clusterGiven())
        return 1;
    const QStringList arguments = app.arguments();
    const bool bursty = arguments.contains(QStringLiteral("--bursty"));
    const int baseAgents = bursty ? 5 : 10;
    const int agents = qBound(1, int(argumentValue(arguments, QStringLiteral("--agents"), baseAgents)), 100);
    const int phones = std::max(
        1, int(argumentValue(arguments, QStringLiteral("--phones"), bursty ? 48 * agents : 20 * agents)));
    const Size size(agents, phones, baseAgents);
    const int runs = qMax(1, int(argumentValue(arguments, QStringLiteral("--runs"), bursty ? 2 : 3)));
    const double rate = argumentValue(arguments, QStringLiteral("--rate"), 0.05);
    const double timeScale = argumentValue(arguments, QStringLiteral("--time-scale"), bursty ? 0.4 : 0.15);
    // Run i draws its callees from seed first + i.
    const unsigned firstSeed = unsigned(argumentValue(arguments, QStringLiteral("--first-seed"), 1000));
    const qsizetype daemonAt = arguments.indexOf(QStringLiteral("--daemon"));
    const qsizetype asteriskAt = arguments.indexOf(QStringLiteral("--asterisk"));
    const Programs programs{daemonAt > 0 ? arguments.value(daemonAt + 1) : QString(),
                            asteriskAt > 0 ? arguments.value(asteriskAt + 1) : QString()};
    const bool oldCap = arguments.contains(QStringLiteral("--old-cap"));
    if (bursty)
        return Bursty::main(size, rate, timeScale, firstSeed, runs, oldCap, programs);
    return Steady::main(arguments, size, rate, timeScale, firstSeed, runs, oldCap, programs);
}
