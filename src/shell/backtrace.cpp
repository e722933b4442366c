#include "backtrace.h"

#include "shell/rawtext.h"

#include <cstdint>
#include <cstdlib>

#include <cxxabi.h>
#include <dlfcn.h>

namespace {
// Long enough for the demangled names of deep template instantiations.
constexpr std::size_t frameTextSize = 4096;
}

std::size_t Mv::formatSymbol(const void* address, char* buffer, std::size_t size)
{
    RawText text(buffer, size);
    if (!address)
        return 0;

    const auto value = reinterpret_cast<std::uintptr_t>(address);
    text.appendHex(value);
    text.append(": ");

    Dl_info info{};
    if (dladdr(address, &info) == 0) {
        text.append("???");
        return text.length();
    }

    if (info.dli_sname) {
        int status = -1;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        text.append(status == 0 && demangled ? demangled : info.dli_sname);
        std::free(demangled);
    } else {
        text.append("???");
    }

    text.append(" + 0x");
    text.appendHex(value - reinterpret_cast<std::uintptr_t>(info.dli_saddr));

    if (info.dli_fname && *info.dli_fname) {
        text.append(" in ");
        text.append(info.dli_fname);
    }
    return text.length();
}

QString Mv::getSymbol(const void* address)
{
    char buffer[frameTextSize];
    const std::size_t length = formatSymbol(address, buffer, sizeof(buffer));
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

QString Mv::writeSymbols(void* const* frames, int count)
{
    QString text;
    for (int i = 1; i < count; ++i) {
        const QString frame = getSymbol(frames[i]);
        if (frame.isEmpty())
            continue;
        text += frame;
        text += QLatin1Char('\n');
    }
    return text;
}
