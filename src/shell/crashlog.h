#ifndef CRASHLOG_H
#define CRASHLOG_H

#include <QString>
#include <QtGlobal>

#include <cstddef>

// Writes the crash line of SIGSEGV and SIGABRT from signal context.
//
// A crashed process cannot trust its heap, its locks or the logger thread, so
// the line does not go through Log::append(): it is written with write(2)
// straight to the main log's descriptor (Log::mainLogDescriptor(); standard
// error before the logger first opened its files), in the logger's shape:
//
//   [<stamp>] Signal <n> caught. Exiting gracefully...
//   <one line per frame, as Mv::getSymbol() renders it>
//   <empty line>
//
// Everything that needs Qt (the translated message, the translated time-stamp
// pattern, month and day names, the local time zone's offsets) is computed by
// prepare() beforehand; write() only copies, counts and formats numbers.
class CrashLog
{
public:
    CrashLog() = delete;

    // Main thread, normal context, after the translators are installed and
    // before the crash handlers are. Also loads the stack unwinder, whose
    // first use would otherwise load a library from signal context.
    static void prepare();

    // Signal context, any thread: writes the crash line for `signal` with the
    // frames 1 to count - 1 of `frames` (frame 0 is the handler).
    static void write(int signal, void* const* frames, int count);

    // The bracketed time stamp for a moment, in the pattern set by prepare()
    // (the logger's translated pattern) or by setStampPattern(); written into
    // `buffer`, NUL-terminated, and its length returned. Async-signal-safe.
    static std::size_t formatStamp(qint64 msecsSinceEpoch, char* buffer, std::size_t size);

    // Replaces the stamp pattern (date-time format letters d, M, y, h, H, m,
    // s, z, quoted text; other characters are copied) and reloads the names
    // and time-zone offsets. Normal context only.
    static void setStampPattern(const QString& pattern);
};

#endif // CRASHLOG_H
