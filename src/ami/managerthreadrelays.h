#ifndef MANAGERTHREADRELAYS_H
#define MANAGERTHREADRELAYS_H

#include <QList>
#include <QMetaMethod>
#include <QMetaType>
#include <QObject>

#include <memory>

class AmiClient;
class AsteriskStatus;
class ManagerThread;

// The relays of the extensions' signals to the manager thread object: one
// table of (registry name, signal, target, delivery) in
// managerthreadrelays.cpp. Each relayed signal reaches the manager thread's
// signal or slot of the same signature (the queue extension's queueUpdated
// reaches the status store's signal), so receivers in the main thread
// connect to the manager thread only.
//
// A relay is made when an extension is registered under its name and has
// the signal (matched by its normalized signature); a missing extension is
// skipped silently, a registered one without the signal is named in a
// library debug message, as a broken contract.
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
// Thread: made, fed and flushed in the manager thread (ManagerThread::run());
// the batches are delivered and freed in the main thread. A batch still
// unsent when the relays end is sent then.
class ManagerThreadRelays : public QObject
{
public:
    // `context`: the object in the main thread whose thread delivers the
    // batches (the manager thread object); a batch still on its way when it
    // is deleted is dropped.
    explicit ManagerThreadRelays(QObject* context);
    ~ManagerThreadRelays() override;

    // Once the client's extensions are added and before it connects.
    void connectExtensions(AmiClient* client, ManagerThread* thread, AsteriskStatus* status);
    // Relays `signal` of `sender` to `target` (a signal or slot of the same
    // parameters) of `receiver`, in the batches.
    bool relay(QObject* sender, const QMetaMethod& signal, QObject* receiver, const QMetaMethod& target);
    // Hands the signals relayed so far to the main thread now, before
    // anything the caller is about to send there on its own.
    void flush();

    // The dynamic slots the relayed signals reach (one per relay).
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

private:
    struct Route {
        QObject* receiver;
        int method;
        QList<QMetaType> types;
    };
    class Batch;

    QObject* m_context;
    QList<std::shared_ptr<const Route>> m_routes;
    std::shared_ptr<Batch> m_batch;
    bool m_flushPosted = false;
};

#endif // MANAGERTHREADRELAYS_H
