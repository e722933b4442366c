#ifndef SIMULATEDASTERISK_H
#define SIMULATEDASTERISK_H

#include "support/asterisk/simulatedasteriskaction.h"
#include "support/asterisk/simulatedasteriskscript.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

class SimulatedAsteriskServer;

// An Asterisk Manager Interface server on 127.0.0.1 for tests: it speaks as
// Asterisk 11 does (banner, login answers, "\r\n" line ends, an empty line
// after each message, "Privilege:" on events), records every action it
// receives and answers as the test scripts it.
//
// Threads: the sockets run in a thread of the simulated Asterisk's own, so a
// client that blocks the test thread (waiting for the banner or the login
// answer) is still served. Create and use this object in the test thread.
// Every setter and command returns once the simulated Asterisk has applied
// it. The signals are emitted in the test thread (they arrive queued), so
// QSignalSpy, QSignalSpy::wait() and QTRY_* work as usual; receivedActions()
// grows in step with actionReceived().
//
// On each new connection it sends the banner (default
// "Asterisk Call Manager/1.3") followed by "\r\n". It answers:
// - "Login" (any letter case): success when Username and Secret equal the
//   credentials (default "kestrovane" / "kv-secret") and the login is not
//   refused: "Response: Success", "Message: Authentication accepted", then the
//   after-login script (default: the FullyBooted event); otherwise
//   "Response: Error", "Message: Authentication failed", after which the
//   connection is closed (as Asterisk does) unless told otherwise;
// - an action matching a scripted reply (queueReply/setReply) with its script;
// - "Logoff": "Response: Goodbye" and a close; "Ping": "Ping: Pong";
// - anything else: nothing, unless setAnswerUnscripted(true), when Asterisk's
//   "Invalid/unknown command" error answers it.
// Answers carry the ActionID of the action, as SimulatedAsteriskScript
// describes. While answers are held, these automatic answers are kept back in
// order and go out when the hold ends; reply(), send() and sendRaw() always
// send at once.
class SimulatedAsterisk : public QObject
{
    Q_OBJECT

public:
    typedef QHash<QString, QString> Headers;

    explicit SimulatedAsterisk(QObject* parent = nullptr);
    ~SimulatedAsterisk() override;

    static QByteArray defaultBanner();
    static QString defaultUserName();
    static QString defaultSecret();
    static QString fullyBootedEvent();

    // Listens on 127.0.0.1 (port 0: a free port) and returns whether it does.
    // Called again after stopListening() it reopens the same port.
    bool listen(quint16 port = 0);
    // New connections are refused from now on; open ones stay.
    void stopListening();
    quint16 port() const { return m_port; }
    static QString host() { return QStringLiteral("127.0.0.1"); }
    // The [AsteriskServer] section of a configuration file pointing at this
    // server with its credentials.
    QString configSection() const;

    // The banner line without its line end; an empty one sends no banner.
    void setBanner(const QByteArray& banner);
    void setCredentials(const QString& userName, const QString& secret);
    void setLoginRefused(bool refused);
    void setCloseAfterRefusedLogin(bool close);
    // A script sent instead of the built-in login answer (null: built-in).
    void setLoginAnswer(const QString& script);
    // Sent after every successful login (empty: nothing).
    void setAfterLoginScript(const QString& script);
    void setHoldAnswers(bool hold);
    void setAnswerUnscripted(bool answer);

    // Answers the next action of `actionType` (any letter case; empty: any
    // type) whose headers hold every value of `headers` (keys in any case,
    // values exact) with `script`, once.
    void queueReply(const QString& actionType, const QString& script, const Headers& headers = Headers());
    // The same for every such action. Replies queued for one action are
    // tried first, then these, each kind in the order given.
    void setReply(const QString& actionType, const QString& script, const Headers& headers = Headers());
    void clearReplies();
    // Takes back the replies queueReply() left for actions of `actionType`
    // that have not come yet.
    void dropQueuedReplies(const QString& actionType);
    // Scripted answers to actions of `actionType` (any letter case) leave
    // `msecs` after the action came, as from a slow PBX; 0: at once.
    void setAnswerDelay(const QString& actionType, int msecs);

    // Sends `script` as an answer to a received action, on its connection and
    // with its ActionID.
    void reply(const SimulatedAsteriskAction& action, const QString& script);
    // Sends `script` (unsolicited: no ActionID) or raw bytes to one
    // connection, or to every open connection with -1.
    void send(const QString& script, int connection = -1);
    void sendRaw(const QByteArray& bytes, int connection = -1);
    // Closes one connection, or all with -1, after sending what is pending.
    void closeConnection(int connection = -1);

    QList<SimulatedAsteriskAction> receivedActions() const { return m_actions; }
    // The received actions of one type (any letter case).
    QList<SimulatedAsteriskAction> actions(const QString& actionType) const;
    void clearReceivedActions() { m_actions.clear(); }
    // Waits, processing events, until `count` actions have been received in all.
    bool waitForActions(int count, int timeoutMs = 10000);

    int connectionCount() const { return m_connectionCount; }
    int openConnectionCount() const { return m_openConnections; }

signals:
    void clientConnected(int connection);
    void clientDisconnected(int connection);
    void actionReceived(const SimulatedAsteriskAction& action);
    void loggedIn(int connection);

private:
    template <typename Function>
    void run(Function function);

    QThread m_thread;
    SimulatedAsteriskServer* m_server = nullptr;
    quint16 m_port = 0;
    QString m_userName;
    QString m_secret;
    QList<SimulatedAsteriskAction> m_actions;
    int m_connectionCount = 0;
    int m_openConnections = 0;
};

#endif // SIMULATEDASTERISK_H
