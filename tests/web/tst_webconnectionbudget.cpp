#include "web/webconnectionbudget.h"
#include "web/webrequestcontext.h"
#include "support/testmain.h"

#include <QTest>

#include <chrono>
#include <future>
#include <memory>

namespace tst_webconnectionbudget {

// What a connection's reply budget lets start, when it sends a writer to its
// spool file, and that its writers never wait. Each row is a script for one
// connection with a bound of 100 bytes, one step a line:
//   open N          the request at N is dispatched
//   grow N B [S]    its writer, on a thread of its own, has B bytes in memory
//                   (and S in its spool) and goes on at once, told to keep
//                   them in memory
//   spool N B [S]   the same, told to move them to its spool
//   abandoned N B   the same writer is let go instead, its request answered
//                   empty
//   answer N        its reply reaches the connection
//   held M S        the replies done (unsent, or waiting for an earlier one)
//                   hold M bytes in memory and S in spool files
//   close           the connection goes
//   room yes|no     whether a further request may start
//   watch yes|no    asks to be resumed once there is room: whether it was kept
//   resumed K       the resumes called so far
// The real path, a daemon whose clients never read, is in the end-to-end
// test of hostile input.
class TestWebConnectionBudget : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
};

void TestWebConnectionBudget::script_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::newRow("within the bound")
        << QStringList{"open 1", "open 2", "grow 2 60", "grow 1 30", "room yes", "watch no", "resumed 0"};
    QTest::newRow("a writer past the bound goes on to its spool; the next request waits")
        << QStringList{"open 1", "grow 1 50", "open 2", "spool 2 80", "spool 2 400", "room no", "spool 1 90", "room no"};
    QTest::newRow("reaching the bound exactly leaves no room")
        << QStringList{"open 1", "spool 1 100", "room no", "grow 1 99", "room yes"};
    QTest::newRow("replies done in memory count for the writer")
        << QStringList{"open 1", "grow 1 60", "held 40 0", "spool 1 60", "held 39 0", "grow 1 60"};
    QTest::newRow("spooled bytes hold the next request, not the memory")
        << QStringList{"open 1", "grow 1 10 400", "room no", "held 0 500", "grow 1 10 400", "answer 1", "room no",
                       "open 2", "grow 2 80", "held 0 0", "room yes"};
    QTest::newRow("resumed once the unsent replies drain below the bound")
        << QStringList{"open 1", "spool 1 300", "watch yes", "held 300 0", "answer 1",  "resumed 0",
                       "room no", "held 150 0", "resumed 0",  "held 99 0", "resumed 1", "room yes", "held 0 0",
                       "resumed 1"};
    QTest::newRow("replies waiting for an earlier one count until written")
        << QStringList{"open 1", "open 2", "spool 2 120", "watch yes", "held 0 120", "answer 2", "resumed 0",
                       "answer 1", "held 10 0", "resumed 1"};
    QTest::newRow("a later watch takes the place of the earlier")
        << QStringList{"held 500 0", "watch yes", "watch yes", "held 0 0", "resumed 1"};
    QTest::newRow("a close resumes, so that the waiting requests are dropped")
        << QStringList{"held 500 0", "watch yes", "close", "resumed 1", "room yes", "watch no"};
    QTest::newRow("a gone connection lets no reply grow")
        << QStringList{"open 1", "grow 1 20", "close", "abandoned 1 40", "open 2", "abandoned 2 20"};
}

void TestWebConnectionBudget::script()
{
    QFETCH(QStringList, script);
    auto budget = std::make_shared<WebConnectionBudget>(100);
    int resumed = 0;
    for (const QString& step : std::as_const(script)) {
        const QStringList word = step.split(QLatin1Char(' '));
        const QString& verb = word.at(0);
        const QString argument = word.value(1);
        const quint64 n = argument.toULongLong();
        if (verb == QLatin1String("open")) {
            budget->open(n);
        } else if (verb == QLatin1String("answer")) {
            budget->answered(n);
        } else if (verb == QLatin1String("held")) {
            budget->setHeld(word.at(1).toLongLong(), word.at(2).toLongLong());
        } else if (verb == QLatin1String("close")) {
            budget->close();
        } else if (verb == QLatin1String("room")) {
            QVERIFY2(budget->hasRoom() == (argument == QLatin1String("yes")),
                     qPrintable(step + QStringLiteral(": %1 bytes").arg(budget->bytes())));
        } else if (verb == QLatin1String("watch")) {
            QCOMPARE(budget->callWhenRoom([&resumed] { ++resumed; }), argument == QLatin1String("yes"));
        } else if (verb == QLatin1String("resumed")) {
            QVERIFY2(resumed == argument.toInt(), qPrintable(step + QStringLiteral(": %1").arg(resumed)));
        } else if (verb == QLatin1String("grow") || verb == QLatin1String("spool")
                   || verb == QLatin1String("abandoned")) {
            const qint64 memory = word.at(2).toLongLong();
            const qint64 spooled = word.value(3).toLongLong();
            auto context = std::make_shared<WebRequestContext>(WebRequest(), [](const WebReply&) {});
            context->setBudget(budget, n);
            enum class Told { Memory, Spool, Abandoned };
            auto done = std::async(std::launch::async, [context, memory, spooled] {
                const WebConnectionBudget::Building building(context.get());
                try {
                    return WebConnectionBudget::building(memory, spooled) ? Told::Spool : Told::Memory;
                } catch (const WebConnectionBudget::Abandoned&) {
                    return Told::Abandoned;
                }
            });
            // A writer that waited would not be back: generously bounded, so
            // a loaded machine does not fail it.
            QVERIFY2(done.wait_for(std::chrono::seconds(30)) == std::future_status::ready, qPrintable(step));
            const Told told = done.get();
            const Told expected = verb == QLatin1String("grow")    ? Told::Memory
                                  : verb == QLatin1String("spool") ? Told::Spool
                                                                   : Told::Abandoned;
            QVERIFY2(told == expected, qPrintable(step + QStringLiteral(": told %1").arg(int(told))));
            QCOMPARE(context->hasReplied(), verb == QLatin1String("abandoned"));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }
}

} // namespace tst_webconnectionbudget

KESTROVANE_TEST_GUILESS_MAIN(tst_webconnectionbudget::TestWebConnectionBudget)
#include "tst_webconnectionbudget.moc"
