#include "simulatedasteriskconsole.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskscript.h"

#include <QList>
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

    if (command == QLatin1String("drop")) {
        const qsizetype count = m_open.size();
        m_asterisk->closeConnection(-1);
        return QStringLiteral("dropped %1 connection(s)").arg(count);
    }
    if (command == QLatin1String("quit")) {
        emit quitRequested();
        return QStringLiteral("bye");
    }
    if (command.startsWith(QLatin1String("play "))) {
        const QString path = command.mid(5).trimmed();
        const QString script = SimulatedAsteriskScript::readCaptureFile(path);
        if (script.isNull())
            return QStringLiteral("error: cannot read %1").arg(path);
        const QByteArray bytes = SimulatedAsteriskScript::toWire(script);
        // In connection order, so that what a reader sees does not depend on hash order.
        QList<int> connections(m_loggedIn.cbegin(), m_loggedIn.cend());
        std::sort(connections.begin(), connections.end());
        for (const int connection : std::as_const(connections))
            m_asterisk->sendRaw(bytes, connection);
        return QStringLiteral("played %1 to %2 connection(s)").arg(path).arg(connections.size());
    }
    return QStringLiteral("error: unknown command: %1").arg(command);
}
