#ifndef BACKTRACE_H
#define BACKTRACE_H

#include <QString>

#include <cstddef>

#include <execinfo.h>

// Symbolic backtraces for the crash log.
//
// One frame reads "<address>: <symbol> + 0x<offset> in <object>": the return
// address in lower-case hexadecimal, the demangled name of the symbol the
// dynamic linker finds for it (the raw name when it does not demangle, "???"
// when there is none), the distance from the symbol's start in lower-case
// hexadecimal, and the object file. An address the lookup cannot place at all
// reads "<address>: ???". The daemon is linked with its symbols exported so
// that its own functions resolve.
namespace Mv {

// Fills `frames` with at most `max` return addresses of the calling thread's
// stack and returns how many it stored. Always inlined, so frame 0 is the
// function that calls it.
[[gnu::always_inline]] inline int trace(void** frames, int max)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's stand-in for backtrace() reports itself first.
    void* all[65];
    const int count = ::backtrace(all, max < 64 ? max + 1 : 65) - 1;
    for (int i = 0; i < count; ++i)
        frames[i] = all[i + 1];
    return count < 0 ? 0 : count;
#else
    return ::backtrace(frames, max);
#endif
}

// One frame as text; empty for a null address.
QString getSymbol(const void* address);

// Frames 1 to count - 1 (frame 0 is the caller of trace()), one per line,
// each ending in a line feed; frames whose text is empty are skipped.
QString writeSymbols(void* const* frames, int count);

// The text of getSymbol() written into `buffer` (NUL-terminated, cut off at
// `size`); returns its length. Normal context only: the demangler allocates.
// The crash handler renders its frames with CrashLog::formatFrame().
std::size_t formatSymbol(const void* address, char* buffer, std::size_t size);

} // namespace Mv

#endif // BACKTRACE_H
