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
//   <one line per frame, as formatFrame() renders it>
//   <empty line>
//
// Nothing in write() allocates, takes a lock of the program's own or calls
// into Qt, so a crash inside the allocator (whose lock the crashed thread may
// hold) still gets its backtrace at once. Everything that needs Qt (the
// translated message, the translated time-stamp pattern, month and day
// names, the local time zone's offsets) is computed by prepare() beforehand;
// write() only copies, counts, formats numbers and looks frames up.
class CrashLog
{
public:
    CrashLog() = delete;

    // Main thread, normal context, after the translators are installed and
    // before the crash handlers are. Also loads the stack unwinder and opens
    // the pipe of the frame look-up, whose first use would otherwise load a
    // library or need a free descriptor in signal context.
    static void prepare();

    // Signal context, any thread, one thread at a time: writes the crash line
    // for `signal` with the frames 1 to count - 1 of `frames` (frame 0 is the
    // handler).
    static void write(int signal, void* const* frames, int count);

    // One frame in the shape of Mv::getSymbol(), "<address>: <symbol> + 0x<offset>
    // in <object>", except that the symbol is its raw (mangled) name: the
    // demangler allocates. The look-up is the C library's own for crash
    // handlers (backtrace_symbols_fd(), through a pipe opened by prepare()).
    // Written into `buffer`, NUL-terminated; returns its length, 0 for a null
    // address. Async-signal-safe; one thread at a time.
    static std::size_t formatFrame(const void* address, char* buffer, std::size_t size);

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
