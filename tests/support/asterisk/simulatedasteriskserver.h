#ifndef SIMULATEDASTERISKSERVER_H
#define SIMULATEDASTERISKSERVER_H

#include "support/asterisk/simulatedasteriskaction.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The working half of SimulatedAsterisk: the listening socket and the client
// sessions. It lives in the simulated Asterisk's own thread, so that a client
// that blocks its thread while it waits for the banner or the login answer
// still gets them. Every method is called in that thread only (SimulatedAsterisk
// invokes them there); the signals reach SimulatedAsterisk queued.
class SimulatedAsteriskServer : public QObject
{
    Q_OBJECT

public:
    explicit SimulatedAsteriskServer(QObject* parent = nullptr);
    ~SimulatedAsteriskServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 listen(quint16 port);
    void stopListening();

    void setBanner(const QByteArray& banner) { m_banner = banner; }
    void setCredentials(const QString& userName, const QString& secret);
    void setLoginRefused(bool refused) { m_loginRefused = refused; }
    void setCloseAfterRefusedLogin(bool close) { m_closeAfterRefusal = close; }
    void setLoginAnswer(const QString& script) { m_loginAnswer = script; }
    void setAfterLoginScript(const QString& script) { m_afterLogin = script; }
    void setHoldAnswers(bool hold);
    void setAnswerUnscripted(bool answer) { m_answerUnscripted = answer; }
    void addReply(const QString& actionType, const QString& script, const QHash<QString, QString>& headers,
                  bool persistent);
    void clearReplies() { m_replies.clear(); }
    // Takes back the replies queued once for actions of `actionType` (any
    // letter case) not yet answered; the persistent ones stay.
    void dropQueuedReplies(const QString& actionType)
    {
        m_replies.removeIf([&actionType](const Reply& reply) {
            return !reply.persistent && reply.actionType.compare(actionType, Qt::CaseInsensitive) == 0;
        });
    }
    // Scripted answers to actions of `actionType` (any letter case) leave
    // `msecs` after the action came; 0: at once.
    void setAnswerDelay(const QString& actionType, int msecs);

    // Sends the script answering an action with the given ActionID on one connection.
    void reply(int connection, const QString& actionId, const QString& script);
    // Sends to one connection, or to every open one when `connection` is -1.
    void sendRaw(const QByteArray& bytes, int connection);
    void closeConnection(int connection);

signals:
    void clientConnected(int connection);
    void clientDisconnected(int connection);
    void actionReceived(const SimulatedAsteriskAction& action);
    void loggedIn(int connection);

private:
    struct Session {
        QTcpSocket* socket = nullptr; // null once closed
        QByteArray pending;           // received bytes not yet split into lines
        QByteArray raw;               // bytes of the action being received
        QList<SimulatedAsteriskAction::Header> headers;
        bool loggedIn = false;
    };
    struct Reply {
        QString actionType;
        QHash<QString, QString> headers;
        QString script;
        bool persistent = false;
    };
    struct HeldAnswer {
        int connection = -1;
        QByteArray bytes;
        bool closeAfter = false;
    };

    void acceptClients();
    void readClient(int connection);
    void clientGone(int connection);
    void handleAction(int connection, const SimulatedAsteriskAction& action);
    void handleLogin(int connection, const SimulatedAsteriskAction& action);
    bool takeReply(const SimulatedAsteriskAction& action, QString* script);
    // An automatic answer: sent now, or kept back while answers are held.
    void answer(int connection, const QByteArray& bytes, bool closeAfter = false);
    void write(int connection, const QByteArray& bytes);

    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    QList<Session> m_sessions;
    QList<Reply> m_replies;
    QList<HeldAnswer> m_held;
    QByteArray m_banner;
    QString m_userName;
    QString m_secret;
    QString m_loginAnswer;
    QString m_afterLogin;
    bool m_loginRefused = false;
    bool m_closeAfterRefusal = true;
    bool m_hold = false;
    bool m_answerUnscripted = false;
    // Lower-case action type -> delay of its scripted answers.
    QHash<QString, int> m_answerDelays;
};

#endif // SIMULATEDASTERISKSERVER_H
