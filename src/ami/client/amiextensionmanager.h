#ifndef AMIEXTENSIONMANAGER_H
#define AMIEXTENSIONMANAGER_H

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amierror.h"
#include "ami/protocol/amievent.h"
#include "ami/protocol/amiresponse.h"
#include "ami/client/managerdata.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

class AmiExtension;
class AmiExtensionFactory;
class AsteriskStatus;

// Owns the extensions of one AMI server, numbers the actions they send and
// routes responses and events back to them.
//
// Thread: lives in the manager thread with the reader, the writer and every
// extension; all calls and signal connections are direct and happen there, so
// the tables need no lock.
//
// ActionIDs: every action sent through sendAction() goes out with the
// ActionID "Merovantis-<n>", or "Merovantis-<n>-<caller part>" when the action
// carried an ActionID of its own. n is a random number that is never one of
// an action still waiting for its answer. Responses and events come back with
// the caller part restored as their ActionID, or without an ActionID header
// when the caller set none.
//
// Routing: a response goes to the extension that sent its action
// (actionFailed() when its "Response" is "Error", attendResponse()
// otherwise), with the sent action attached. The action stays pending after
// a successful response when it expects associated events, until its owner
// calls setActionCompleted(). An event goes first to every extension
// registered for its exact name, the most recently registered first, then to
// every extension whose pattern matches the whole name regardless of case,
// each once per matching entry; extensions with events disabled are skipped.
class AmiExtensionManager : public QObject
{
    Q_OBJECT

public:
    AmiExtensionManager(int serverId, AsteriskStatus* status, QObject* parent = nullptr);
    ~AmiExtensionManager() override;

    // Creates the factory's extension and registers it under its name(),
    // replacing (and deleting) an extension registered under that name
    // before. The caller keeps the factory.
    void addExtension(AmiExtensionFactory* factory);
    // By registry name, exact and case-sensitive; null when none.
    AmiExtension* extension(const QString& name) const;
    // The registered names, sorted.
    QStringList extensionNames() const;

    // Removes the action's number from the pending actions.
    void setActionCompleted(const AmiAction& action);
    bool isPending(int actionNumber) const { return m_pending.contains(actionNumber); }

    // The ActionID prefix of this program, "Merovantis-".
    static QString actionIdPrefix();
    static bool isMerovantisActionId(const QString& actionId);
    // The caller part; the id unchanged when it is not ours.
    static QString removeMerovantisActionId(const QString& actionId);
    // The action number; -1 when the id is not ours or its number is no number.
    static int findMerovantisActionId(const QString& actionId);

    void setManagerData(const ManagerData& data) { m_managerData = data; }
    const ManagerData& managerData() const { return m_managerData; }
    void setManagerVersion(const QString& version) { m_managerVersion = version; }
    QString managerVersion() const { return m_managerVersion; }
    AsteriskStatus* asteriskStatus() const { return m_status; }
    int serverId() const { return m_serverId; }

    // Seam for tests: where action numbers come from (default: random
    // numbers from 1 up). A number still in use is drawn again.
    void setActionNumberSource(const std::function<int()>& source);

    // Re-reads the group-less key ExternalPrefix of the configuration file
    // into managerData(). Posted by the manager thread, queued, on a
    // configuration reload.
    Q_INVOKABLE void updateExternalPrefix();

public slots:
    void dispatchEvent(const AmiEvent& event);
    void dispatchResponse(const AmiResponse& response);
    // Numbers, records and emits the action; `owner` (may be null) gets its response.
    void sendAction(const AmiAction& action, AmiExtension* owner);
    // The writer refused the numbered action (see AmiWriter::actionRefused):
    // it leaves the pending actions and its owner gets actionFailed() with a
    // response "Response: Error" whose Message says it was not sent, so that
    // nobody waits for an answer that cannot come.
    void actionRefused(const AmiAction& action);
    void setConnected();
    void setDisconnected();
    void setReady();

signals:
    // The numbered action, for the writer.
    void actionSent(const AmiAction& action);
    void errorHappened(const AmiError& error);
    void warningHappened(const AmiError& error);

private:
    struct Pattern {
        QRegularExpression expression;
        QPointer<AmiExtension> extension;
    };

    int nextActionNumber();
    void forget(AmiExtension* extension);
    QList<QPointer<AmiExtension>> extensionsByName() const;
    QList<QPointer<AmiExtension>> patternListeners(const QString& eventName);

    AsteriskStatus* m_status;
    ManagerData m_managerData;
    QString m_managerVersion;
    int m_serverId;
    // Listeners per event name, in registration order.
    QHash<QString, QList<QPointer<AmiExtension>>> m_exactListeners;
    QList<Pattern> m_patternListeners;
    // Per event name, the extensions of the patterns that match it, in
    // pattern order; emptied whenever m_patternListeners changes.
    QHash<QString, QList<QPointer<AmiExtension>>> m_patternMatches;
    QMap<QString, QPointer<AmiExtension>> m_extensions;
    // Copies of the sent actions (id set, ActionID as the caller gave it).
    QHash<int, AmiAction> m_pending;
    QHash<int, QPointer<AmiExtension>> m_owners;
    std::function<int()> m_numberSource;
};

#endif // AMIEXTENSIONMANAGER_H
