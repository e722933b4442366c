#ifndef LOCALZONE_H
#define LOCALZONE_H

#include <QByteArray>
#include <QDateTime>
#include <QStringView>

// Local time without the C library. Every QDateTime in local time that Qt
// builds or converts goes through mktime() or localtime_r(), which take
// glibc's one time-zone lock: on the AMI path and in the call-record writer
// those calls queue the threads behind one another. LocalZone converts with
// the zone's own rules instead, read once per zone from the zone data
// through QTimeZone (its offsets and their changes) and kept for the
// process; readers take no lock once the rules are read.
//
// The zone is the one the C library uses: TZ when it names a zone (with or
// without its leading ':'), otherwise the host's zone.
//
// Safe from any thread.
class LocalZone
{
public:
    LocalZone() = delete;

    // What a local date and time is on the zone's clock.
    enum class Kind {
        Unique,   // shown once: one instant
        Repeated, // shown twice, when the clock goes back: two instants
        Skipped   // never shown, when the clock goes forward
    };
    struct Resolution
    {
        Kind kind = Kind::Skipped;
        // The instant (the earlier one of a repeated time), in ms since the
        // epoch; 0 for a skipped time.
        qint64 utcMSecs = 0;
        // The offset from UTC at that instant, in seconds.
        int offsetSeconds = 0;
    };

    // The zone's offset from UTC at the instant `utcMSecs`, in seconds.
    static int offsetFromUtc(qint64 utcMSecs);
    // The local date and time of the instant `utcMSecs`, ms since the epoch
    // as if the wall clock were UTC (the local date and time, no zone).
    static qint64 localMSecs(qint64 utcMSecs);
    // The same as a QDateTime in UTC, for formatting with a pattern that
    // shows no zone: its date and time are the local ones.
    static QDateTime wallClock(qint64 utcMSecs);
    // What the local `date` and `time` are on the zone's clock.
    static Resolution resolve(QDate date, QTime time);

    // The local date and time as QDateTime(date, time) (local time) gives
    // it, for a date and time shown once; built once per thread for each of
    // the last distinct seconds asked for (a few hundred), so that the times
    // of the events of one busy minute cost the C library nothing. (Later
    // conversions of a local QDateTime, toMSecsSinceEpoch() and comparisons
    // among them, still go through mktime(): Qt keeps no offset in a copy.)
    static QDateTime uniqueDateTime(QDate date, QTime time);

    // A date and time of the wire in the fixed form "yyyy-MM-dd hh:mm:ss"
    // (the form of Asterisk's Cdr times), in local time: the same as
    // QDateTime::fromString(text, "yyyy-MM-dd hh:mm:ss"), invalid for what
    // it rejects, but read by hand.
    static QDateTime fromWireText(QStringView text);

    // The name of the zone in use ("Europe/Madrid"), for diagnostics.
    static QByteArray zoneId();
};

#endif // LOCALZONE_H
