#ifndef EXTENSIONHARNESS_H
#define EXTENSIONHARNESS_H

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amierror.h"
#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/client/managerdata.h"

#include "support/testenvironment.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AmiReader;
class AsteriskStatus;

// Runs AMI extensions in the test's own thread, without a socket: the real
// AmiExtensionManager (ActionID numbering, pending actions, origins, routing)
// over a fake connection that records what the extensions write and feeds
// back what the test makes Asterisk say.
//
// - Program root: the harness owns a TestEnvironment (a temporary program
//   root with its configuration file and log folder). Do not create another
//   TestEnvironment while a harness lives; write settings through
//   environment().writeConfig().
// - Action numbers are 1, 2, 3 ... in sending order, so the first action goes
//   out with the ActionID "Merovantis-1" (or "Merovantis-1-<own part>").
// - The manager protocol version of the login banner is "1.1" until
//   setManagerVersion() changes it; the server settings are ManagerData's
//   defaults until setManagerData().
// - Written actions are kept as the manager emitted them (ActionID rewritten,
//   id set, user values kept) together with their wire bytes as the writer
//   makes them (empty for an action the writer refuses: its owner gets
//   actionFailed() at once, as in the program, and no automatic reply).
// - What Asterisk says reaches the manager's dispatchResponse() and
//   dispatchEvent(), so the extension gets it exactly as in the program:
//   ActionID prefix removed, pending action attached, origin set. Scripts go
//   through the real reader in the text form of SimulatedAsteriskScript
//   ("${ActionID}" stands for the answered action's ActionID; a response gets
//   its ActionID line without asking); the structured helpers build the
//   message from headers and skip the reader.
// - Nothing is delivered later than asked, except the automatic replies:
//   those are queued, as a real answer comes after the send returns, so they
//   arrive on the next turn of the event loop (QTRY_*, QSignalSpy::wait).
//
// Example:
//
//     ExtensionHarness h;
//     h.setManagerVersion(QStringLiteral("1.0"));
//     auto* version = h.add<VersionExtension>();
//     QSignalSpy found(version, &VersionExtension::asteriskVersionFound);
//     version->queryAsteriskVersion();
//     QCOMPARE(h.lastAction().value("Command"), QStringLiteral("show version"));
//     QVERIFY(h.replyToLast("Command", SimulatedAsteriskScript::commandResponse(
//         {"Asterisk 1.4.21 built by root @ pbx on a i686 running Linux on 2008-07-29 16:07:27 UTC"})));
//     QCOMPARE(found.count(), 1);
//     QVERIFY(h.mainLogEntries().contains("Asterisk version: 1.4.21"));
//
//     StoreFixture(h.status()).peer("SIP/100");   // see storefixture.h
//     h.event("Hangup", {{"Channel", "SIP/100-00000001"}, {"Cause", "16"}});
//     h.autoAnswer("Ping", {{"Ping", "Pong"}});
//
// Not thread-safe: create and use it in the test thread only.
class ExtensionHarness : public QObject
{
    Q_OBJECT

public:
    typedef QHash<QString, QString> Headers;

    struct WrittenAction {
        AmiAction action; // as the manager emitted it: "ActionID" is the wire ActionID
        QByteArray wire;  // the bytes the writer makes of it; empty when it refuses
    };

    explicit ExtensionHarness(QObject* parent = nullptr);
    ~ExtensionHarness() override;

    TestEnvironment& environment() { return m_environment; }
    AmiExtensionManager* manager() const { return m_manager.get(); }
    // The live status store the extensions see, empty at first; owned by the harness.
    AsteriskStatus* status() const { return m_status.get(); }

    void setManagerVersion(const QString& version);
    void setManagerData(const ManagerData& data);

    // Creates the extension through the manager's addExtension(), as the
    // program does. The typed form uses AmiExtensionFactoryFor<Extension>.
    AmiExtension* add(AmiExtensionFactory& factory);
    template <class Extension>
    Extension* add()
    {
        AmiExtensionFactoryFor<Extension> factory;
        return qobject_cast<Extension*>(add(factory));
    }
    // A registered extension by registry name and class; null when none.
    template <class Extension>
    Extension* extension(const QString& name) const
    {
        return qobject_cast<Extension*>(m_manager->extension(name));
    }

    // Written actions, oldest first.
    const QList<WrittenAction>& written() const { return m_written; }
    QList<AmiAction> actions(const QString& type = QString()) const;
    // The latest action (of that type); an empty action (no type) when none.
    AmiAction lastAction(const QString& type = QString()) const;
    // Every written byte, as text.
    QString wireText() const;
    void clearActions();

    // Errors and warnings the extensions reported (relayed by the manager).
    const QList<AmiError>& errors() const { return m_errors; }
    const QList<AmiError>& warnings() const { return m_warnings; }

    // Unsolicited input: a script through the reader.
    void receive(const QString& script);
    // An event with these headers and "Event: <name>"; put an "ActionID" in
    // `headers` to make it carry one.
    void event(const QString& name, const Headers& headers = Headers());
    // A response with exactly these headers and free-text lines.
    void response(const Headers& headers, const QStringList& attachment = QStringList());

    // Answers to a written action, carrying its wire ActionID.
    // reply(): a script through the reader.
    void reply(const AmiAction& sent, const QString& script);
    // answer(): "Response: Success" unless `headers` sets "Response".
    void answer(const AmiAction& sent, const Headers& headers = Headers(),
                const QStringList& attachment = QStringList());
    // refuse(): "Response: Error" with the message.
    void refuse(const AmiAction& sent, const QString& message);
    // eventFor(): an event of the action's answer.
    void eventFor(const AmiAction& sent, const QString& name, const Headers& headers = Headers());

    // The same for the latest written action of a type; false (and nothing
    // delivered) when there is none.
    bool replyToLast(const QString& type, const QString& script);
    bool answerLast(const QString& type, const Headers& headers = Headers(),
                    const QStringList& attachment = QStringList());
    bool refuseLast(const QString& type, const QString& message);
    bool eventForLast(const QString& type, const QString& name, const Headers& headers = Headers());

    // Automatic replies to every later action of a type, delivered queued.
    // autoAnswer() answers as answer() does; a responder may do anything
    // (answer, refuse, send events, nothing). A later call for the same type
    // replaces the earlier; an empty responder removes it.
    void autoAnswer(const QString& type, const Headers& headers = Headers());
    void setResponder(const QString& type, const std::function<void(const AmiAction&)>& responder);

    // The texts of the main log written since the harness was made, one entry
    // per appended text (line breaks inside a text kept), without time stamps
    // and without the log's own opening and closing lines. Closes the log to
    // read it; the next append opens it again.
    QStringList mainLogEntries() const;
    // The same for the web-service log.
    QStringList webServiceLogEntries() const;

signals:
    // Emitted synchronously for every action the manager emits, after it is
    // recorded: a receiver acts before the extension's send returns.
    void actionWritten(const AmiAction& action);

private:
    void record(const AmiAction& action);
    QStringList logEntries(const QString& fileName) const;

    TestEnvironment m_environment;
    std::unique_ptr<AsteriskStatus> m_status;
    std::unique_ptr<AmiExtensionManager> m_manager;
    std::unique_ptr<AmiReader> m_reader;
    QList<WrittenAction> m_written;
    QList<AmiError> m_errors;
    QList<AmiError> m_warnings;
    QHash<QString, std::function<void(const AmiAction&)>> m_responders;
    int m_nextNumber = 1;
};

#endif // EXTENSIONHARNESS_H
