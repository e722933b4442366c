#ifndef AMICONNECTION_H
#define AMICONNECTION_H

#include "ami/client/managerdata.h"
#include "ami/protocol/amiframeparser.h"
#include "base/error.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class AsteriskStatus;
class QTcpSocket;
class QTimer;

// The TCP connection to the Asterisk Manager Interface.
//
// Thread: created, used and deleted in the manager thread; the socket's
// signals reach it by direct connections. Another thread must not call it
// directly: it invokes the write() slots queued.
//
// connectToHost() loads the server settings, connects, checks the greeting
// banner and logs in with a raw login text (no ActionID), blocking the thread
// for each wait up to the wait intervals. The banner line and the login
// answer are framed within the input limits, as every later message is; from
// then on every byte the socket delivers is emitted by bytesRead(), for the
// reader (AmiReader). Socket errors are logged, mapped to an Error::ErrorType
// code and emitted by connectionError(), followed by quitRequested(); they
// leave the connection failed for good (isConnected() false), so a new
// attempt uses a new AmiConnection. Input the reader rejects as too large
// (rejectInput()) ends the connection the same way.
//
// The login passes the writer's check (AmiWriter): a user name or secret
// holding a line break or a NUL character is refused, and the login fails.
// Neither the secret nor any other value of the login is ever logged.
class AmiConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultConnectWaitMSecs = 30000;
    static constexpr int DefaultLineWaitMSecs = 30000;
    static constexpr int DefaultWriteWaitMSecs = 20000;

    // `status` is not used by the connection itself; it is kept for its owner.
    AmiConnection(int serverId, AsteriskStatus* status, QObject* parent = nullptr);
    ~AmiConnection() override;

    // True when connected and logged in. Blocks (see above).
    bool connectToHost();
    // The banner check and login step of connectToHost(); true when Asterisk
    // accepted the login. The whole login answer is consumed.
    bool sendLogin(const QString& userName, const QString& secret);
    void disconnectFromHost();

    bool isConnected() const { return m_connected && !m_error; }
    void setConnected(bool connected) { m_connected = connected; }
    const ManagerData& managerData() const { return m_managerData; }
    // The protocol version of the banner ("1.1" for "Asterisk Call Manager/1.1"),
    // null before a banner was read and for a proxy's banner.
    QString managerVersion() const { return m_managerVersion; }
    int serverId() const { return m_serverId; }
    AsteriskStatus* asteriskStatus() const { return m_status; }

    // Interval seams: the longest wait for the connection, for each line of
    // the banner and login answer, and for the login text to be written.
    void setWaitIntervals(int connectMSecs, int lineMSecs, int writeMSecs);
    // Seam: the limits of the banner line and the login answer (those of
    // AmiFrameParser::Limits by default; the reader keeps its own).
    void setInputLimits(const AmiFrameParser::Limits& limits) { m_limits = limits; }

    // Asked before each read from the socket, in the manager thread: while
    // it answers false nothing is read (the bytes wait in the socket and the
    // kernel, and TCP holds the peer back), and it is asked again every
    // readGateRetryMSecs. None (the default): every read goes ahead.
    void setReadGate(std::function<bool()> mayRead) { m_readGate = std::move(mayRead); }
    static constexpr int readGateRetryMSecs = 2;
    // Before the session ends: reads, past the gate, what the socket holds
    // and what arrives within `msecs` of quiet, for at most `limitMSecs`, so
    // that what Asterisk sent while the gate held it back is handled. After
    // a socket error (Asterisk closed the session), hands on what the
    // socket held when the error came (handleConnectionError()).
    void drainInput(int msecs, int limitMSecs);

signals:
    // Declared for the client's wiring; never emitted (connectToHost() reports success).
    void connected();
    void connectionError(Error::ErrorType error);
    // Bytes read from the socket, in order, from the first byte after the
    // login answer on.
    void bytesRead(const QByteArray& bytes);
    void quitRequested();

public slots:
    // Writes the lines of one message (from AmiWriter::actionLines() or
    // messageLines()), each ended by "\r\n", and the empty line; nothing when
    // a line is empty or holds a line break or a NUL character
    // (AmiWriter::wireBytes() checks and logs). There is no raw-text write:
    // a text split at its line feeds cannot tell a value's line break from
    // a line end.
    void write(const QStringList& lines);
    void handleConnectionError(QAbstractSocket::SocketError error);
    void handleDisconnect();
    void handleStateChanged(QAbstractSocket::SocketState state);
    void readInput();
    // The reader refused the input as too large: logs an "ERROR:" line with
    // the peer's address and the size, drops the socket and leaves the
    // connection failed (connectionError(), then quitRequested()).
    void rejectInput(AmiFrameParser::Overflow overflow, qint64 size);

private:
    // Waits until m_input holds a complete line (false on timeout, on a lost
    // socket, or past the line limit, which is logged); its length with the
    // line feed goes to `length`.
    bool waitForLine(qsizetype* length);
    // Waits until m_input holds a complete message after its leading empty
    // lines; its bytes go to `length`. False as above.
    bool waitForMessage(qsizetype* length);
    bool waitForInput();
    void logOverflow(AmiFrameParser::Overflow overflow, qint64 size);
    // A write the socket reports failed leaves the connection failed.
    void writeBytes(const QByteArray& bytes);
    void dropSocket();

    int m_serverId;
    AsteriskStatus* m_status;
    ManagerData m_managerData;
    // Written in the manager thread; isConnected() is also read from others
    // (the manager thread's queries).
    std::atomic<bool> m_connected = false;
    std::atomic<bool> m_error = false;
    QTcpSocket* m_socket = nullptr;
    QString m_managerVersion;
    // What was read during the login and not used by it; handed on first.
    QByteArray m_input;
    // Room for each read from the socket, used again by the next read once
    // the reader has let go of it (AmiReader keeps no reference to it).
    QByteArray m_readBuffer;
    AmiFrameParser::Limits m_limits;
    std::function<bool()> m_readGate;
    // Asks the gate again while it holds the reads back.
    QTimer* m_readRetry = nullptr;
    int m_connectWaitMSecs = DefaultConnectWaitMSecs;
    int m_lineWaitMSecs = DefaultLineWaitMSecs;
    int m_writeWaitMSecs = DefaultWriteWaitMSecs;
};

#endif // AMICONNECTION_H
