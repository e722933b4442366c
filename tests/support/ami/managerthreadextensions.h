#ifndef MANAGERTHREADEXTENSIONS_H
#define MANAGERTHREADEXTENSIONS_H

#include "ami/client/amiextension.h"
#include "ami/managerthread.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QString>

// The real extensions of a ManagerThread's runs, for tests that drive them:
// setup() adds the standard set to each new client, as the program does, and
// notes every extension of it, so that the test thread can find the
// extensions of the current run (and tell that a run's extensions are gone).
//
// Threads: setup() runs in the manager thread, the look-ups in the test
// thread; the notes are locked. Use an extension found here only through
// queued calls or by emitting its signals in its own thread.
class ManagerThreadExtensions
{
public:
    ManagerThread::ClientSetup setup();

    // The extension of the latest run registered under `name`; null once
    // that run has deleted it.
    AmiExtension* extension(const QString& name) const;
    template <typename T>
    T* extension() const
    {
        return qobject_cast<T*>(extension(extensionName<T>()));
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, QPointer<AmiExtension>> m_extensions; // m_mutex
};

#endif // MANAGERTHREADEXTENSIONS_H
