#include "soapreplywriter.h"

#include "web/soapelement.h"
#include "web/webconnectionbudget.h"

#include <array>
#include <cstring>

#include <sys/mman.h>

SoapReplyWriter SoapReplyWriter::envelope()
{
    SoapReplyWriter writer;
    writer.startElement(QStringLiteral("SOAP-ENV:Envelope"));
    writer.addAttribute(QStringLiteral("xmlns:SOAP-ENV"), SoapReply::envelopeNamespace);
    writer.addAttribute(QStringLiteral("SOAP-ENV:encodingStyle"), SoapReply::encodingNamespace);
    writer.addAttribute(QStringLiteral("xmlns:xsd"), SoapReply::schemaNamespace);
    writer.startElement(QStringLiteral("SOAP-ENV:Body"));
    writer.addAttribute(QStringLiteral("xmlns:SOAP-ENV"), SoapReply::envelopeNamespace);
    return writer;
}

namespace {

// The reply buffer's growth. A reply is written once into memory the
// process has not touched before, and a fault per 4 KiB page costs more
// than writing the page (far more under a hypervisor), so a large reply's
// buffer asks for huge pages (one fault per 2 MiB) before anything touches
// it; the kernel falls back to small pages when it has none.
// - Up to replyInPlaceLimit the buffer doubles in place, as any small
//   array does.
// - Past it the reply moves once into a buffer of largeReplyCapacity: only
//   address space until written, and large enough that the allocator maps
//   it apart and returns it on release. Smaller steps would each be freed
//   at a size that raises the allocator's threshold for mapping apart, and
//   later buffers of that size would stay resident in the worker's arena.
// - Past that it doubles into fresh advised buffers: moving huge pages in
//   place costs more than copying what is written.
constexpr qsizetype replyInPlaceLimit = 1024 * 1024;
constexpr qsizetype largeReplyCapacity = 64 * 1024 * 1024;

// Advises only the whole huge pages inside the buffer, never memory beside it.
void adviseHugeReplyPages(char* data, qsizetype size)
{
    constexpr quintptr hugePage = 2 * 1024 * 1024;
    const quintptr begin = (quintptr(data) + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

void SoapReplyWriter::makeRoom(qsizetype needed)
{
    // The connection's budget hears of the reply every 16 KiB, from its
    // first 16 KiB on (small replies never tell).
    constexpr qsizetype budgetStep = 16 * 1024;
    if (needed > m_bytes.size())
        grow(needed);
    if (needed > m_budgetAt) {
        if (m_budgetAt > 0)
            WebConnectionBudget::building(needed);
        m_budgetAt = needed + budgetStep;
    }
    m_room = qMin(m_bytes.size(), m_budgetAt);
}

void SoapReplyWriter::grow(qsizetype needed)
{
    const qsizetype doubled = qMax(qMax<qsizetype>(4096, 2 * m_bytes.size()), needed);
    if (doubled <= replyInPlaceLimit) {
        m_bytes.resize(doubled);
        return;
    }
    const qsizetype capacity = qMax(largeReplyCapacity, doubled);
    QByteArray bytes;
    bytes.reserve(capacity);
    adviseHugeReplyPages(bytes.data(), capacity);
    bytes.resize(capacity);
    std::memcpy(bytes.data(), m_bytes.constData(), size_t(m_used));
    m_bytes = std::move(bytes);
}

SoapReplyWriter::WrittenTag SoapReplyWriter::putTag(const QString& tag)
{
    const qsizetype at = m_used;
    appendText(tag, Escaping::None);
    return {at, m_used - at};
}

void SoapReplyWriter::putWritten(WrittenTag tag)
{
    // The copy lies past every written byte: reserved first, as the buffer
    // may move.
    char* out = reserveBytes(tag.size);
    std::memcpy(out, m_bytes.constData() + tag.at, size_t(tag.size));
}

void SoapReplyWriter::indent(qsizetype depth)
{
    std::memset(reserveBytes(depth * 2), ' ', size_t(depth * 2));
}

namespace {

// The ASCII characters that SoapElement's escaping may change: in text,
// "<", "&", ">" (after "]]") and CR; in attribute values also '"', LF and
// tab. Bit 0: text, bit 1: attribute value.
constexpr std::array<unsigned char, 128> replyEscapedCharacters = [] {
    std::array<unsigned char, 128> table{};
    for (const char c : {'<', '&', '>', '\r'})
        table[size_t(c)] = 3;
    for (const char c : {'"', '\n', '\t'})
        table[size_t(c)] = 2;
    return table;
}();

} // namespace

void SoapReplyWriter::appendText(const QString& text, Escaping escaping)
{
    // Most values are ASCII texts that need no escaping: copied as bytes in
    // one pass, without the intermediate strings of the general path.
    const unsigned char mask = escaping == Escaping::Attribute ? 2 : escaping == Escaping::Text ? 1 : 0;
    const qsizetype length = text.size();
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype start = m_used;
    char* out = reserveBytes(length);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = chars[i];
        if (c >= 0x80 || (replyEscapedCharacters[c] & mask)) {
            m_used = start;
            appendEscaped(text, escaping);
            return;
        }
        out[i] = char(c);
    }
}

void SoapReplyWriter::appendEscaped(const QString& text, Escaping escaping)
{
    switch (escaping) {
    case Escaping::None:
        put(text.toUtf8());
        break;
    case Escaping::Text:
        put(SoapElement::escapeText(text).toUtf8());
        break;
    case Escaping::Attribute:
        put(SoapElement::escapeAttribute(text).toUtf8());
        break;
    }
}

void SoapReplyWriter::appendTextUtf8(QByteArrayView text, qsizetype textStart)
{
    // Runs of bytes that need no escaping are copied whole; UTF-8 sequences
    // of other characters never hold one of the escaped ASCII bytes.
    const char* next = text.data();
    const char* const end = next + text.size();
    while (next < end) {
        const char* run = next;
        while (next < end && !(uchar(*next) < 0x80 && (replyEscapedCharacters[uchar(*next)] & 1)))
            ++next;
        put(run, next - run);
        if (next == end)
            return;
        switch (*next) {
        case '<':
            put("&lt;", 4);
            break;
        case '&':
            put("&amp;", 5);
            break;
        case '\r':
            put("&#xd;", 5);
            break;
        default: {
            // ">" is escaped after "]]" of the same text. "]" is written as
            // it stands, so the last two bytes written tell.
            const char* written = m_bytes.constData() + m_used;
            const bool afterBrackets = m_used - textStart >= 2 && written[-1] == ']' && written[-2] == ']';
            put(afterBrackets ? "&gt;" : ">", afterBrackets ? 4 : 1);
            break;
        }
        }
        ++next;
    }
}

void SoapReplyWriter::closeStartTag()
{
    if (!m_startTagOpen)
        return;
    put(">\n", 2);
    m_startTagOpen = false;
}

void SoapReplyWriter::startElement(const QString& tag)
{
    closeStartTag();
    indent(qsizetype(m_open.size()));
    put("<", 1);
    m_open.push_back(putTag(tag));
    m_startTagOpen = true;
}

void SoapReplyWriter::addAttribute(const QString& name, const QString& value)
{
    if (!m_startTagOpen)
        return;
    put(" ", 1);
    appendText(name, Escaping::None);
    put("=\"", 2);
    appendText(value, Escaping::Attribute);
    put("\"", 1);
}

SoapReplyWriter::WrittenTag SoapReplyWriter::openTextElement(const QString& tag)
{
    closeStartTag();
    indent(qsizetype(m_open.size()));
    put("<", 1);
    const WrittenTag written = putTag(tag);
    put(">", 1);
    return written;
}

void SoapReplyWriter::closeTextElement(WrittenTag tag)
{
    put("</", 2);
    putWritten(tag);
    put(">\n", 2);
}

void SoapReplyWriter::textElement(const QString& tag, const QString& text)
{
    const WrittenTag written = openTextElement(tag);
    appendText(text, Escaping::Text);
    closeTextElement(written);
}

void SoapReplyWriter::textElementUtf8(const QString& tag, std::initializer_list<QByteArrayView> pieces)
{
    const WrittenTag written = openTextElement(tag);
    const qsizetype textStart = m_used;
    for (const QByteArrayView piece : pieces)
        appendTextUtf8(piece, textStart);
    closeTextElement(written);
}

void SoapReplyWriter::endElement()
{
    if (m_open.empty())
        return;
    const WrittenTag tag = m_open.back();
    m_open.pop_back();
    if (m_startTagOpen) {
        put("/>\n", 3);
        m_startTagOpen = false;
        return;
    }
    indent(qsizetype(m_open.size()));
    put("</", 2);
    putWritten(tag);
    put(">\n", 2);
}

QByteArray SoapReplyWriter::finish()
{
    while (!m_open.empty())
        endElement();
    m_bytes.resize(m_used);
    // Handed out at its size: the room left would be freed with it, and a
    // free of 64 KiB or more makes the allocator sort its whole arena.
    m_bytes.squeeze();
    m_used = 0;
    m_room = 0;
    m_budgetAt = 0;
    return std::move(m_bytes);
}
