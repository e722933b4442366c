#include "amiaction.h"

#include <QStringList>

#include <algorithm>

namespace {
const QString actionKey = QStringLiteral("Action");

QString withoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text.trimmed();
}
}

AmiAction::AmiAction(const QString& type)
{
    if (!type.isEmpty())
        setValue(actionKey, type);
}

QString AmiAction::actionType() const
{
    return value(actionKey);
}

void AmiAction::setActionType(const QString& type)
{
    setValue(actionKey, type);
}

void AmiAction::setParameter(const QString& key, const QString& value)
{
    setValue(key, value);
}

void AmiAction::setParameter(const QString& key, const char* value)
{
    setValue(key, QString::fromLatin1(value));
}

void AmiAction::setParameter(const QString& key, int value)
{
    setValue(key, QString::number(value));
}

void AmiAction::setParameter(const QString& key, bool value)
{
    setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void AmiAction::setMultiParameter(const QString& key, const QHash<QString, QString>& pairs)
{
    if (pairs.isEmpty()) {
        removeValue(key);
        return;
    }
    QStringList items;
    const auto named = pairs.constFind(QString());
    if (named != pairs.constEnd())
        items.append(named.value());

    // Sorted keys keep the packed value the same from run to run (hash order
    // is random); Asterisk reads the items by name, not by position.
    QStringList keys = pairs.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& pairKey : std::as_const(keys)) {
        const QString& pairValue = pairs[pairKey];
        if (pairKey.isEmpty() || pairValue.isEmpty())
            continue;
        items.append(withoutLineBreaks(pairKey) + QStringLiteral(": ") + withoutLineBreaks(pairValue));
    }
    setValue(key, items.join(QLatin1Char('|')));
}

void AmiAction::removeParameter(const QString& key)
{
    removeValue(key);
}

int AmiAction::id() const
{
    return m_id;
}

bool AmiAction::hasAssociatedEvents() const
{
    return m_associatedEvents;
}

void AmiAction::setAssociatedEvents(bool associatedEvents)
{
    m_associatedEvents = associatedEvents;
}

void AmiAction::setUserValue(const QString& key, const QVariant& value)
{
    m_userValues.insert(key, value);
}

QVariant AmiAction::userValue(const QString& key) const
{
    return m_userValues.value(key);
}

QHash<QString, QVariant> AmiAction::userValues() const
{
    return m_userValues;
}

bool AmiAction::operator==(const AmiAction& other) const
{
    return m_id == other.m_id && m_associatedEvents == other.m_associatedEvents && sameValues(other)
        && m_userValues == other.m_userValues;
}
