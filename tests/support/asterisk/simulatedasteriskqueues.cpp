#include "simulatedasteriskqueues.h"

#include "support/asterisk/simulatedasterisk.h"

#include <QMap>

#include <memory>

namespace {

struct SimulatedQueueMember {
    QString memberName;
    QString penalty = QStringLiteral("0");
    bool paused = false;
    bool dynamic = false;
};

// Queue name to its members by interface, in the order they joined.
using SimulatedQueues = QMap<QString, QList<QPair<QString, SimulatedQueueMember>>>;

// Asterisk's ast_true().
bool isTrue(const QString& text)
{
    static const QStringList yes{QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("y"),
                                 QStringLiteral("t"), QStringLiteral("1"), QStringLiteral("on")};
    return yes.contains(text.trimmed(), Qt::CaseInsensitive);
}

qsizetype memberIndex(const QList<QPair<QString, SimulatedQueueMember>>& members, const QString& interface)
{
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (members.at(i).first.compare(interface, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString success(const QString& message)
{
    return QStringLiteral("Response: Success\nActionID: ${ActionID}\nMessage: ") + message + QLatin1Char('\n');
}

QString error(const QString& message)
{
    return QStringLiteral("Response: Error\nActionID: ${ActionID}\nMessage: ") + message + QLatin1Char('\n');
}

void queueAdd(SimulatedAsterisk& asterisk, SimulatedQueues& queues, const SimulatedAsteriskAction& action)
{
    const QString queue = action.value(QStringLiteral("Queue"));
    const QString interface = action.value(QStringLiteral("Interface"));
    if (queue.isEmpty() || interface.isEmpty()) {
        asterisk.reply(action, error(QStringLiteral("'Queue' or 'Interface' not set.")));
        return;
    }
    if (!queues.contains(queue)) {
        asterisk.reply(action, error(QStringLiteral("Unable to add interface to queue: No such queue")));
        return;
    }
    auto& members = queues[queue];
    if (memberIndex(members, interface) >= 0) {
        asterisk.reply(action, error(QStringLiteral("Unable to add interface: Already there")));
        return;
    }
    SimulatedQueueMember member;
    const QString memberName = action.value(QStringLiteral("MemberName"));
    member.memberName = memberName.isEmpty() ? interface : memberName;
    const QString penalty = action.value(QStringLiteral("Penalty")).trimmed();
    member.penalty = penalty.isEmpty() ? QStringLiteral("0") : QString::number(penalty.toInt());
    member.paused = isTrue(action.value(QStringLiteral("Paused")));
    member.dynamic = true;
    members.append({interface, member});
    asterisk.reply(action, success(QStringLiteral("Added interface to queue")));
    asterisk.send(QStringLiteral("Event: QueueMemberAdded\nPrivilege: agent,all\nQueue: %1\nLocation: %2\n"
                                 "MemberName: %3\nStateInterface: %2\nMembership: dynamic\nPenalty: %4\n"
                                 "CallsTaken: 0\nLastCall: 0\nStatus: 1\nPaused: %5\n")
                      .arg(queue, interface, member.memberName, member.penalty,
                           member.paused ? QStringLiteral("1") : QStringLiteral("0")));
}

void queueRemove(SimulatedAsterisk& asterisk, SimulatedQueues& queues, const SimulatedAsteriskAction& action)
{
    const QString queue = action.value(QStringLiteral("Queue"));
    const QString interface = action.value(QStringLiteral("Interface"));
    if (queue.isEmpty() || interface.isEmpty()) {
        asterisk.reply(action, error(QStringLiteral("Need 'Queue' and 'Interface' parameters.")));
        return;
    }
    if (!queues.contains(queue)) {
        asterisk.reply(action, error(QStringLiteral("Unable to remove interface from queue: No such queue")));
        return;
    }
    auto& members = queues[queue];
    const qsizetype index = memberIndex(members, interface);
    if (index < 0) {
        asterisk.reply(action, error(QStringLiteral("Unable to remove interface: Not there")));
        return;
    }
    if (!members.at(index).second.dynamic) {
        asterisk.reply(action,
                       error(QStringLiteral("Unable to remove interface from queue: interface is not dynamic")));
        return;
    }
    const auto removed = members.takeAt(index);
    asterisk.reply(action, success(QStringLiteral("Removed interface from queue")));
    asterisk.send(QStringLiteral("Event: QueueMemberRemoved\nPrivilege: agent,all\nQueue: %1\nLocation: %2\n"
                                 "MemberName: %3\n")
                      .arg(queue, removed.first, removed.second.memberName));
}

void queuePause(SimulatedAsterisk& asterisk, SimulatedQueues& queues, const SimulatedAsteriskAction& action)
{
    const QString interface = action.value(QStringLiteral("Interface"));
    const QString pausedText = action.value(QStringLiteral("Paused"));
    if (interface.isEmpty() || pausedText.isEmpty()) {
        asterisk.reply(action, error(QStringLiteral("Need 'Interface' and 'Paused' parameters.")));
        return;
    }
    const bool paused = isTrue(pausedText);
    const QString onlyQueue = action.value(QStringLiteral("Queue"));
    const QString reason = action.value(QStringLiteral("Reason"));
    QStringList events;
    for (auto it = queues.begin(); it != queues.end(); ++it) {
        if (!onlyQueue.isEmpty() && it.key() != onlyQueue)
            continue;
        const qsizetype index = memberIndex(it.value(), interface);
        if (index < 0)
            continue;
        SimulatedQueueMember& member = it.value()[index].second;
        member.paused = paused;
        QString event = QStringLiteral("Event: QueueMemberPaused\nPrivilege: agent,all\nQueue: %1\nLocation: %2\n"
                                       "MemberName: %3\nPaused: %4\n")
                            .arg(it.key(), it.value().at(index).first, member.memberName,
                                 paused ? QStringLiteral("1") : QStringLiteral("0"));
        if (!reason.isEmpty())
            event += QStringLiteral("Reason: ") + reason + QLatin1Char('\n');
        events << event;
    }
    if (events.isEmpty()) {
        asterisk.reply(action, error(QStringLiteral("Interface not found")));
        return;
    }
    asterisk.reply(action, success(paused ? QStringLiteral("Interface paused successfully")
                                          : QStringLiteral("Interface unpaused successfully")));
    for (const QString& event : events)
        asterisk.send(event);
}

} // namespace

void SimulatedAsteriskQueues::install(SimulatedAsterisk& asterisk, const QHash<QString, QStringList>& configured)
{
    auto queues = std::make_shared<SimulatedQueues>();
    for (auto it = configured.cbegin(); it != configured.cend(); ++it) {
        auto& members = (*queues)[it.key()];
        for (const QString& interface : it.value()) {
            SimulatedQueueMember member;
            member.memberName = interface;
            members.append({interface, member});
        }
    }
    QObject::connect(&asterisk, &SimulatedAsterisk::actionReceived, &asterisk,
                     [&asterisk, queues](const SimulatedAsteriskAction& action) {
                         const QString type = action.type();
                         if (type.compare(QLatin1String("QueueAdd"), Qt::CaseInsensitive) == 0)
                             queueAdd(asterisk, *queues, action);
                         else if (type.compare(QLatin1String("QueueRemove"), Qt::CaseInsensitive) == 0)
                             queueRemove(asterisk, *queues, action);
                         else if (type.compare(QLatin1String("QueuePause"), Qt::CaseInsensitive) == 0)
                             queuePause(asterisk, *queues, action);
                     });
}
