#include "localzone.h"

#include <QMutex>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr qint64 msecsPerDay = 86400000;
// 1970-01-01 as a Julian day.
constexpr qint64 epochJulianDay = 2440588;

// A zone's offsets and their changes between `firstMSecs` and `lastMSecs`
// (UTC); outside that span the zone itself is asked (also without the C
// library, but with more work).
struct ZoneRules
{
    // False when TZ names a zone that QTimeZone cannot read (a POSIX rule
    // text, say): the C library's conversions are used then.
    bool valid = false;
    QTimeZone zone;
    QByteArray id;
    qint64 firstMSecs = 0;
    qint64 lastMSecs = 0;
    int initialOffset = 0;
    std::vector<qint64> changeMSecs;
    std::vector<int> offsetAfter;

    int offsetAt(qint64 utcMSecs) const
    {
        if (!valid)
            return QDateTime::fromMSecsSinceEpoch(utcMSecs, Qt::LocalTime).offsetFromUtc();
        if (utcMSecs < firstMSecs || utcMSecs > lastMSecs)
            return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utcMSecs, Qt::UTC));
        const auto after = std::upper_bound(changeMSecs.begin(), changeMSecs.end(), utcMSecs);
        return after == changeMSecs.begin() ? initialOffset : offsetAfter[size_t(after - changeMSecs.begin() - 1)];
    }
};

std::shared_ptr<const ZoneRules> readRules(const QTimeZone& zone)
{
    auto rules = std::make_shared<ZoneRules>();
    rules->valid = zone.isValid();
    rules->zone = zone;
    rules->id = zone.id();
    const QDateTime first(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime last(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC);
    rules->firstMSecs = first.toMSecsSinceEpoch();
    rules->lastMSecs = last.toMSecsSinceEpoch();
    rules->initialOffset = zone.offsetFromUtc(first);
    for (const QTimeZone::OffsetData& change : zone.transitions(first, last)) {
        const qint64 at = change.atUtc.toMSecsSinceEpoch();
        if (at <= rules->firstMSecs || at > rules->lastMSecs)
            continue;
        rules->changeMSecs.push_back(at);
        rules->offsetAfter.push_back(change.offsetFromUtc);
    }
    // Qt lists the changes the zone file spells out, up to 2037 for a zone
    // that still changes its clocks; later ones follow the file's closing
    // rule, which the zone itself applies. A zone whose last change is
    // older keeps its offset from then on.
    const qint64 spelledOut = QDateTime(QDate(2037, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    if (!rules->changeMSecs.empty() && rules->changeMSecs.back() >= spelledOut)
        rules->lastMSecs = rules->changeMSecs.back();
    return rules;
}

// The zone the C library uses, from TZ as it is now.
QTimeZone zoneOf(const char* tz)
{
    QByteArray name(tz ? tz : "");
    if (name.startsWith(':'))
        name.remove(0, 1);
    if (name.isEmpty() || name == "/etc/localtime")
        return QTimeZone::systemTimeZone();
    if (name.startsWith("/usr/share/zoneinfo/"))
        name.remove(0, int(sizeof("/usr/share/zoneinfo/") - 1));
    return QTimeZone(name);
}

// Rules read so far, by the TZ text they were read for; never dropped, so
// that a thread's pointer stays valid.
struct ZoneRegistry
{
    QMutex mutex;
    std::map<std::string, std::shared_ptr<const ZoneRules>> byTz;
};

ZoneRegistry& zoneRegistry()
{
    static ZoneRegistry instance;
    return instance;
}

const ZoneRules& currentRules()
{
    // TZ is set once at start-up (see Clock::readLocalZoneOnce); tests
    // change it between cases. Each thread keeps the rules of the TZ it last
    // saw and looks them up again only when TZ reads otherwise.
    thread_local const ZoneRules* rules = nullptr;
    thread_local bool lastTzSet = false;
    thread_local std::string lastTz;
    const char* tz = std::getenv("TZ");
    if (rules && lastTzSet == (tz != nullptr) && (!tz || lastTz == tz))
        return *rules;
    ZoneRegistry& known = zoneRegistry();
    QMutexLocker locker(&known.mutex);
    // Keyed apart: TZ unset and TZ set to nothing.
    std::shared_ptr<const ZoneRules>& entry = known.byTz[tz ? std::string(1, '=') + tz : std::string()];
    if (!entry)
        entry = readRules(zoneOf(tz));
    rules = entry.get();
    lastTzSet = tz != nullptr;
    lastTz = tz ? tz : "";
    return *rules;
}

qint64 localMSecsOf(QDate date, QTime time)
{
    return (date.toJulianDay() - epochJulianDay) * msecsPerDay + time.msecsSinceStartOfDay();
}

// Two digits at `at` of `text`, or -1.
int twoDigits(QStringView text, qsizetype at)
{
    const char16_t high = text[at].unicode();
    const char16_t low = text[at + 1].unicode();
    if (high < u'0' || high > u'9' || low < u'0' || low > u'9')
        return -1;
    return (high - u'0') * 10 + (low - u'0');
}

} // namespace

int LocalZone::offsetFromUtc(qint64 utcMSecs)
{
    return currentRules().offsetAt(utcMSecs);
}

qint64 LocalZone::localMSecs(qint64 utcMSecs)
{
    return utcMSecs + qint64(offsetFromUtc(utcMSecs)) * 1000;
}

QDateTime LocalZone::wallClock(qint64 utcMSecs)
{
    return QDateTime::fromMSecsSinceEpoch(localMSecs(utcMSecs), Qt::UTC);
}

LocalZone::Resolution LocalZone::resolve(QDate date, QTime time)
{
    const ZoneRules& rules = currentRules();
    const qint64 local = localMSecsOf(date, time);
    if (!rules.valid) {
        // Without the zone's own rules: what Qt makes of it, a time shown
        // twice taken for one shown once.
        const QDateTime value(date, time);
        if (!value.isValid() || value.time() != time)
            return Resolution{};
        return Resolution{Kind::Unique, value.toMSecsSinceEpoch(), value.offsetFromUtc()};
    }
    // The offsets in force a day either side cover every change but two
    // within two days of each other, which no zone has.
    const int around[] = {rules.offsetAt(local - msecsPerDay), rules.offsetAt(local),
                          rules.offsetAt(local + msecsPerDay)};
    Resolution resolution;
    int found = 0;
    for (int i = 0; i < 3; ++i) {
        const int offset = around[i];
        if (std::find(around, around + i, offset) != around + i)
            continue;
        const qint64 utc = local - qint64(offset) * 1000;
        if (rules.offsetAt(utc) != offset)
            continue;
        if (found == 0 || utc < resolution.utcMSecs) {
            resolution.utcMSecs = utc;
            resolution.offsetSeconds = offset;
        }
        ++found;
    }
    resolution.kind = found == 0 ? Kind::Skipped : found == 1 ? Kind::Unique : Kind::Repeated;
    return resolution;
}

QDateTime LocalZone::uniqueDateTime(QDate date, QTime time)
{
    struct Entry
    {
        const ZoneRules* rules = nullptr;
        qint64 localMSecs = 0;
        QDateTime value;
    };
    // The last distinct seconds asked for, by their local time: Asterisk's
    // Cdr times of one busy minute fall into a few dozen seconds.
    thread_local std::array<Entry, 512> cache;
    const ZoneRules* rules = &currentRules();
    const qint64 local = localMSecsOf(date, time);
    Entry& entry = cache[size_t(quint64(local / 1000) % cache.size())];
    if (entry.rules == rules && entry.localMSecs == local && entry.value.isValid())
        return entry.value;
    const QDateTime value(date, time);
    entry.rules = rules;
    entry.localMSecs = local;
    entry.value = value;
    return value;
}

QDateTime LocalZone::fromWireText(QStringView text)
{
    // "yyyy-MM-dd hh:mm:ss": anything else, or a value that is not a plain
    // date and time shown once, is left to Qt's own reading.
    if (currentRules().valid && text.size() == 19 && text[4] == u'-' && text[7] == u'-' && text[10] == u' '
        && text[13] == u':' && text[16] == u':') {
        const int century = twoDigits(text, 0);
        const int yearOfCentury = twoDigits(text, 2);
        const int month = twoDigits(text, 5);
        const int day = twoDigits(text, 8);
        const int hour = twoDigits(text, 11);
        const int minute = twoDigits(text, 14);
        const int second = twoDigits(text, 17);
        if (century >= 0 && yearOfCentury >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0
            && second >= 0) {
            const QDate date(century * 100 + yearOfCentury, month, day);
            const QTime time(hour, minute, second);
            if (date.isValid() && time.isValid() && resolve(date, time).kind == Kind::Unique)
                return uniqueDateTime(date, time);
        }
    }
    return QDateTime::fromString(text.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QByteArray LocalZone::zoneId()
{
    return currentRules().id;
}
