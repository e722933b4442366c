#include "soapreplywriter.h"

#include "log/log.h"
#include "web/soapelement.h"
#include "web/webconnectionbudget.h"
#include "web/webspool.h"

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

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
// A spooling writer hands its bytes to the file in blocks of this size.
constexpr qsizetype replySpoolBlock = 256 * 1024;
// The budget hears of the reply every 16 KiB, from its first 16 KiB on
// (small replies never tell).
constexpr qsizetype replyBudgetStep = 16 * 1024;

// The buffer a spooling writer of this thread left: the next large reply
// built here starts in it instead of faulting a new one in page by page.
// Kept only up to the size a spooling writer reaches.
thread_local QByteArray spareReplyBuffer;
constexpr qsizetype spareBufferLimit = 2 * 1024 * 1024;
// From this size on a reply takes the spare buffer.
constexpr qsizetype spareBufferFrom = 64 * 1024;

// A spool could not be made: said once, until one is made again.
std::atomic<bool> replySpoolFailing{false};

void noteSpoolFailure(const QString& error)
{
    if (!replySpoolFailing.exchange(true))
        Log::append(QCoreApplication::translate("SoapReplyWriter",
                                                "Web services: a reply over its connection's bound cannot be kept "
                                                "in a file (%1); it is built in memory")
                        .arg(error),
                    Log::WebServiceLog);
}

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
    // Told before the buffer grows: a reply that is to be spooled never
    // takes a large buffer.
    if (needed > m_budgetAt) {
        if (m_budgetAt > 0 && tellBudget(needed))
            m_spoolAsked = true;
        m_budgetAt = needed + replyBudgetStep;
    }
    if (needed > m_bytes.size())
        grow(needed);
    m_room = qMin(m_bytes.size(), m_budgetAt);
}

bool SoapReplyWriter::tellBudget(qsizetype memory)
{
    return WebConnectionBudget::building(memory, m_spool ? m_spool->size() : 0);
}

qint64 SoapReplyWriter::size() const
{
    return (m_spool ? m_spool->size() : 0) + m_used;
}

void SoapReplyWriter::spoolIfAsked()
{
    if (m_spoolAsked && !m_spoolFailed && (!m_spool || m_used >= replySpoolBlock))
        spoolOut();
}

void SoapReplyWriter::spoolOut()
{
    QString error;
    if (!m_spool) {
        m_spool = WebSpool::create(&error);
        if (!m_spool) {
            m_spoolFailed = true;
            noteSpoolFailure(error);
            return;
        }
        replySpoolFailing = false;
    }
    if (!m_spool->append(m_bytes.constData(), m_used, &error)) {
        // The file holds part of the reply: all of it comes back to memory.
        m_spoolFailed = true;
        noteSpoolFailure(error);
        QByteArray bytes = m_spool->readAll();
        m_spool.reset();
        bytes.append(m_bytes.constData(), m_used);
        m_used = bytes.size();
        m_bytes = std::move(bytes);
        m_budgetAt = m_used;
        m_room = m_used;
        return;
    }
    m_used = 0;
    // The memory the reply holds now is what the connection's bound counts.
    tellBudget(0);
    m_budgetAt = replyBudgetStep;
    m_room = qMin(m_bytes.size(), m_budgetAt);
}

SoapReplyWriter::~SoapReplyWriter()
{
    keepBuffer();
}

void SoapReplyWriter::keepBuffer()
{
    if (!m_spoolAsked || m_bytes.isEmpty() || !m_bytes.isDetached() || m_bytes.size() > spareBufferLimit
        || m_bytes.size() <= spareReplyBuffer.size())
        return;
    spareReplyBuffer = std::move(m_bytes);
    m_bytes = QByteArray();
}

void SoapReplyWriter::grow(qsizetype needed)
{
    // A reply going to its spool keeps a small buffer: it only holds one
    // element more than a block; it grows in small steps past the size it
    // was asked to spool at (without moving, once mapped apart).
    if (m_spoolAsked && !m_spoolFailed) {
        m_bytes.resize(needed + spareBufferFrom);
        return;
    }
    const qsizetype doubled = qMax(qMax<qsizetype>(4096, 2 * m_bytes.size()), needed);
    if (doubled > spareBufferFrom && spareReplyBuffer.size() >= doubled) {
        QByteArray spare = std::exchange(spareReplyBuffer, QByteArray());
        std::memcpy(spare.data(), m_bytes.constData(), size_t(m_used));
        m_bytes = std::move(spare);
        return;
    }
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
    const qsizetype start = m_used;
    appendText(tag, Escaping::None);
    const WrittenTag written{m_tags.size(), m_used - start};
    m_tags.append(m_bytes.constData() + start, written.size);
    return written;
}

void SoapReplyWriter::putWritten(WrittenTag tag)
{
    put(m_tags.constData() + tag.at, tag.size);
    m_tags.truncate(tag.at);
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
    spoolIfAsked();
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
    spoolIfAsked();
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
        m_tags.truncate(tag.at);
    } else {
        indent(qsizetype(m_open.size()));
        put("</", 2);
        putWritten(tag);
        put(">\n", 2);
    }
    spoolIfAsked();
}

QByteArray SoapReplyWriter::finish()
{
    Finished finished = finishReply();
    return finished.spool ? finished.spool->readAll() : std::move(finished.bytes);
}

SoapReplyWriter::Finished SoapReplyWriter::finishReply()
{
    while (!m_open.empty())
        endElement();
    m_tags.clear();
    if (m_spool) {
        if (m_used > 0)
            spoolOut();
        if (m_spool) {
            keepBuffer();
            m_bytes = QByteArray();
            m_used = 0;
            m_room = 0;
            m_budgetAt = 0;
            return {QByteArray(), std::exchange(m_spool, nullptr)};
        }
    }
    m_bytes.resize(m_used);
    // Handed out at its size: the room left would be freed with it, and a
    // free of 64 KiB or more makes the allocator sort its whole arena.
    m_bytes.squeeze();
    m_used = 0;
    m_room = 0;
    m_budgetAt = 0;
    return {std::move(m_bytes), nullptr};
}
