#include "amiconnection.h"

#include "ami/protocol/amiwriter.h"
#include "log/log.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr qint64 readBufferBytes = 256 * 1024;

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
    // The socket takes no more from the kernel than this before it is read:
    // a peer that floods the connection is held back by TCP instead of
    // filling the socket's buffer, a copy of it and the reader's at once.
    m_socket->setReadBufferSize(readBufferBytes);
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
    if (!m_input.isEmpty() || m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &AmiConnection::readInput, Qt::QueuedConnection);
    return true;
}

bool AmiConnection::waitForInput()
{
    if (!m_socket)
        return false;
    if (m_socket->bytesAvailable() <= 0 && !m_socket->waitForReadyRead(m_lineWaitMSecs))
        return false;
    // An error inside the wait may have dropped the socket.
    if (!m_socket)
        return false;
    m_input += m_socket->readAll();
    return true;
}

bool AmiConnection::waitForLine(qsizetype* length)
{
    for (;;) {
        const qsizetype lineFeed = m_input.indexOf('\n');
        const qsizetype lineBytes = lineFeed >= 0 ? lineFeed : m_input.size();
        if (lineBytes > m_limits.maxLineBytes) {
            logOverflow(AmiFrameParser::LineTooLong, lineBytes);
            return false;
        }
        if (lineFeed >= 0) {
            *length = lineFeed + 1;
            return true;
        }
        if (!waitForInput())
            return false;
    }
}

bool AmiConnection::waitForMessage(qsizetype* length)
{
    AmiFrameParser::Progress progress;
    for (;;) {
        const AmiFrameParser::Result result = AmiFrameParser::parse(m_input, 1, m_limits, progress);
        if (result.overflow != AmiFrameParser::NoOverflow) {
            logOverflow(result.overflow, result.overflowSize);
            return false;
        }
        if (!result.frames.isEmpty()) {
            *length = result.consumed;
            return true;
        }
        m_input.remove(0, result.consumed);
        progress = result.progress;
        if (!waitForInput())
            return false;
    }
}

bool AmiConnection::sendLogin(const QString& userName, const QString& secret)
{
    qsizetype length = 0;
    if (!m_socket || !waitForLine(&length))
        return false;

    const QString banner = QString::fromUtf8(m_input.first(length));
    m_input.remove(0, length);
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

    // Only the first line of the answer decides ("Response: Success"); empty
    // lines before it separate nothing.
    QString answer;
    while (answer.isEmpty()) {
        if (!waitForLine(&length))
            return false;
        answer = QString::fromUtf8(m_input.first(length)).simplified();
        if (answer.isEmpty())
            m_input.remove(0, length);
    }
    if (!answer.endsWith(QLatin1String("Success"), Qt::CaseInsensitive)) {
        Log::append(tr("Authentication in the Asterisk Manager Interface failed"), Log::MainLog);
        emit connectionError(Error::AuthenticationFailed);
        return false;
    }
    Log::append(tr("Logged into Asterisk Manager Interface."), Log::MainLog);

    // The rest of the answer, up to its empty line, must not reach the
    // reader; what follows it stays in m_input for the reader.
    if (!waitForMessage(&length))
        return false;
    m_input.remove(0, length);
    return true;
}

void AmiConnection::logOverflow(AmiFrameParser::Overflow overflow, qint64 size)
{
    QString peer = m_managerData.hostName();
    if (m_socket) {
        const QHostAddress address = m_socket->peerAddress();
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(address.toString())
            : address.toString();
        peer = QStringLiteral("%1:%2").arg(host).arg(m_socket->peerPort());
    }
    const char* text = nullptr;
    qsizetype limit = 0;
    switch (overflow) {
    case AmiFrameParser::LineTooLong:
        text = QT_TR_NOOP("ERROR: The Asterisk Manager at %1 sent a line of more than %2 bytes (%3 bytes read of it); "
                          "the connection is dropped.");
        limit = m_limits.maxLineBytes;
        break;
    case AmiFrameParser::MessageTooLarge:
        text = QT_TR_NOOP("ERROR: The Asterisk Manager at %1 sent a message of more than %2 bytes (%3 bytes read of "
                          "it); the connection is dropped.");
        limit = m_limits.maxMessageBytes;
        break;
    case AmiFrameParser::TooManyLines:
        text = QT_TR_NOOP("ERROR: The Asterisk Manager at %1 sent a message of more than %2 lines (%3 lines read of "
                          "it); the connection is dropped.");
        limit = m_limits.maxMessageLines;
        break;
    case AmiFrameParser::NoOverflow:
        return;
    }
    Log::append(tr(text).arg(peer).arg(limit).arg(size), Log::MainLog);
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
    // Asterisk closed the session after sending more than was read (held
    // back by the read gate, or in the socket with the close): it is kept
    // and handed on when the session ends (drainInput()). A Hangup in it is
    // the only one its call will get.
    if (m_connected && !m_error && m_socket && m_socket->bytesAvailable() > 0)
        m_input += m_socket->readAll();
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
    if (!m_socket)
        return;
    if (m_readGate && !m_readGate()) {
        // The socket raises no readyRead for what it holds already, and
        // none at all once its buffer is full: ask again shortly.
        if (!m_readRetry) {
            m_readRetry = new QTimer(this);
            m_readRetry->setSingleShot(true);
            m_readRetry->setInterval(readGateRetryMSecs);
            connect(m_readRetry, &QTimer::timeout, this, &AmiConnection::readInput);
        }
        if (!m_readRetry->isActive())
            m_readRetry->start();
        return;
    }
    // Read into the same room each time: a fresh array for every read cost
    // an allocation and the page faults of its first touch.
    const qint64 available = m_socket->bytesAvailable();
    m_readBuffer.resize(qMax<qint64>(available, 0));
    const qint64 read = available > 0 ? m_socket->read(m_readBuffer.data(), available) : 0;
    m_readBuffer.resize(qMax<qint64>(read, 0));
    if (!m_input.isEmpty())
        m_readBuffer.prepend(std::exchange(m_input, QByteArray()));
    if (!m_readBuffer.isEmpty())
        emit bytesRead(m_readBuffer);
}

void AmiConnection::drainInput(int msecs, int limitMSecs)
{
    m_readGate = nullptr;
    // A session Asterisk closed: what it sent before the close.
    if (!isConnected()) {
        if (m_connected && !m_input.isEmpty())
            emit bytesRead(std::exchange(m_input, QByteArray()));
        return;
    }
    if (!m_socket)
        return;
    // What the socket holds first, then what the kernel holds, read from the
    // descriptor itself: the socket's own waits end in an error of the
    // session when nothing more comes.
    readInput();
    const int descriptor = int(m_socket->socketDescriptor());
    const QDeadlineTimer limit(limitMSecs);
    QByteArray chunk(readBufferBytes, Qt::Uninitialized);
    while (descriptor >= 0 && !limit.hasExpired()) {
        pollfd waiting{descriptor, POLLIN, 0};
        if (::poll(&waiting, 1, msecs) <= 0 || !(waiting.revents & POLLIN))
            return;
        const ssize_t read = ::recv(descriptor, chunk.data(), size_t(chunk.size()), MSG_DONTWAIT);
        if (read <= 0)
            return;
        emit bytesRead(QByteArray(chunk.constData(), qsizetype(read)));
    }
}

void AmiConnection::rejectInput(AmiFrameParser::Overflow overflow, qint64 size)
{
    logOverflow(overflow, size);
    m_connected = false;
    m_error = true;
    m_input = QByteArray();
    if (m_socket) {
        // Closed at once, unread bytes and all; no error of its own follows.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit connectionError(Error::ServerNotAmi);
    emit quitRequested();
}
