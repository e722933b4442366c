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

#endif // TIMEDWAIT_H
