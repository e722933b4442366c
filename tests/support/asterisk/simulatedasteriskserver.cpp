#include "simulatedasteriskserver.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskscript.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

bool isType(const SimulatedAsteriskAction& action, const char* type)
{
    // Asterisk matches action names without regard to case.
    return action.type().compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

} // namespace

SimulatedAsteriskServer::SimulatedAsteriskServer(QObject* parent)
    : QObject(parent)
    , m_banner(SimulatedAsterisk::defaultBanner())
    , m_userName(SimulatedAsterisk::defaultUserName())
    , m_secret(SimulatedAsterisk::defaultSecret())
    , m_afterLogin(SimulatedAsterisk::fullyBootedEvent())
{
}

SimulatedAsteriskServer::~SimulatedAsteriskServer()
{
    for (Session& session : m_sessions) {
        if (session.socket) {
            session.socket->disconnect(this);
            session.socket->abort();
            delete session.socket;
            session.socket = nullptr;
        }
    }
}

quint16 SimulatedAsteriskServer::listen(quint16 port)
{
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &SimulatedAsteriskServer::acceptClients);
    }
    if (m_server->isListening())
        m_server->close();
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return 0;
    m_port = m_server->serverPort();
    return m_port;
}

void SimulatedAsteriskServer::stopListening()
{
    // Closing the listening socket makes the kernel refuse new connections,
    // which a client sees as "connection refused"; open sessions stay.
    if (m_server)
        m_server->close();
}

void SimulatedAsteriskServer::setCredentials(const QString& userName, const QString& secret)
{
    m_userName = userName;
    m_secret = secret;
}

void SimulatedAsteriskServer::setHoldAnswers(bool hold)
{
    m_hold = hold;
    if (hold)
        return;
    const QList<HeldAnswer> held = m_held;
    m_held.clear();
    for (const HeldAnswer& answer : held) {
        write(answer.connection, answer.bytes);
        if (answer.closeAfter)
            closeConnection(answer.connection);
    }
}

void SimulatedAsteriskServer::addReply(const QString& actionType, const QString& script,
                                       const QHash<QString, QString>& headers, bool persistent)
{
    Reply reply;
    reply.actionType = actionType;
    reply.headers = headers;
    reply.script = script;
    reply.persistent = persistent;
    m_replies << reply;
}

void SimulatedAsteriskServer::setAnswerDelay(const QString& actionType, int msecs)
{
    if (msecs > 0)
        m_answerDelays.insert(actionType.toLower(), msecs);
    else
        m_answerDelays.remove(actionType.toLower());
}

void SimulatedAsteriskServer::reply(int connection, const QString& actionId, const QString& script)
{
    write(connection, SimulatedAsteriskScript::toWire(script, actionId));
}

void SimulatedAsteriskServer::sendRaw(const QByteArray& bytes, int connection)
{
    if (connection >= 0) {
        write(connection, bytes);
        return;
    }
    for (int i = 0; i < m_sessions.size(); ++i)
        write(i, bytes);
}

void SimulatedAsteriskServer::closeConnection(int connection)
{
    for (int i = 0; i < m_sessions.size(); ++i) {
        if ((connection < 0 || i == connection) && m_sessions.at(i).socket) {
            // disconnectFromHost() sends what is still buffered first, so an
            // answer followed by a close reaches the client whole.
            m_sessions.at(i).socket->disconnectFromHost();
        }
    }
}

void SimulatedAsteriskServer::acceptClients()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        const int connection = m_sessions.size();
        Session session;
        session.socket = socket;
        m_sessions << session;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readClient(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] { clientGone(connection); });
        emit clientConnected(connection);
        if (!m_banner.isEmpty())
            write(connection, m_banner + "\r\n");
    }
}

void SimulatedAsteriskServer::readClient(int connection)
{
    if (!m_sessions.at(connection).socket)
        return;
    m_sessions[connection].pending += m_sessions.at(connection).socket->readAll();

    // Asterisk ends a line at "\r\n" and also at a bare "\n"; an empty line
    // ends an action, empty lines between actions are skipped.
    for (;;) {
        Session& session = m_sessions[connection];
        if (!session.socket)
            return;
        const qsizetype end = session.pending.indexOf('\n');
        if (end < 0)
            return;
        const QByteArray bytes = session.pending.left(end + 1);
        session.pending.remove(0, end + 1);
        session.raw += bytes;
        QByteArray line = bytes.chopped(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty()) {
            const QString text = QString::fromUtf8(line);
            const qsizetype colon = text.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                session.headers << SimulatedAsteriskAction::Header(text, QString());
            } else {
                QString value = text.mid(colon + 1);
                qsizetype blanks = 0;
                while (blanks < value.size() && value.at(blanks).isSpace())
                    ++blanks;
                session.headers << SimulatedAsteriskAction::Header(text.left(colon), value.mid(blanks));
            }
            continue;
        }
        if (session.headers.isEmpty()) {
            session.raw.clear();
            continue;
        }
        const SimulatedAsteriskAction action(connection, session.headers, session.raw);
        session.headers.clear();
        session.raw.clear();
        handleAction(connection, action);
    }
}

void SimulatedAsteriskServer::clientGone(int connection)
{
    Session& session = m_sessions[connection];
    if (!session.socket)
        return;
    session.socket->deleteLater();
    session.socket = nullptr;
    session.loggedIn = false;
    emit clientDisconnected(connection);
}

void SimulatedAsteriskServer::handleAction(int connection, const SimulatedAsteriskAction& action)
{
    emit actionReceived(action);
    const QString actionId = action.actionId();

    if (isType(action, "Login")) {
        handleLogin(connection, action);
        return;
    }
    QString script;
    if (takeReply(action, &script)) {
        const QByteArray bytes = SimulatedAsteriskScript::toWire(script, actionId);
        const int delay = m_answerDelays.value(action.type().toLower());
        if (delay > 0)
            // A connection closed meanwhile gets nothing (write() checks).
            QTimer::singleShot(delay, this, [this, connection, bytes] { answer(connection, bytes); });
        else
            answer(connection, bytes);
    } else if (isType(action, "Logoff")) {
        answer(connection,
               SimulatedAsteriskScript::toWire(QStringLiteral("Response: Goodbye\nMessage: Thanks for all the fish.\n"),
                                               actionId),
               true);
    } else if (isType(action, "Ping")) {
        answer(connection, SimulatedAsteriskScript::toWire(
                               QStringLiteral("Response: Success\nPing: Pong\nTimestamp: 1797237122.000000\n"), actionId));
    } else if (m_answerUnscripted) {
        answer(connection, SimulatedAsteriskScript::toWire(
                               QStringLiteral("Response: Error\nMessage: Invalid/unknown command: %1. "
                                              "Use Action: ListCommands to show available commands.\n")
                                   .arg(action.type()),
                               actionId));
    }
}

void SimulatedAsteriskServer::handleLogin(int connection, const SimulatedAsteriskAction& action)
{
    const bool accepted = !m_loginRefused && action.value(QStringLiteral("Username")) == m_userName
                          && action.value(QStringLiteral("Secret")) == m_secret;
    const QString actionId = action.actionId();
    if (!m_loginAnswer.isNull()) {
        answer(connection, SimulatedAsteriskScript::toWire(m_loginAnswer, actionId));
    } else if (accepted) {
        answer(connection, SimulatedAsteriskScript::toWire(
                               QStringLiteral("Response: Success\nMessage: Authentication accepted\n"), actionId));
    } else {
        answer(connection,
               SimulatedAsteriskScript::toWire(QStringLiteral("Response: Error\nMessage: Authentication failed\n"),
                                               actionId),
               m_closeAfterRefusal);
    }
    if (!accepted)
        return;
    m_sessions[connection].loggedIn = true;
    if (!m_afterLogin.isEmpty())
        answer(connection, SimulatedAsteriskScript::toWire(m_afterLogin));
    emit loggedIn(connection);
}

bool SimulatedAsteriskServer::takeReply(const SimulatedAsteriskAction& action, QString* script)
{
    // Replies for one action come before standing replies.
    for (const bool persistent : {false, true}) {
        for (int i = 0; i < m_replies.size(); ++i) {
            const Reply& reply = m_replies.at(i);
            if (reply.persistent != persistent)
                continue;
            if (!reply.actionType.isEmpty() && action.type().compare(reply.actionType, Qt::CaseInsensitive) != 0)
                continue;
            bool matches = true;
            for (auto it = reply.headers.cbegin(); it != reply.headers.cend() && matches; ++it)
                matches = action.contains(it.key()) && action.value(it.key()) == it.value();
            if (!matches)
                continue;
            *script = reply.script;
            if (!persistent)
                m_replies.removeAt(i);
            return true;
        }
    }
    return false;
}

void SimulatedAsteriskServer::answer(int connection, const QByteArray& bytes, bool closeAfter)
{
    if (m_hold) {
        m_held << HeldAnswer{connection, bytes, closeAfter};
        return;
    }
    write(connection, bytes);
    if (closeAfter)
        closeConnection(connection);
}

void SimulatedAsteriskServer::write(int connection, const QByteArray& bytes)
{
    if (connection < 0 || connection >= m_sessions.size() || !m_sessions.at(connection).socket)
        return;
    m_sessions.at(connection).socket->write(bytes);
}
