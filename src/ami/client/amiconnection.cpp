#include "amiconnection.h"

#include "ami/protocol/amiwriter.h"
#include "log/log.h"

#include <QTcpSocket>

namespace {

const QString bannerPrefix = QStringLiteral("Asterisk Call Manager/");
const QString proxyBannerPrefix = QStringLiteral("Asterisk Call Manager Proxy/");

Error::ErrorType errorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return Error::AsteriskConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return Error::AsteriskHostClosed;
    case QAbstractSocket::HostNotFoundError: return Error::HostNotFound;
    case QAbstractSocket::SocketAccessError: return Error::SocketAccess;
    case QAbstractSocket::SocketTimeoutError: return Error::SocketTimeout;
    case QAbstractSocket::NetworkError: return Error::NetworkFailure;
    default: break;
    }
    // Outside the catalogue on purpose: its text is "Unknown".
    return static_cast<Error::ErrorType>(15);
}

} // namespace

AmiConnection::AmiConnection(int serverId, AsteriskStatus* status, QObject* parent)
    : QObject(parent)
    , m_serverId(serverId)
    , m_status(status)
{
}

AmiConnection::~AmiConnection() = default;

void AmiConnection::setWaitIntervals(int connectMSecs, int lineMSecs, int writeMSecs)
{
    m_connectWaitMSecs = connectMSecs;
    m_lineWaitMSecs = lineMSecs;
    m_writeWaitMSecs = writeMSecs;
}

bool AmiConnection::connectToHost()
{
    if (!m_managerData.loadFromSettingsArray(m_serverId))
        return false;

    m_socket = new QTcpSocket(this);
    // Direct: an error raised inside one of the blocking waits below is
    // handled before the wait returns.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &AmiConnection::handleConnectionError,
            Qt::DirectConnection);
    connect(m_socket, &QAbstractSocket::stateChanged, this, &AmiConnection::handleStateChanged);

    const QString name = m_managerData.name();
    const QString host = m_managerData.hostName();
    Log::append(tr("Connecting to Asterisk server '%1' at '%2'.").arg(name, host), Log::MainLog);

    m_socket->connectToHost(host, quint16(m_managerData.port()), QIODevice::ReadWrite);
    if (!m_socket->waitForConnected(m_connectWaitMSecs)) {
        Log::append(tr("Couldn't connect to the Asterisk Manager server '%1' at '%2': %3")
                        .arg(name, host, m_socket->errorString()),
                    Log::MainLog);
        dropSocket();
        return false;
    }

    if (!m_managerData.useProxy() && !sendLogin(m_managerData.userName(), m_managerData.password())) {
        Log::append(tr("Authentication with the Asterisk Manager failed."), Log::MainLog);
        return false;
    }

    Log::append(tr("Connected to Asterisk server '%1' at '%2'.").arg(name, host), Log::MainLog);
    connect(m_socket, &QIODevice::readyRead, this, &AmiConnection::readInput, Qt::DirectConnection);
    m_connected = true;
    // What arrived together with the end of the login answer (Asterisk sends
    // its FullyBooted event right behind it) is already buffered and will
    // raise no readyRead of its own; read it on the next turn of the loop.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &AmiConnection::readInput, Qt::QueuedConnection);
    return true;
}

bool AmiConnection::waitForLine()
{
    while (m_socket && !m_socket->canReadLine()) {
        if (!m_socket->waitForReadyRead(m_lineWaitMSecs))
            return false;
    }
    return m_socket != nullptr;
}

bool AmiConnection::sendLogin(const QString& userName, const QString& secret)
{
    if (!m_socket || !waitForLine())
        return false;

    const QString banner = QString::fromUtf8(m_socket->readLine());
    bool accepted = true;
    if (banner.startsWith(bannerPrefix)) {
        m_managerVersion = banner.mid(bannerPrefix.size()).trimmed();
    } else {
        m_managerVersion = QString();
        accepted = banner.startsWith(proxyBannerPrefix);
    }
    if (!accepted) {
        emit connectionError(Error::ServerNotAmi);
        return false;
    }

    // Written before the reader takes the socket, without an ActionID, but
    // through the writer's check like every other message: a line break in
    // a configured value would let the rest pass as headers or actions. The
    // refusal is logged without the values.
    const QByteArray login =
        AmiWriter::wireBytes(AmiWriter::Headers{{QStringLiteral("Action"), QStringLiteral("login")},
                                                {QStringLiteral("Username"), userName},
                                                {QStringLiteral("Secret"), secret}});
    if (login.isEmpty())
        return false;
    m_socket->write(login);
    if (!m_socket->waitForBytesWritten(m_writeWaitMSecs))
        return false;

    // Only the first line of the answer decides ("Response: Success").
    if (!waitForLine())
        return false;
    const QString answer = QString::fromUtf8(m_socket->readLine()).simplified();
    if (!answer.endsWith(QLatin1String("Success"), Qt::CaseInsensitive)) {
        Log::append(tr("Authentication in the Asterisk Manager Interface failed"), Log::MainLog);
        emit connectionError(Error::AuthenticationFailed);
        return false;
    }
    Log::append(tr("Logged into Asterisk Manager Interface."), Log::MainLog);

    // The rest of the answer, up to its empty line, must not reach the reader.
    for (;;) {
        if (!waitForLine())
            return false;
        if (QString::fromUtf8(m_socket->readLine()).simplified().isEmpty())
            return true;
    }
}

void AmiConnection::disconnectFromHost()
{
    m_connected = false;
    if (m_socket) {
        if (!m_error)
            m_socket->disconnectFromHost();
        dropSocket();
    }
    Log::append(tr("Disconnected from Asterisk server."), Log::MainLog);
}

void AmiConnection::dropSocket()
{
    // Deleted later: this may run inside a slot the socket itself called
    // (an extension reacting to a line asks for the disconnect).
    m_socket->disconnect(this);
    m_socket->deleteLater();
    m_socket = nullptr;
}

void AmiConnection::write(const QStringList& lines)
{
    // Through the writer's check as well: these lines may come from anyone,
    // and a line break inside one would smuggle headers or a second action.
    writeBytes(AmiWriter::wireBytes(lines));
}

void AmiConnection::writeBytes(const QByteArray& bytes)
{
    if (!m_socket || bytes.isEmpty())
        return;
    if (m_socket->write(bytes) < 0) {
        m_connected = false;
        m_error = true;
    }
}

void AmiConnection::handleConnectionError(QAbstractSocket::SocketError error)
{
    m_error = true;
    if (QAbstractSocket* socket = qobject_cast<QAbstractSocket*>(sender()))
        Log::append(tr("Asterisk connection error %1").arg(socket->errorString()), Log::MainLog);
    else
        Log::append(tr("Asterisk connection error %2").arg(int(error)), Log::MainLog);
    emit connectionError(errorCode(error));
    emit quitRequested();
}

void AmiConnection::handleDisconnect()
{
    Log::append(tr("Unrequested disconnect from Asterisk"), Log::MainLog);
    m_connected = false;
}

void AmiConnection::handleStateChanged(QAbstractSocket::SocketState)
{
}

void AmiConnection::readInput()
{
    // A partial line stays in the socket until its end arrives.
    while (m_socket && m_socket->canReadLine()) {
        QString line = QString::fromUtf8(m_socket->readLine());
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        emit lineRead(line);
    }
}
