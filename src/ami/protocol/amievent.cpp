#include "amievent.h"

AmiEvent::AmiEvent() = default;

QString AmiEvent::eventName() const
{
    return value(QStringLiteral("Event"));
}

AmiEvent::Origin AmiEvent::origin() const
{
    return m_origin;
}

const AmiAction& AmiEvent::action() const
{
    return m_action;
}

bool AmiEvent::hasAction() const
{
    return !m_action.actionType().isEmpty();
}

QString AmiEvent::actionType() const
{
    return m_action.actionType();
}

QString AmiEvent::actionParameter(const QString& key) const
{
    return m_action.value(key);
}

QVariant AmiEvent::actionUserValue(const QString& key) const
{
    return m_action.userValue(key);
}

bool AmiEvent::operator==(const AmiEvent& other) const
{
    return sameValues(other) && m_action == other.m_action && m_origin == other.m_origin;
}
