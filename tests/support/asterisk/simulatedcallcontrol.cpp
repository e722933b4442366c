#include "simulatedcallcontrol.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskaction.h"

#include <QObject>

namespace {

bool isAction(const SimulatedAsteriskAction& action, const char* type)
{
    return action.type().compare(QLatin1String(type), Qt::CaseInsensitive) == 0;
}

const QString noSuchChannel = QStringLiteral("Response: Error\nMessage: No such channel\n");

} // namespace

SimulatedCallControl::SimulatedCallControl(SimulatedAsterisk& asterisk)
    : m_asterisk(asterisk)
{
    m_connection = QObject::connect(&asterisk, &SimulatedAsterisk::actionReceived, &asterisk,
                                    [this](const SimulatedAsteriskAction& action) { answer(action); });
}

SimulatedCallControl::~SimulatedCallControl()
{
    QObject::disconnect(m_connection);
}

void SimulatedCallControl::addChannel(const QString& channel, const QString& uniqueId)
{
    m_channels.insert(channel, uniqueId);
}

void SimulatedCallControl::removeChannel(const QString& channel)
{
    m_channels.remove(channel);
}

QString SimulatedCallControl::followScript(const QString& script)
{
    QStringList out;
    QStringList block;
    const auto follow = [&] {
        QHash<QString, QString> headers;
        for (const QString& line : std::as_const(block)) {
            const QString text = line.trimmed();
            const qsizetype colon = text.indexOf(QLatin1Char(':'));
            if (colon > 0)
                headers.insert(text.left(colon).trimmed().toLower(), text.mid(colon + 1).trimmed());
        }
        const QString event = headers.value(QStringLiteral("event"));
        const QString channel = headers.value(QStringLiteral("channel"));
        if (event.compare(QLatin1String("Newchannel"), Qt::CaseInsensitive) == 0 && !channel.isEmpty()) {
            addChannel(channel, headers.value(QStringLiteral("uniqueid")));
        } else if (event.compare(QLatin1String("Hangup"), Qt::CaseInsensitive) == 0) {
            removeChannel(channel);
        } else if (event.compare(QLatin1String("NewAccountCode"), Qt::CaseInsensitive) == 0
                   && m_cdrFields.contains(channel)) {
            m_cdrFields[channel].insert(QStringLiteral("AccountCode"), headers.value(QStringLiteral("accountcode")));
        } else if (event.compare(QLatin1String("Cdr"), Qt::CaseInsensitive) == 0 && m_cdrFields.contains(channel)) {
            // The record reports what its channel's record holds at its end.
            const QHash<QString, QString> fields = m_cdrFields.take(channel);
            for (QString& line : block) {
                const qsizetype colon = line.indexOf(QLatin1Char(':'));
                const QString key = colon > 0 ? line.left(colon).trimmed() : QString();
                for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                    if (key.compare(it.key(), Qt::CaseInsensitive) == 0)
                        line = key + QStringLiteral(": ") + it.value();
                }
            }
        }
        out += block;
        block.clear();
    };
    for (const QString& line : script.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            follow();
            out << line;
            continue;
        }
        block << line;
    }
    follow();
    return out.join(QLatin1Char('\n'));
}

void SimulatedCallControl::answer(const SimulatedAsteriskAction& action)
{
    const QString channel = action.value(QStringLiteral("Channel"));
    if (isAction(action, "Originate")) {
        if (channel.startsWith(QLatin1String("Local/"))
            && channel.endsWith(QLatin1String("@kestrovane-programed-notice"))) {
            m_asterisk.reply(action, QStringLiteral("Response: Success\nMessage: Originate successfully queued\n"));
        } else if (!channel.startsWith(QLatin1String("Local/"))) {
            answerDeviceOriginate(action);
        }
        return;
    }
    if (isAction(action, "Hangup")) {
        const auto live = m_channels.constFind(channel);
        if (live == m_channels.constEnd()) {
            m_asterisk.reply(action, noSuchChannel);
            return;
        }
        const QString uniqueId = *live;
        m_channels.remove(channel);
        m_asterisk.reply(action, QStringLiteral("Response: Success\nMessage: Channel Hungup\n"));
        m_asterisk.send(QStringLiteral("Event: Hangup\nPrivilege: call,all\nChannel: %1\nUniqueid: %2\n"
                                       "CallerIDNum: <unknown>\nCallerIDName: <unknown>\nConnectedLineNum: <unknown>\n"
                                       "ConnectedLineName: <unknown>\nAccountCode: \nCause: 16\n"
                                       "Cause-txt: Normal Clearing\n")
                            .arg(channel, uniqueId));
        return;
    }
    const bool monitor = isAction(action, "Monitor");
    const bool stopMonitor = isAction(action, "StopMonitor");
    if (!monitor && !stopMonitor && !isAction(action, "SetVar"))
        return;
    // The dialer's Local calls are SimulatedAsteriskDialer's: it answers
    // their SetVars (a second answer would be taken for the first).
    if (!monitor && !stopMonitor && channel.startsWith(QLatin1String("Local/")))
        return;
    const auto live = m_channels.constFind(channel);
    if (live == m_channels.constEnd()) {
        m_asterisk.reply(action, noSuchChannel);
        return;
    }
    if (monitor) {
        m_asterisk.reply(action, QStringLiteral("Response: Success\nMessage: Started monitoring channel\n"));
        m_asterisk.send(QStringLiteral("Event: VarSet\nPrivilege: dialplan,all\nChannel: %1\nVariable: __MONITORED\n"
                                       "Value: true\nUniqueid: %2\n\n"
                                       "Event: MonitorStart\nPrivilege: call,all\nChannel: %1\nUniqueid: %2\n")
                            .arg(channel, *live));
    } else if (stopMonitor) {
        m_asterisk.reply(action, QStringLiteral("Response: Success\nMessage: Stopped monitoring channel\n"));
        m_asterisk.send(QStringLiteral("Event: MonitorStop\nPrivilege: call,all\nChannel: %1\nUniqueid: %2\n")
                            .arg(channel, *live));
    } else if (action.value(QStringLiteral("Variable")).startsWith(QLatin1String("Cdr("))) {
        m_refusedVariables << QStringLiteral("%1 %2=%3").arg(channel, action.value(QStringLiteral("Variable")),
                                                             action.value(QStringLiteral("Value")));
        m_asterisk.reply(action, QStringLiteral("Response: Error\nMessage: Variable not set\n"));
    } else {
        const QString variable = action.value(QStringLiteral("Variable"));
        if (variable == QLatin1String("CDR(AccountCode)"))
            m_cdrFields[channel].insert(QStringLiteral("AccountCode"), action.value(QStringLiteral("Value")));
        else if (variable == QLatin1String("CDR(UserField)"))
            m_cdrFields[channel].insert(QStringLiteral("UserField"), action.value(QStringLiteral("Value")));
        m_asterisk.reply(action, QStringLiteral("Response: Success\nMessage: Variable Set\n"));
    }
}

void SimulatedCallControl::answerDeviceOriginate(const SimulatedAsteriskAction& action)
{
    // Asterisk 11 queues an asynchronous Originate at once and reports the
    // device's answer later, under the Originate's own ActionID.
    m_asterisk.reply(action, QStringLiteral("Response: Success\nMessage: Originate successfully queued\n"));
    const QString uniqueId = QStringLiteral("1797239000.%1").arg(++m_originated);
    m_asterisk.send(QStringLiteral("Event: OriginateResponse\nPrivilege: call,all\nActionID: %1\nResponse: Success\n"
                                   "Channel: %2\nContext: %3\nExten: %4\nReason: 4\nUniqueid: %5\n"
                                   "CallerIDNum: <unknown>\nCallerIDName: <unknown>\n")
                        .arg(action.value(QStringLiteral("ActionID")), action.value(QStringLiteral("Channel")),
                             action.value(QStringLiteral("Context")), action.value(QStringLiteral("Exten")), uniqueId));
}
