#include "ami/retrieval/parallelstate.h"
#include "ami/retrieval/sequencemachine.h"
#include "ami/retrieval/sequentialstate.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_statemachine {

namespace {

// What happened, in order, across every state of a test.
QStringList journal;

// A step whose outcome the test decides: at once inside start(), or later
// through finish() and fail().
class Step : public AbstractState
{
public:
    enum Mode { Wait, FinishAtStart, FailAtStart };

    Step(const QString& name, Mode mode = Wait)
        : m_name(name)
        , m_mode(mode)
    {
    }

    void start() override
    {
        ++starts;
        journal.append(QStringLiteral("start ") + m_name);
        if (m_mode == FinishAtStart)
            finish();
        else if (m_mode == FailAtStart)
            fail();
    }

    void finish() { emit finished(); }
    void fail() { emit failed(error()); }
    AmiError error() const
    {
        return AmiError::standardError(AmiError::PeerReadError, 0, m_name, QStringLiteral("failure of ") + m_name);
    }

    int starts = 0;

private:
    QString m_name;
    Mode m_mode;
};

// Containers that note when they are stopped.
class NotedSequence : public SequentialState
{
public:
    using SequentialState::SequentialState;
    void stop() override
    {
        journal.append(QStringLiteral("stop ") + objectName());
        SequentialState::stop();
    }
};

class NotedParallel : public ParallelState
{
public:
    using ParallelState::ParallelState;
    void stop() override
    {
        journal.append(QStringLiteral("stop ") + objectName());
        ParallelState::stop();
    }
};

template<typename Container>
Container* noted(const QString& name, QObject* context)
{
    auto* container = new Container;
    container->setObjectName(name);
    QObject::connect(container, &AbstractState::finished, context,
                     [name] { journal.append(QStringLiteral("finished ") + name); });
    QObject::connect(container, &AbstractState::failed, context, [name](const AmiError& error) {
        journal.append(QStringLiteral("failed ") + name + QStringLiteral(": ") + error.extensionName());
    });
    return container;
}

int debugMessages = 0;
QString lastDebugMessage;
void countDebugMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg) {
        ++debugMessages;
        lastDebugMessage = message;
    }
}

}

class TestStateMachine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sequenceWithoutInitialState();
    void sequenceRunsChildrenInTurn();
    void sequenceIgnoresStrayFinishes();
    void sequenceFailureStopsThenReports();
    void sequenceOfImmediateStepsFinishesInsideStart();
    void sequenceRunsAgain();
    void parallelFinishesAfterLastChild_data();
    void parallelFinishesAfterLastChild();
    void parallelFailureIsFinal();
    void parallelWithoutChildren();
    void failureClimbsTheTree();
    void treeFinishes();
};

void TestStateMachine::init()
{
    journal.clear();
}

void TestStateMachine::sequenceWithoutInitialState()
{
    SequenceMachine machine;
    machine.addState(new Step(QStringLiteral("a")));
    QSignalSpy finished(&machine, &AbstractState::finished);
    debugMessages = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countDebugMessages);
    machine.start();
    qInstallMessageHandler(previous);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(debugMessages, 1);
    QCOMPARE(lastDebugMessage, QStringLiteral("No initial state has been defined."));
    QVERIFY(journal.isEmpty());
}

void TestStateMachine::sequenceRunsChildrenInTurn()
{
    auto* sequence = noted<NotedSequence>(QStringLiteral("seq"), this);
    auto* a = new Step(QStringLiteral("a"));
    auto* b = new Step(QStringLiteral("b"));
    auto* c = new Step(QStringLiteral("c"));
    for (Step* step : {a, b, c})
        sequence->addState(step);
    sequence->setInitialState(a);
    sequence->addTransition(a, b);
    sequence->addTransition(b, c);
    QCOMPARE(a->parent(), sequence);

    sequence->start();
    QCOMPARE(journal, QStringList({"start a"}));
    a->finish();
    QCOMPARE(journal, QStringList({"start a", "start b"}));
    b->finish();
    c->finish();
    QCOMPARE(journal, QStringList({"start a", "start b", "start c", "stop seq", "finished seq"}));
    delete sequence;
}

void TestStateMachine::sequenceIgnoresStrayFinishes()
{
    auto* sequence = noted<NotedSequence>(QStringLiteral("seq"), this);
    auto* a = new Step(QStringLiteral("a"));
    auto* b = new Step(QStringLiteral("b"));
    auto* c = new Step(QStringLiteral("c"));
    for (Step* step : {a, b, c})
        sequence->addState(step);
    sequence->setInitialState(a);
    sequence->addTransition(a, b);
    sequence->addTransition(b, c);

    sequence->start();
    c->finish(); // not current
    a->finish();
    a->finish(); // twice
    QCOMPARE(journal, QStringList({"start a", "start b"}));
    QCOMPARE(c->starts, 0);
    delete sequence;
}

void TestStateMachine::sequenceFailureStopsThenReports()
{
    auto* sequence = noted<NotedSequence>(QStringLiteral("seq"), this);
    auto* a = new Step(QStringLiteral("a"));
    auto* b = new Step(QStringLiteral("b"));
    auto* c = new Step(QStringLiteral("c"));
    for (Step* step : {a, b, c})
        sequence->addState(step);
    sequence->setInitialState(a);
    sequence->addTransition(a, b);
    sequence->addTransition(b, c);
    QSignalSpy failed(sequence, &AbstractState::failed);

    sequence->start();
    a->finish();
    b->fail();
    b->finish(); // late news of the failed step
    QCOMPARE(journal, QStringList({"start a", "start b", "stop seq", "failed seq: b"}));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<AmiError>(), b->error());
    QCOMPARE(c->starts, 0);
    delete sequence;
}

void TestStateMachine::sequenceOfImmediateStepsFinishesInsideStart()
{
    SequenceMachine machine;
    Step* previous = nullptr;
    for (const char* name : {"a", "b", "c", "d"}) {
        auto* step = new Step(QString::fromLatin1(name), Step::FinishAtStart);
        machine.addState(step);
        if (previous)
            machine.addTransition(previous, step);
        else
            machine.setInitialState(step);
        previous = step;
    }
    QSignalSpy finished(&machine, &AbstractState::finished);
    machine.start();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(journal, QStringList({"start a", "start b", "start c", "start d"}));
}

void TestStateMachine::sequenceRunsAgain()
{
    SequenceMachine machine;
    auto* a = new Step(QStringLiteral("a"), Step::FinishAtStart);
    auto* b = new Step(QStringLiteral("b"));
    machine.addState(a);
    machine.addState(b);
    machine.setInitialState(a);
    machine.addTransition(a, b);
    QSignalSpy finished(&machine, &AbstractState::finished);

    machine.start();
    b->finish();
    machine.start();
    b->finish();
    QCOMPARE(finished.count(), 2);
    QCOMPARE(a->starts, 2);
    QCOMPARE(b->starts, 2);
}

void TestStateMachine::parallelFinishesAfterLastChild_data()
{
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("finishAtStart"); // index of a child that finishes inside start(), or -1
    QTest::newRow("in order") << QList<int> {0, 1, 2} << -1;
    QTest::newRow("reversed") << QList<int> {2, 1, 0} << -1;
    QTest::newRow("middle last") << QList<int> {0, 2, 1} << -1;
    QTest::newRow("first finishes while starting") << QList<int> {1, 2} << 0;
    QTest::newRow("last finishes while starting") << QList<int> {1, 0} << 2;
}

void TestStateMachine::parallelFinishesAfterLastChild()
{
    QFETCH(QList<int>, order);
    QFETCH(int, finishAtStart);

    ParallelState parallel;
    QList<Step*> steps;
    for (int i = 0; i < 3; ++i) {
        steps.append(new Step(QString::number(i), i == finishAtStart ? Step::FinishAtStart : Step::Wait));
        parallel.addState(steps.last());
    }
    parallel.addState(steps.first()); // a second time: still one child
    QSignalSpy finished(&parallel, &AbstractState::finished);

    parallel.start();
    for (Step* step : std::as_const(steps))
        QCOMPARE(step->starts, 1);
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(finished.count(), 0);
        steps.at(order.at(i))->finish();
    }
    QCOMPARE(finished.count(), 1);
    steps.at(order.first())->finish();
    QCOMPARE(finished.count(), 1);
}

void TestStateMachine::parallelFailureIsFinal()
{
    auto* parallel = noted<NotedParallel>(QStringLiteral("par"), this);
    auto* a = new Step(QStringLiteral("a"));
    auto* b = new Step(QStringLiteral("b"));
    auto* c = new Step(QStringLiteral("c"));
    for (Step* step : {a, b, c})
        parallel->addState(step);

    parallel->start();
    a->finish();
    b->fail();
    c->finish();
    c->fail();
    QCOMPARE(journal, QStringList({"start a", "start b", "start c", "stop par", "failed par: b", "stop par",
                                   "failed par: c"}));
    delete parallel;
}

void TestStateMachine::parallelWithoutChildren()
{
    ParallelState parallel;
    QSignalSpy finished(&parallel, &AbstractState::finished);
    parallel.start();
    QCOMPARE(finished.count(), 1);
}

// machine: a -> par{ b, inner: c -> d } -> e
void TestStateMachine::failureClimbsTheTree()
{
    auto* machine = noted<NotedSequence>(QStringLiteral("machine"), this);
    auto* par = noted<NotedParallel>(QStringLiteral("par"), this);
    auto* inner = noted<NotedSequence>(QStringLiteral("inner"), this);
    auto* a = new Step(QStringLiteral("a"), Step::FinishAtStart);
    auto* b = new Step(QStringLiteral("b"));
    auto* c = new Step(QStringLiteral("c"), Step::FinishAtStart);
    auto* d = new Step(QStringLiteral("d"));
    auto* e = new Step(QStringLiteral("e"));
    inner->addState(c);
    inner->addState(d);
    inner->setInitialState(c);
    inner->addTransition(c, d);
    par->addState(b);
    par->addState(inner);
    for (AbstractState* state : {static_cast<AbstractState*>(a), static_cast<AbstractState*>(par),
                                 static_cast<AbstractState*>(e)})
        machine->addState(state);
    machine->setInitialState(a);
    machine->addTransition(a, par);
    machine->addTransition(par, e);
    QSignalSpy failed(machine, &AbstractState::failed);

    machine->start();
    QCOMPARE(journal, QStringList({"start a", "start b", "start c", "start d"}));
    journal.clear();
    d->fail();
    QCOMPARE(journal, QStringList({"stop inner", "failed inner: d", "stop par", "failed par: d", "stop machine",
                                   "failed machine: d"}));
    QCOMPARE(failed.at(0).at(0).value<AmiError>().errorDescription(), QStringLiteral("failure of d"));
    journal.clear();
    b->finish();
    d->finish();
    QVERIFY(journal.isEmpty());
    QCOMPARE(e->starts, 0);
    delete machine;
}

void TestStateMachine::treeFinishes()
{
    SequenceMachine machine;
    auto* par = new ParallelState;
    auto* inner = new SequentialState;
    auto* b = new Step(QStringLiteral("b"));
    auto* c = new Step(QStringLiteral("c"), Step::FinishAtStart);
    auto* d = new Step(QStringLiteral("d"));
    auto* e = new Step(QStringLiteral("e"), Step::FinishAtStart);
    inner->addState(c);
    inner->addState(d);
    inner->setInitialState(c);
    inner->addTransition(c, d);
    par->addState(b);
    par->addState(inner);
    machine.addState(par);
    machine.addState(e);
    machine.setInitialState(par);
    machine.addTransition(par, e);
    QSignalSpy finished(&machine, &AbstractState::finished);

    machine.start();
    d->finish();
    QCOMPARE(e->starts, 0);
    b->finish();
    QCOMPARE(e->starts, 1);
    QCOMPARE(finished.count(), 1);
}

} // namespace tst_statemachine

KESTROVANE_TEST_GUILESS_MAIN(tst_statemachine::TestStateMachine)
#include "tst_statemachine.moc"
