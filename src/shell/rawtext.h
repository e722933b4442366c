#ifndef RAWTEXT_H
#define RAWTEXT_H

#include <cstddef>
#include <cstdint>

// Builds text in a caller-supplied character buffer without allocating,
// locking or calling into Qt, so the crash handler can use it in signal
// context. The buffer stays NUL-terminated; text that does not fit is cut off
// and the rest of the appends are ignored.
class RawText
{
public:
    RawText(char* buffer, std::size_t size)
        : m_data(buffer)
        , m_size(size)
    {
        if (m_size > 0)
            m_data[0] = '\0';
    }

    const char* data() const { return m_data; }
    std::size_t length() const { return m_length; }

    void append(char c)
    {
        if (m_length + 1 >= m_size)
            return;
        m_data[m_length++] = c;
        m_data[m_length] = '\0';
    }

    void append(const char* text)
    {
        if (!text)
            return;
        while (*text)
            append(*text++);
    }

    void append(const char* text, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i)
            append(text[i]);
    }

    // Lower-case hexadecimal, no prefix, no leading zeros.
    void appendHex(std::uintptr_t value)
    {
        char digits[2 * sizeof(value)];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        while (count > 0)
            append(digits[--count]);
    }

    // Decimal, left-padded with zeros to at least `width` digits.
    void appendDecimal(std::int64_t value, int width = 1)
    {
        std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        if (value < 0)
            append('-');
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        for (int pad = count; pad < width; ++pad)
            append('0');
        while (count > 0)
            append(digits[--count]);
    }

private:
    char* m_data;
    std::size_t m_size;
    std::size_t m_length = 0;
};

#endif // RAWTEXT_H
