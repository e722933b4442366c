#include "crashlog.h"

#include "log/log.h"
#include "shell/backtrace.h"
#include "shell/rawtext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Everything below is written by prepare()/setStampPattern() in normal
// context before the crash handlers are installed, and only read afterwards.

constexpr std::size_t nameSize = 64;
constexpr int maxTokens = 64;
constexpr std::size_t literalPoolSize = 512;
constexpr int maxTransitions = 160;
constexpr std::size_t lineSize = 1024;

enum class Field { Literal, Day, WeekdayShort, WeekdayLong, Month, MonthShort, MonthLong,
                   Year2, Year4, Hour, Minute, Second, MillisTrimmed, Millis3 };

struct Token {
    Field field;
    int width;                   // digits to pad numbers to
    std::size_t literalOffset;   // into literalPool, for Field::Literal
    std::size_t literalLength;
};

struct Transition {
    std::int64_t atSecs;
    int offsetSecs;
};

Token tokens[maxTokens];
int tokenCount = 0;
char literalPool[literalPoolSize];
std::size_t literalPoolLength = 0;

char monthShort[12][nameSize];
char monthLong[12][nameSize];
char weekdayShort[7][nameSize];   // Monday first, as Qt counts
char weekdayLong[7][nameSize];

int initialOffsetSecs = 0;
Transition transitions[maxTransitions];
int transitionCount = 0;

char messagePrefix[256];
char messageSuffix[256];

// The frame look-up writes into this pipe and formatFrame() reads it back.
// Both ends are non-blocking: a look-up that does not fit leaves the frame
// unresolved instead of blocking the crashed thread.
int lookupRead = -1;
int lookupWrite = -1;
// What backtrace_symbols_fd() wrote for one frame; static, as the handler's
// stack may be a small alternate one. Used by one crashing thread only.
char lookupText[8192];

void copyName(char* target, const QString& name)
{
    const QByteArray bytes = name.toLocal8Bit();
    RawText text(target, nameSize);
    text.append(bytes.constData());
}

void addLiteral(const QString& literal)
{
    if (literal.isEmpty() || tokenCount == maxTokens)
        return;
    const QByteArray bytes = literal.toLocal8Bit();
    const std::size_t length = qMin<std::size_t>(bytes.size(), literalPoolSize - literalPoolLength);
    std::memcpy(literalPool + literalPoolLength, bytes.constData(), length);
    tokens[tokenCount++] = Token{Field::Literal, 0, literalPoolLength, length};
    literalPoolLength += length;
}

void addField(Field field, int width)
{
    if (tokenCount < maxTokens)
        tokens[tokenCount++] = Token{field, width, 0, 0};
}

// Reads a date-time format the way the library's formatter does for the
// letters a log stamp uses: runs of d, M, y, h, H, m, s and z; text in single
// quotes ('' for a quote); any other character as itself.
void parsePattern(const QString& pattern)
{
    tokenCount = 0;
    literalPoolLength = 0;
    QString literal;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('\'')) {
                literal += c;
                i += 2;
                continue;
            }
            ++i;
            while (i < pattern.size()) {
                if (pattern.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('\'')) {
                        literal += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    break;
                }
                literal += pattern.at(i++);
            }
            ++i;
            continue;
        }

        qsizetype repeat = 1;
        while (i + repeat < pattern.size() && pattern.at(i + repeat) == c)
            ++repeat;

        Field field = Field::Literal;
        int width = 1;
        qsizetype used = repeat;
        switch (c.unicode()) {
        case 'd':
            used = qMin<qsizetype>(repeat, 4);
            field = used == 4 ? Field::WeekdayLong : used == 3 ? Field::WeekdayShort : Field::Day;
            width = int(used);
            break;
        case 'M':
            used = qMin<qsizetype>(repeat, 4);
            field = used == 4 ? Field::MonthLong : used == 3 ? Field::MonthShort : Field::Month;
            width = int(used);
            break;
        case 'y':
            if (repeat >= 4) {
                used = 4;
                field = Field::Year4;
            } else if (repeat >= 2) {
                used = 2;
                field = Field::Year2;
            } else {
                used = 1;
            }
            break;
        case 'h':
        case 'H':
            used = qMin<qsizetype>(repeat, 2);
            field = Field::Hour;
            width = int(used);
            break;
        case 'm':
            used = qMin<qsizetype>(repeat, 2);
            field = Field::Minute;
            width = int(used);
            break;
        case 's':
            used = qMin<qsizetype>(repeat, 2);
            field = Field::Second;
            width = int(used);
            break;
        case 'z':
            used = repeat >= 3 ? 3 : 1;
            field = used == 3 ? Field::Millis3 : Field::MillisTrimmed;
            break;
        default:
            break;
        }

        if (field == Field::Literal) {
            literal += pattern.mid(i, used);
        } else {
            addLiteral(literal);
            literal.clear();
            addField(field, width);
        }
        i += used;
    }
    addLiteral(literal);
}

void loadNames()
{
    const QLocale locale = QLocale::system();
    for (int month = 1; month <= 12; ++month) {
        copyName(monthShort[month - 1], locale.monthName(month, QLocale::ShortFormat));
        copyName(monthLong[month - 1], locale.monthName(month, QLocale::LongFormat));
    }
    for (int day = 1; day <= 7; ++day) {
        copyName(weekdayShort[day - 1], locale.dayName(day, QLocale::ShortFormat));
        copyName(weekdayLong[day - 1], locale.dayName(day, QLocale::LongFormat));
    }
}

// The local time zone's offsets from a day ago to thirty years ahead, so the
// handler converts to local time without the C library's locked time-zone
// state.
void loadTimeZone()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime from = QDateTime::currentDateTimeUtc().addDays(-1);
    initialOffsetSecs = zone.offsetFromUtc(from);
    transitionCount = 0;
    const QTimeZone::OffsetDataList changes = zone.transitions(from, from.addYears(30));
    for (const QTimeZone::OffsetData& change : changes) {
        if (transitionCount == maxTransitions)
            break;
        transitions[transitionCount++] = Transition{change.atUtc.toSecsSinceEpoch(), change.offsetFromUtc};
    }
}

int offsetAt(std::int64_t secs)
{
    int offset = initialOffsetSecs;
    for (int i = 0; i < transitionCount && transitions[i].atSecs <= secs; ++i)
        offset = transitions[i].offsetSecs;
    return offset;
}

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

struct CivilTime {
    std::int64_t year;
    int month;    // 1-12
    int day;      // 1-31
    int weekday;  // 1 = Monday ... 7 = Sunday
    int hour;
    int minute;
    int second;
    int millisecond;
};

// Proleptic Gregorian calendar from days since 1970-01-01 (H. Hinnant's
// civil_from_days).
CivilTime toCivil(std::int64_t localMSecs)
{
    CivilTime t{};
    const std::int64_t days = floorDiv(localMSecs, 86400000);
    std::int64_t msOfDay = localMSecs - days * 86400000;
    t.millisecond = int(msOfDay % 1000);
    msOfDay /= 1000;
    t.second = int(msOfDay % 60);
    t.minute = int(msOfDay / 60 % 60);
    t.hour = int(msOfDay / 3600);
    const std::int64_t dayOfWeek = days - floorDiv(days, 7) * 7; // 0 on 1970-01-01, a Thursday
    t.weekday = int((dayOfWeek + 3) % 7) + 1;

    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    t.day = int(doy - (153 * mp + 2) / 5 + 1);
    t.month = int(mp < 10 ? mp + 3 : mp - 9);
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    return t;
}

void writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= std::size_t(written);
    }
}

void drainLookup()
{
    char scrap[512];
    while (::read(lookupRead, scrap, sizeof(scrap)) > 0) {
    }
}

// The C library's text for one frame: "<object>(<symbol>+0x<offset>)[0x<address>]",
// "<object>(+0x<offset>)[...]" without a symbol (the offset then counts from
// the object's load address), "<object>[...]" or "[...]" when nothing is
// known. Returns the length of the text without its line end, 0 when the
// look-up gave nothing usable.
std::size_t lookUpFrame(const void* address)
{
    if (lookupRead < 0)
        return 0;
    drainLookup();
    void* frame = const_cast<void*>(address);
    backtrace_symbols_fd(&frame, 1, lookupWrite);
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(lookupRead, lookupText + length, sizeof(lookupText) - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += std::size_t(got);
        if (lookupText[length - 1] == '\n' || length == sizeof(lookupText) - 1)
            break;
    }
    drainLookup();
    if (length == 0 || lookupText[length - 1] != '\n')
        return 0; // nothing, or cut off: not to be trusted
    lookupText[--length] = '\0';
    return length;
}

const char* findLast(const char* begin, const char* end, const char* needle)
{
    const std::size_t needleLength = std::strlen(needle);
    if (std::size_t(end - begin) < needleLength)
        return nullptr;
    for (const char* at = end - needleLength; at >= begin; --at) {
        if (std::memcmp(at, needle, needleLength) == 0)
            return at;
    }
    return nullptr;
}

} // namespace

void CrashLog::prepare()
{
    const QString message = QCoreApplication::translate("exitGracefully", "Signal %1 caught. Exiting gracefully...");
    const qsizetype marker = message.indexOf(QLatin1String("%1"));
    RawText prefix(messagePrefix, sizeof(messagePrefix));
    RawText suffix(messageSuffix, sizeof(messageSuffix));
    if (marker < 0) {
        prefix.append(message.toLocal8Bit().constData());
    } else {
        prefix.append(message.left(marker).toLocal8Bit().constData());
        suffix.append(message.mid(marker + 2).toLocal8Bit().constData());
    }

    setStampPattern(QCoreApplication::translate("LoggerThread", "MMM dd hh:mm:ss.zzz"));

    if (lookupRead < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            lookupRead = ends[0];
            lookupWrite = ends[1];
        }
    }

    // The first backtrace loads the unwinder's library, and the first look-up
    // binds its functions: both are done here, in normal context.
    void* frames[4];
    const int count = Mv::trace(frames, 4);
    char frame[256];
    if (count > 0)
        formatFrame(frames[0], frame, sizeof(frame));
}

std::size_t CrashLog::formatFrame(const void* address, char* buffer, std::size_t size)
{
    RawText text(buffer, size);
    if (!address)
        return 0;
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    text.appendHex(value);
    text.append(": ");

    const std::size_t length = lookUpFrame(address);
    const char* begin = lookupText;
    const char* bracket = length > 0 ? findLast(begin, begin + length, "[0x") : nullptr;
    if (!bracket || bracket == begin) {
        text.append("???");
        return text.length();
    }

    // "<object>(<symbol>+0x<offset>)" when the look-up found a symbol; the
    // parentheses without a symbol, or none at all, when it did not.
    const char* objectEnd = bracket;
    bool named = false;
    if (bracket[-1] == ')') {
        const char* open = findLast(begin, bracket, "(");
        const char* close = bracket - 1;
        const char* sign = nullptr;
        for (const char* at = close - 1; open && at > open; --at) {
            if (*at == '+' || *at == '-') {
                sign = at;
                break;
            }
        }
        if (open)
            objectEnd = open;
        if (sign && sign > open + 1 && std::strncmp(sign + 1, "0x", 2) == 0) {
            text.append(open + 1, std::size_t(sign - open - 1));
            text.append(' ');
            text.append(*sign);
            text.append(" 0x");
            text.append(sign + 3, std::size_t(close - sign - 3));
            named = true;
        }
    }
    if (!named) {
        // No symbol: the distance is counted from 0, as Mv::getSymbol() does.
        text.append("??? + 0x");
        text.appendHex(value);
    }
    if (objectEnd > begin) {
        text.append(" in ");
        text.append(begin, std::size_t(objectEnd - begin));
    }
    return text.length();
}

void CrashLog::setStampPattern(const QString& pattern)
{
    parsePattern(pattern);
    loadNames();
    loadTimeZone();
}

std::size_t CrashLog::formatStamp(qint64 msecsSinceEpoch, char* buffer, std::size_t size)
{
    const std::int64_t secs = floorDiv(msecsSinceEpoch, 1000);
    const CivilTime t = toCivil(msecsSinceEpoch + std::int64_t(offsetAt(secs)) * 1000);

    RawText text(buffer, size);
    for (int i = 0; i < tokenCount; ++i) {
        const Token& token = tokens[i];
        switch (token.field) {
        case Field::Literal:
            text.append(literalPool + token.literalOffset, token.literalLength);
            break;
        case Field::Day:
            text.appendDecimal(t.day, token.width);
            break;
        case Field::WeekdayShort:
            text.append(weekdayShort[t.weekday - 1]);
            break;
        case Field::WeekdayLong:
            text.append(weekdayLong[t.weekday - 1]);
            break;
        case Field::Month:
            text.appendDecimal(t.month, token.width);
            break;
        case Field::MonthShort:
            text.append(monthShort[t.month - 1]);
            break;
        case Field::MonthLong:
            text.append(monthLong[t.month - 1]);
            break;
        case Field::Year2:
            text.appendDecimal(((t.year % 100) + 100) % 100, 2);
            break;
        case Field::Year4:
            text.appendDecimal(t.year, 4);
            break;
        case Field::Hour:
            text.appendDecimal(t.hour, token.width);
            break;
        case Field::Minute:
            text.appendDecimal(t.minute, token.width);
            break;
        case Field::Second:
            text.appendDecimal(t.second, token.width);
            break;
        case Field::Millis3:
            text.appendDecimal(t.millisecond, 3);
            break;
        case Field::MillisTrimmed: {
            // The fraction of the second without trailing zeros: 0.5 s is "5".
            int value = t.millisecond;
            int width = 3;
            while (width > 1 && value % 10 == 0) {
                value /= 10;
                --width;
            }
            text.appendDecimal(value, width);
            break;
        }
        }
    }
    return text.length();
}

void CrashLog::write(int signal, void* const* frames, int count)
{
    int fd = Log::mainLogDescriptor();
    if (fd < 0)
        fd = STDERR_FILENO;

    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 msecs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;

    char line[lineSize];
    RawText text(line, sizeof(line));
    char stamp[128];
    const std::size_t stampLength = formatStamp(msecs, stamp, sizeof(stamp));
    text.append('[');
    text.append(stamp, stampLength);
    text.append("] ");
    text.append(messagePrefix);
    text.appendDecimal(signal);
    text.append(messageSuffix);
    text.append('\n');
    writeAll(fd, text.data(), text.length());

    // One write per frame, as each is rendered: if rendering a later frame
    // fails, the earlier ones are already in the file.
    for (int i = 1; i < count; ++i) {
        char frame[lineSize];
        std::size_t length = formatFrame(frames[i], frame, sizeof(frame) - 1);
        if (length == 0)
            continue;
        frame[length++] = '\n';
        writeAll(fd, frame, length);
    }
    writeAll(fd, "\n", 1);
}
