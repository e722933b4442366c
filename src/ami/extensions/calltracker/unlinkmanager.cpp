#include "unlinkmanager.h"

#include "ami/extensions/calltracker/unlinkcommand.h"

#include <QList>
#include <QPointer>

namespace {

const QLatin1Char pairSeparator('\n');

} // namespace

UnlinkManager::UnlinkManager(QObject* parent)
    : QObject(parent)
{
}

UnlinkManager::~UnlinkManager() = default;

QString UnlinkManager::relationKey(int relationId)
{
    return QString::number(relationId);
}

QString UnlinkManager::pairKey(const QString& firstId, const QString& secondId)
{
    // Either order names the same pair; a line break is in no channel id.
    return firstId < secondId ? firstId + pairSeparator + secondId : secondId + pairSeparator + firstId;
}

QString UnlinkManager::keyOf(const ChannelInstance& first, const ChannelInstance& second)
{
    if (first.hasRelation())
        return relationKey(first.relationId());
    return pairKey(first.id(), second.id());
}

void UnlinkManager::createUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second)
{
    auto* command = new UnlinkCommand(first, second, m_delayMsecs, this);
    connect(command, &UnlinkCommand::fired, this, &UnlinkManager::hangupChannelRelationRequested);
    // Connected second: runs after the relation hang-up, which normally has
    // released the command already.
    connect(command, &UnlinkCommand::fired, this, [this, command] { release(command); });

    // A replaced command would otherwise fire on its own a moment later and
    // end whatever the relation has become by then.
    UnlinkCommand*& slot = m_commands[keyOf(first, second)];
    if (slot)
        slot->disable();
    slot = command;
    command->trigger();
}

bool UnlinkManager::disableUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second)
{
    if (first.relationId() != second.relationId())
        return false;
    UnlinkCommand* command = m_commands.take(keyOf(first, second));
    if (!command)
        return false;
    command->disable();
    return true;
}

void UnlinkManager::fireUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second)
{
    // One after the other: the first firing may release the second's command.
    fireFor(first);
    fireFor(second);
}

void UnlinkManager::fireUnlinkCommand(const ChannelInstance& channel)
{
    fireFor(channel);
}

void UnlinkManager::fireFor(const ChannelInstance& channel)
{
    if (m_commands.isEmpty())
        return;
    if (channel.hasRelation()) {
        UnlinkCommand* command = m_commands.value(relationKey(channel.relationId()));
        if (command)
            command->fire();
        return;
    }
    const QString id = channel.id();
    if (id.isEmpty())
        return;
    // Relation-less pairs are few and short-lived; collect first, because
    // each firing changes the table.
    QList<QPointer<UnlinkCommand>> pairs;
    for (UnlinkCommand* command : std::as_const(m_commands)) {
        if (command->first().hasRelation())
            continue;
        if (command->first().id() == id || command->second().id() == id)
            pairs.append(command);
    }
    for (const QPointer<UnlinkCommand>& command : std::as_const(pairs)) {
        if (command && command->isActive())
            command->fire();
    }
}

void UnlinkManager::release(UnlinkCommand* command)
{
    for (auto it = m_commands.begin(); it != m_commands.end(); ++it) {
        if (it.value() == command) {
            m_commands.erase(it);
            break;
        }
    }
    command->disable();
}
