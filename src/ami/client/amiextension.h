#ifndef AMIEXTENSION_H
#define AMIEXTENSION_H

#include "ami/protocol/amierror.h"
#include "ami/protocol/amievent.h"
#include "ami/protocol/amiresponse.h"
#include "ami/client/managerdata.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class Agent;
class AmiExtensionManager;
class AsteriskStatus;
class ChannelInstance;
class ChannelRelation;
class PeerList;
class Queue;
class ReadWriteLock;

// The registry name of the extension class T: every extension registers
// under its own class name ("CallStatusExtension").
template <typename T>
QString extensionName()
{
    return QString::fromLatin1(T::staticMetaObject.className());
}

// Base of every AMI feature: an extension sends actions through its manager,
// receives the responses to its own actions and the events whose names (or
// patterns) it lists in eventsAttended().
//
// Thread: created by AmiExtensionManager::addExtension() in the manager
// thread, a QObject child of the manager, and used there only; other threads
// reach an extension through the manager thread, which posts typed calls of
// its slots there, queued.
//
// The manager calls, all in the manager thread:
// - attendResponse() with a response to one of its actions, actionFailed()
//   instead when the response's "Response" header is "Error";
// - attendEvent() with every event it registered for, while its events are
//   enabled (responses still come while they are disabled);
// - slotConnected(), slotDisconnected(), slotReady() on the connection's news.
// Failures are reported by errorHappened() or warningHappened(), which the
// manager relays.
class AmiExtension : public QObject
{
    Q_OBJECT

public:
    explicit AmiExtension(AmiExtensionManager* manager);
    ~AmiExtension() override;

    // The registry name: the class name ("CallStatusExtension").
    virtual QString name() const = 0;
    virtual void actionFailed(const AmiResponse& response);
    virtual void attendEvent(const AmiEvent& event);
    virtual void attendResponse(const AmiResponse& response);
    // Event names (only letters, digits and underscores: matched exactly) and
    // patterns (anything else: a regular expression matched against the whole
    // event name without regard to case), read once at registration.
    virtual QStringList eventsAttended() const;

    bool eventsEnabled() const { return m_eventsEnabled; }

    int serverId() const;
    AsteriskStatus* asteriskStatus() const;
    const ManagerData& managerData() const;
    QString managerVersion() const;
    // A sibling extension by registry name, or null.
    AmiExtension* extension(const QString& name) const;
    // The sibling extension of class T, registered under its class name;
    // null when none is, or when the one registered is of another class.
    // Calls on it are checked by the compiler, not looked up by name.
    template <typename T>
    T* extension() const
    {
        return qobject_cast<T*>(extension(extensionName<T>()));
    }
    AmiExtensionManager* manager() const { return m_manager; }

public slots:
    void disableEvents();
    void enableEvents();
    virtual void slotConnected();
    virtual void slotDisconnected();
    virtual void slotReady();

signals:
    void errorHappened(const AmiError& error);
    void warningHappened(const AmiError& error);

protected:
    // Numbers the action and sends it; its response comes back to this extension.
    void sendAction(const AmiAction& action);
    // Ends a multi-event answer: events carrying the action's ActionID come
    // with origin 2 from now on. Called with the action attached to the
    // event that completes the answer.
    void setActionCompleted(const AmiAction& action);

private:
    AmiExtensionManager* const m_manager;
    bool m_eventsEnabled = true;
};

// The sibling extension of class T that an extension calls directly, in the
// manager thread: looked up on first use and kept while it lives; looked up
// again after a miss (it may not be registered yet, or not at all). Member
// of the calling extension, built with it.
template <typename T>
class SiblingExtension
{
public:
    explicit SiblingExtension(const AmiExtension* owner)
        : m_owner(owner)
    {
    }

    // Null when no extension of class T is registered under its class name.
    T* get()
    {
        if (!m_sibling)
            m_sibling = m_owner->extension<T>();
        return m_sibling.data();
    }

private:
    const AmiExtension* const m_owner;
    QPointer<T> m_sibling;
};

#endif // AMIEXTENSION_H
