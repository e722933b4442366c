#include "userstatus.h"

#include <QCoreApplication>

namespace {

struct StatusText
{
    const char* key;
    const char* description;
};

// Indexed by UserStatus::Status. The descriptions are translated in the
// context "QObject", where the existing catalogues keep them.
const StatusText statusTexts[] = {
    {"available", QT_TRANSLATE_NOOP("QObject", "Available")},
    {"processing", QT_TRANSLATE_NOOP("QObject", "Processing")},
    {"busy", QT_TRANSLATE_NOOP("QObject", "Busy")},
    {"administration", QT_TRANSLATE_NOOP("QObject", "Administration")},
    {"support", QT_TRANSLATE_NOOP("QObject", "Support")},
    {"meeting", QT_TRANSLATE_NOOP("QObject", "In a meeting")},
    {"away", QT_TRANSLATE_NOOP("QObject", "Away")},
    {"lunch", QT_TRANSLATE_NOOP("QObject", "Lunch")},
    {"backoffice", QT_TRANSLATE_NOOP("QObject", "Back Office")},
    {"training", QT_TRANSLATE_NOOP("QObject", "Training")},
    {"sick", QT_TRANSLATE_NOOP("QObject", "Sick")},
    {"holiday", QT_TRANSLATE_NOOP("QObject", "Holiday")},
    {"rest", QT_TRANSLATE_NOOP("QObject", "Rest")},
    {"parked", QT_TRANSLATE_NOOP("QObject", "Parked")},
};

constexpr int statusCount = int(sizeof(statusTexts) / sizeof(statusTexts[0]));
static_assert(statusCount == UserStatus::parked + 1, "one text per work status");

bool isKnown(UserStatus::Status status)
{
    return int(status) >= 0 && int(status) < statusCount;
}

} // namespace

UserStatus::UserStatus(Status status)
    : m_status(status)
{
}

QString UserStatus::toString() const
{
    return toString(m_status);
}

QString UserStatus::toString(Status status)
{
    return isKnown(status) ? QString::fromLatin1(statusTexts[status].key) : QString();
}

UserStatus::Status UserStatus::fromString(const QString& key)
{
    for (int value = 0; value < statusCount; ++value) {
        if (key == QLatin1String(statusTexts[value].key))
            return Status(value);
    }
    return available;
}

QString UserStatus::description() const
{
    return statusDescription(m_status);
}

QString UserStatus::statusDescription(Status status)
{
    return isKnown(status) ? QCoreApplication::translate("QObject", statusTexts[status].description) : QString();
}

QList<UserStatus::Status> UserStatus::possibleStates()
{
    QList<Status> states;
    states.reserve(statusCount);
    for (int value = 0; value < statusCount; ++value)
        states.append(Status(value));
    return states;
}
