#include "web/webconnectionbudget.h"
#include "web/webrequestcontext.h"
#include "support/testmain.h"

#include <QTest>

#include <chrono>
#include <future>
#include <map>
#include <memory>

namespace tst_webconnectionbudget {

// When a reply being built may grow past its connection's bound. Each row
// is a script for one connection with a bound of 100 bytes, one step a line:
//   open N          the request at N is dispatched
//   grow N B        its writer, on a thread of its own, reaches B bytes
//   answer N        its reply reaches the connection
//   held U W        the socket has U bytes unsent, W wait for an earlier reply
//   close           the connection goes
//   goes N          the writer of N went on
//   waits N         the writer of N still waits
//   abandoned N     the writer of N was let go, its request answered empty
// The real path, a daemon whose clients never read, is in the end-to-end
// test of hostile input.
class TestWebConnectionBudget : public QObject
{
    Q_OBJECT

private slots:
    void growth_data();
    void growth();
};

namespace {

struct Writer
{
    std::shared_ptr<WebRequestContext> context;
    std::future<bool> done;
};

} // namespace

void TestWebConnectionBudget::growth_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::newRow("within the bound") << QStringList{"open 1", "open 2", "grow 2 60", "goes 2", "grow 1 30", "goes 1"};
    QTest::newRow("a later one waits for the earlier to be answered and sent")
        << QStringList{"open 1",    "open 2",   "grow 1 50", "goes 1",   "grow 2 80",
                       "waits 2",   "held 50 0", "answer 1", "waits 2", "held 0 0", "goes 2"};
    QTest::newRow("the oldest unanswered grows alone past the bound, later replies waiting for it")
        << QStringList{"open 1", "open 2", "answer 2", "held 0 500", "grow 1 300", "goes 1"};
    QTest::newRow("the oldest unanswered waits for what its socket has unsent")
        << QStringList{"held 500 0", "open 1", "grow 1 200", "waits 1", "held 40 0", "waits 1", "held 0 0", "goes 1"};
    QTest::newRow("the oldest being built goes alone while the oldest unanswered has not begun")
        << QStringList{"open 1",  "open 2",     "open 3",   "grow 2 200", "goes 2",   "grow 3 200",
                       "waits 3", "held 0 200", "answer 2", "waits 3",    "answer 1", "held 0 0", "goes 3"};
    QTest::newRow("a waiter is let go when its connection goes")
        << QStringList{"held 500 0", "open 1", "open 2", "grow 2 200", "waits 2", "close", "abandoned 2"};
    QTest::newRow("a gone connection lets no reply grow")
        << QStringList{"open 1", "close", "grow 1 20", "abandoned 1"};
}

void TestWebConnectionBudget::growth()
{
    QFETCH(QStringList, script);
    WebConnectionBudget budget(100);
    auto shared = std::shared_ptr<WebConnectionBudget>(&budget, [](WebConnectionBudget*) {});
    std::map<quint64, Writer> writers;
    for (const QString& step : std::as_const(script)) {
        const QStringList word = step.split(QLatin1Char(' '));
        const QString& verb = word.at(0);
        const quint64 n = word.size() > 1 ? word.at(1).toULongLong() : 0;
        if (verb == QLatin1String("open")) {
            budget.open(n);
        } else if (verb == QLatin1String("answer")) {
            budget.answered(n);
        } else if (verb == QLatin1String("held")) {
            budget.setHeld(word.at(1).toLongLong(), word.at(2).toLongLong());
        } else if (verb == QLatin1String("close")) {
            budget.close();
        } else if (verb == QLatin1String("grow")) {
            const qint64 bytes = word.at(2).toLongLong();
            const qint64 before = budget.bytes();
            Writer& writer = writers[n];
            writer.context = std::make_shared<WebRequestContext>(WebRequest(), WebRequestContext::Sink());
            writer.context->setBudget(shared, n);
            writer.done = std::async(std::launch::async, [context = writer.context, bytes] {
                const WebConnectionBudget::Building building(context.get());
                try {
                    WebConnectionBudget::building(bytes);
                    return true;
                } catch (const WebConnectionBudget::Abandoned&) {
                    return false;
                }
            });
            // Counted before the next step, whether it goes or waits.
            QTRY_VERIFY_WITH_TIMEOUT(budget.bytes() == before + bytes
                                         || writer.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                                     30000);
        } else if (verb == QLatin1String("waits")) {
            // A writer that should wait is given time to go wrongly.
            QVERIFY2(writers[n].done.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout,
                     qPrintable(step));
        } else if (verb == QLatin1String("goes") || verb == QLatin1String("abandoned")) {
            Writer& writer = writers[n];
            QVERIFY2(writer.done.wait_for(std::chrono::seconds(30)) == std::future_status::ready, qPrintable(step));
            QCOMPARE(writer.done.get(), verb == QLatin1String("goes"));
            QCOMPARE(writer.context->hasReplied(), verb == QLatin1String("abandoned"));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }
    // No writer is left waiting on a budget about to go.
    budget.close();
    for (auto& [n, writer] : writers) {
        if (writer.done.valid())
            writer.done.wait();
    }
}

} // namespace tst_webconnectionbudget

KESTROVANE_TEST_GUILESS_MAIN(tst_webconnectionbudget::TestWebConnectionBudget)
#include "tst_webconnectionbudget.moc"
