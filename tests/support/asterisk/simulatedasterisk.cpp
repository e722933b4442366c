#include "simulatedasterisk.h"

#include "support/asterisk/simulatedasteriskserver.h"

#include <QTest>

SimulatedAsterisk::SimulatedAsterisk(QObject* parent)
    : QObject(parent)
    , m_userName(defaultUserName())
    , m_secret(defaultSecret())
{
    qRegisterMetaType<SimulatedAsteriskAction>("SimulatedAsteriskAction");
    m_thread.setObjectName(QStringLiteral("SimulatedAsterisk"));
    m_server = new SimulatedAsteriskServer;
    m_server->moveToThread(&m_thread);
    // Queued: the server emits in its own thread, the test reads here.
    connect(m_server, &SimulatedAsteriskServer::clientConnected, this, [this](int connection) {
        ++m_connectionCount;
        ++m_openConnections;
        emit clientConnected(connection);
    });
    connect(m_server, &SimulatedAsteriskServer::clientDisconnected, this, [this](int connection) {
        --m_openConnections;
        emit clientDisconnected(connection);
    });
    connect(m_server, &SimulatedAsteriskServer::actionReceived, this, [this](const SimulatedAsteriskAction& action) {
        m_actions << action;
        emit actionReceived(action);
    });
    connect(m_server, &SimulatedAsteriskServer::loggedIn, this, &SimulatedAsterisk::loggedIn);
    m_thread.start();
}

SimulatedAsterisk::~SimulatedAsterisk()
{
    SimulatedAsteriskServer* server = m_server;
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

template <typename Function>
void SimulatedAsterisk::run(Function function)
{
    QMetaObject::invokeMethod(m_server, function, Qt::BlockingQueuedConnection);
}

QByteArray SimulatedAsterisk::defaultBanner()
{
    return QByteArrayLiteral("Asterisk Call Manager/1.3");
}

QString SimulatedAsterisk::defaultUserName()
{
    return QStringLiteral("kestrovane");
}

QString SimulatedAsterisk::defaultSecret()
{
    return QStringLiteral("kv-secret");
}

QString SimulatedAsterisk::fullyBootedEvent()
{
    return QStringLiteral("Event: FullyBooted\nPrivilege: system,all\nStatus: Fully Booted\n");
}

bool SimulatedAsterisk::listen(quint16 port)
{
    const quint16 wanted = port ? port : m_port;
    quint16 result = 0;
    run([this, wanted, &result] { result = m_server->listen(wanted); });
    if (result)
        m_port = result;
    return result != 0;
}

void SimulatedAsterisk::stopListening()
{
    run([this] { m_server->stopListening(); });
}

QString SimulatedAsterisk::configSection() const
{
    return QStringLiteral("[AsteriskServer]\nAsteriskServerName=%1\nAsteriskPort=%2\n"
                          "AsteriskUserName=%3\nAsteriskPassword=%4\n")
        .arg(host())
        .arg(m_port)
        .arg(m_userName, m_secret);
}

void SimulatedAsterisk::setBanner(const QByteArray& banner)
{
    run([this, banner] { m_server->setBanner(banner); });
}

void SimulatedAsterisk::setCredentials(const QString& userName, const QString& secret)
{
    m_userName = userName;
    m_secret = secret;
    run([this, userName, secret] { m_server->setCredentials(userName, secret); });
}

void SimulatedAsterisk::setLoginRefused(bool refused)
{
    run([this, refused] { m_server->setLoginRefused(refused); });
}

void SimulatedAsterisk::setCloseAfterRefusedLogin(bool close)
{
    run([this, close] { m_server->setCloseAfterRefusedLogin(close); });
}

void SimulatedAsterisk::setLoginAnswer(const QString& script)
{
    run([this, script] { m_server->setLoginAnswer(script); });
}

void SimulatedAsterisk::setAfterLoginScript(const QString& script)
{
    run([this, script] { m_server->setAfterLoginScript(script); });
}

void SimulatedAsterisk::setHoldAnswers(bool hold)
{
    run([this, hold] { m_server->setHoldAnswers(hold); });
}

void SimulatedAsterisk::setAnswerUnscripted(bool answer)
{
    run([this, answer] { m_server->setAnswerUnscripted(answer); });
}

void SimulatedAsterisk::queueReply(const QString& actionType, const QString& script, const Headers& headers)
{
    run([=, this] { m_server->addReply(actionType, script, headers, false); });
}

void SimulatedAsterisk::setReply(const QString& actionType, const QString& script, const Headers& headers)
{
    run([=, this] { m_server->addReply(actionType, script, headers, true); });
}

void SimulatedAsterisk::clearReplies()
{
    run([this] { m_server->clearReplies(); });
}

void SimulatedAsterisk::dropQueuedReplies(const QString& actionType)
{
    run([=, this] { m_server->dropQueuedReplies(actionType); });
}

void SimulatedAsterisk::setAnswerDelay(const QString& actionType, int msecs)
{
    run([=, this] { m_server->setAnswerDelay(actionType, msecs); });
}

void SimulatedAsterisk::reply(const SimulatedAsteriskAction& action, const QString& script)
{
    const int connection = action.connection();
    const QString actionId = action.actionId();
    run([=, this] { m_server->reply(connection, actionId, script); });
}

void SimulatedAsterisk::send(const QString& script, int connection)
{
    sendRaw(SimulatedAsteriskScript::toWire(script), connection);
}

void SimulatedAsterisk::sendRaw(const QByteArray& bytes, int connection)
{
    run([=, this] { m_server->sendRaw(bytes, connection); });
}

void SimulatedAsterisk::closeConnection(int connection)
{
    run([this, connection] { m_server->closeConnection(connection); });
}

QList<SimulatedAsteriskAction> SimulatedAsterisk::actions(const QString& actionType) const
{
    QList<SimulatedAsteriskAction> result;
    for (const SimulatedAsteriskAction& action : m_actions) {
        if (action.type().compare(actionType, Qt::CaseInsensitive) == 0)
            result << action;
    }
    return result;
}

bool SimulatedAsterisk::waitForActions(int count, int timeoutMs)
{
    return QTest::qWaitFor([this, count] { return m_actions.size() >= count; }, timeoutMs);
}
