#ifndef MANAGERTHREADRELAYS_H
#define MANAGERTHREADRELAYS_H

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>

class AmiClient;
class AsteriskStatus;
class ManagerThread;

// The relays of the extensions' signals to the manager thread object, made
// in connectExtensions() (managerthreadrelays.cpp) in a fixed order. Each
// relayed signal reaches the manager thread's signal or slot of the same
// parameters (the queue extension's queueUpdated reaches the status store's
// signal), so receivers in the main thread connect to the manager thread
// only. Signals and targets are member-function pointers: a relay whose
// target does not take the signal's arguments does not compile.
//
// An extension is found by its class (AmiClient::extension<T>()); when none
// of that class is registered under its class name its relays are skipped
// silently.
//
// Batches. The extensions emit in the manager thread, and every target lives
// in the main thread. Rather than one queued call (and one wake-up of the
// main thread) per signal, the relays copy each signal's arguments into a
// batch and hand the whole batch over in one queued call, after the manager
// thread has finished the work at hand (the read that produced the
// signals): the main thread then calls the targets in emission order. The
// client's own reports to the main thread (ready, errors, the connection's
// errors) travel in the same batches, so their order among the relayed
// signals stays as emitted. Only the keep-alive extension's quit request is
// delivered on its own: the manager thread names its sender.
//
// Bound. The relayed calls handed over and not yet delivered are counted;
// while they number maxUndelivered or more, isBehind() says so and the
// manager thread stops reading the AMI socket (AmiConnection::setReadGate()),
// so that a backlog stays in the kernel and in Asterisk instead of the main
// thread's queue, and the main thread's timers and signals get their turn
// between batches.
//
// Thread: made, fed and flushed in the manager thread (ManagerThread::run());
// the batches are delivered and freed in the main thread. A batch still
// unsent when the relays end is sent then.
class ManagerThreadRelays : public QObject
{
public:
    // `context`: the object in the main thread whose thread delivers the
    // batches (the manager thread object); a batch still on its way when it
    // is deleted is dropped, and with it the calls of `receiver`s that are
    // its children.
    explicit ManagerThreadRelays(QObject* context);
    ~ManagerThreadRelays() override;

    // Once the client's extensions are added and before it connects.
    void connectExtensions(AmiClient* client, ManagerThread* thread, AsteriskStatus* status);

    // Relays `signal` of `sender` to `target` of `receiver` (a signal or a
    // slot taking the signal's arguments), in the batches. The arguments are
    // copied when the signal is emitted.
    template <typename Sender, typename SignalClass, typename... Arguments, typename Receiver, typename Target>
    void relay(Sender* sender, void (SignalClass::*signal)(Arguments...), Receiver* receiver, Target target)
    {
        QObject::connect(
            sender, signal, this,
            [this, receiver, target](Arguments... arguments) {
                append([receiver, target, values = std::tuple<std::decay_t<Arguments>...>(arguments...)] {
                    std::apply([receiver, target](const auto&... value) { std::invoke(target, receiver, value...); },
                               values);
                });
            },
            Qt::DirectConnection);
    }

    // Hands the signals relayed so far to the main thread now, before
    // anything the caller is about to send there on its own.
    void flush();

    // The most relayed calls on their way to the main thread before
    // isBehind() answers true.
    static constexpr qsizetype maxUndelivered = 20000;
    // Relayed calls handed over and not yet delivered (any thread).
    qsizetype undelivered() const { return m_undelivered->load(); }
    bool isBehind() const { return undelivered() >= maxUndelivered; }

private:
    // The relayed calls not handed over yet, each with its copies of the
    // arguments, in emission order.
    using Batch = QList<std::function<void()>>;

    // Adds one relayed call to the batch, and has the batch handed over once
    // the manager thread is done with the work at hand.
    void append(std::function<void()> call);

    QObject* m_context;
    std::shared_ptr<Batch> m_batch;
    // Shared with the batches on their way: one delivered after the relays
    // ended counts down a counter that still exists.
    std::shared_ptr<std::atomic<qsizetype>> m_undelivered;
    bool m_flushPosted = false;
};

#endif // MANAGERTHREADRELAYS_H
