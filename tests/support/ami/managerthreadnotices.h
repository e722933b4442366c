#ifndef MANAGERTHREADNOTICES_H
#define MANAGERTHREADNOTICES_H

#include <QMetaObject>
#include <QObject>
#include <QTest>

#include <functional>
#include <thread>

// Runs `emitSignals` in a thread of its own, as the manager thread's relays
// emit, and waits until `receiver` (living in this thread) has handled the
// notices they queued: they arrive in emission order, so one more queued call
// behind them is a barrier. False when that did not happen within the limit,
// which is generous: the machine may be loaded.
inline bool emitAsManagerThread(QObject* receiver, const std::function<void()>& emitSignals,
                                int timeoutMs = 60000)
{
    std::thread(emitSignals).join();
    bool reached = false;
    QMetaObject::invokeMethod(receiver, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, timeoutMs);
}

#endif // MANAGERTHREADNOTICES_H
