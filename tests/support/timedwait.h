#ifndef TIMEDWAIT_H
#define TIMEDWAIT_H

#include <QTest>

// Waits bounded by time, not by a count of steps: QTRY_*_WITH_TIMEOUT of Qt
// 6.4 counts 50-ms steps, so a condition that takes a while to evaluate (a
// query on a loaded server) makes it wait many times its limit. These wait
// with QTest::qWaitFor() until `timeoutMSecs` have passed, then check once
// more, so that a failure prints the values seen (QCOMPARE) or the message.
#define KV_TRY_VERIFY2(expression, message, timeoutMSecs)                                                             \
    do {                                                                                                               \
        (void)QTest::qWaitFor([&]() { return bool(expression); }, timeoutMSecs);                                             \
        QVERIFY2(expression, message);                                                                                 \
    } while (false)

#define KV_TRY_VERIFY(expression, timeoutMSecs)                                                                        \
    do {                                                                                                               \
        (void)QTest::qWaitFor([&]() { return bool(expression); }, timeoutMSecs);                                             \
        QVERIFY(expression);                                                                                           \
    } while (false)

#define KV_TRY_COMPARE(actual, expected, timeoutMSecs)                                                                 \
    do {                                                                                                               \
        (void)QTest::qWaitFor([&]() { return bool((actual) == (expected)); }, timeoutMSecs);                                 \
        QCOMPARE(actual, expected);                                                                                    \
    } while (false)

// QSignalSpy::wait() counts only the signals that come while it waits: one
// that another thread sends between the step causing it and the wait is
// missed, and the wait runs its whole time. This waits until the spy has
// caught `count` signals, whenever they came.
#define KV_WAIT_FOR_SIGNALS(spy, count, timeoutMSecs)                                                                  \
    KV_TRY_VERIFY2((spy).size() >= (count),                                                                            \
                   qPrintable(QStringLiteral("%1 of %2 signals caught").arg((spy).size()).arg(count)), timeoutMSecs)

#endif // TIMEDWAIT_H
