#include "simulatedasteriskconsole.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskdialer.h"
#include "support/asterisk/simulatedasteriskscript.h"
#include "support/asterisk/simulatedcallcontrol.h"

#include <QList>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

SimulatedAsteriskConsole::SimulatedAsteriskConsole(SimulatedAsterisk* asterisk, QObject* parent)
    : QObject(parent)
    , m_asterisk(asterisk)
{
    connect(asterisk, &SimulatedAsterisk::clientConnected, this, [this](int connection) { m_open.insert(connection); });
    connect(asterisk, &SimulatedAsterisk::loggedIn, this, [this](int connection) {
        // The login answer may race the client's close; only open ones count.
        if (m_open.contains(connection))
            m_loggedIn.insert(connection);
    });
    connect(asterisk, &SimulatedAsterisk::clientDisconnected, this, [this](int connection) {
        m_open.remove(connection);
        m_loggedIn.remove(connection);
    });
}

QString SimulatedAsteriskConsole::execute(const QString& line)
{
    const QString command = line.trimmed();
    if (command.isEmpty())
        return QString();
    if (m_dialer && SimulatedAsteriskDialer::handles(command))
        return m_dialer->execute(command);

    if (command == QLatin1String("drop"))
        return QStringLiteral("dropped %1 connection(s)").arg(dropConnections());
    if (command.startsWith(QLatin1String("refuse "))) {
        // As a restarting PBX: every connection dropped, and none taken
        // for MS milliseconds.
        bool isNumber = false;
        const int msecs = command.mid(7).trimmed().toInt(&isNumber);
        if (!isNumber || msecs <= 0)
            return QStringLiteral("error: unknown command: %1").arg(command);
        m_asterisk->stopListening();
        const qsizetype count = dropConnections();
        QTimer::singleShot(msecs, this, [this] { m_asterisk->listen(m_asterisk->port()); });
        return QStringLiteral("dropped %1 connection(s), refusing for %2 ms").arg(count).arg(msecs);
    }
    if (command == QLatin1String("quit")) {
        emit quitRequested();
        return QStringLiteral("bye");
    }
    if (command.startsWith(QLatin1String("play "))) {
        const QString path = command.mid(5).trimmed();
        QString script = SimulatedAsteriskScript::readCaptureFile(path);
        if (script.isNull())
            return QStringLiteral("error: cannot read %1").arg(path);
        if (m_liveChannels)
            script = m_liveChannels->followScript(script);
        const qsizetype count = sendToLoggedIn(SimulatedAsteriskScript::toWire(script));
        return QStringLiteral("played %1 to %2 connection(s)").arg(path).arg(count);
    }
    if (command.startsWith(QLatin1String("hostile "))) {
        const QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool isNumber = false;
        const int count = words.value(2).toInt(&isNumber);
        const QByteArray bytes = words.size() == 3 && isNumber && count > 0 ? hostileInput(words.at(1), count)
                                                                           : QByteArray();
        if (bytes.isEmpty())
            return QStringLiteral("error: unknown command: %1").arg(command);
        const qsizetype connections = sendToLoggedIn(bytes);
        return QStringLiteral("sent %1 bytes to %2 connection(s)").arg(bytes.size()).arg(connections);
    }
    return QStringLiteral("error: unknown command: %1").arg(command);
}

qsizetype SimulatedAsteriskConsole::dropConnections()
{
    const qsizetype count = m_open.size();
    if (m_dialer) {
        for (const int connection : std::as_const(m_open))
            m_dialer->connectionClosed(connection);
    }
    m_asterisk->closeConnection(-1);
    return count;
}

qsizetype SimulatedAsteriskConsole::sendToLoggedIn(const QByteArray& bytes)
{
    // In connection order, so that what a reader sees does not depend on hash order.
    QList<int> connections(m_loggedIn.cbegin(), m_loggedIn.cend());
    std::sort(connections.begin(), connections.end());
    for (const int connection : std::as_const(connections))
        m_asterisk->sendRaw(bytes, connection);
    return connections.size();
}

QByteArray SimulatedAsteriskConsole::hostileInput(const QString& kind, int count)
{
    constexpr qsizetype mebibyte = 1024 * 1024;
    QRandomGenerator random(20240524);
    QByteArray bytes;
    if (kind == QLatin1String("line")) {
        bytes = "Event: Endless\r\nValue: " + QByteArray(count * mebibyte, 'x');
    } else if (kind == QLatin1String("follows")) {
        bytes = "Response: Follows\r\nPrivilege: Command\r\n";
        const QByteArray line = QByteArray(78, 'o') + "\r\n";
        bytes.reserve(count * mebibyte + line.size());
        while (bytes.size() < count * mebibyte)
            bytes += line;
    } else if (kind == QLatin1String("noise")) {
        bytes.resize(count * mebibyte);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        bytes += "\r\n\r\n";
    } else if (kind == QLatin1String("events")) {
        static const char* const names[] = {"Newchannel", "Newstate", "Hangup", "Dial", "Bridge", "VarSet",
                                            "Newexten", "Cdr", "Rename", "Join", "Leave", "PeerStatus"};
        static const char* const keys[] = {"Channel", "Uniqueid", "UniqueID", "Destination", "CallerIDNum",
                                           "ChannelState", "Cause", "Variable", "Value", "Queue", "Peer"};
        const auto text = [&random](int maxLength) {
            QByteArray word(1 + random.bounded(maxLength), Qt::Uninitialized);
            for (char& c : word)
                c = char(0x21 + random.bounded(0x5e)); // printable, no blank
            return word;
        };
        for (int event = 0; event < count; ++event) {
            bytes += "Event: ";
            bytes += random.bounded(4) == 0 ? text(12) : QByteArray(names[random.bounded(int(std::size(names)))]);
            bytes += "\r\n";
            const int headers = random.bounded(12);
            for (int header = 0; header < headers; ++header) {
                bytes += random.bounded(3) == 0 ? text(16) : QByteArray(keys[random.bounded(int(std::size(keys)))]);
                bytes += ": ";
                bytes += text(40);
                bytes += "\r\n";
            }
            bytes += "\r\n";
        }
    }
    return bytes;
}
