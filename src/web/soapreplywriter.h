#ifndef SOAPREPLYWRITER_H
#define SOAPREPLYWRITER_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

class WebSpool;

// A reply document written straight into its bytes, element by element, for
// listings too large to build as a tree first: every row goes into the
// bytes as it is read and is never held a second time.
//
// The bytes equal, byte for byte, what SoapElement (and so the DOM writer
// with indent 2) writes for the same tree: two spaces per level, an element
// holding only text on one line, an element without children as "<x/>", and
// SoapElement's escaping. An element's start tag stays open until its first
// child or its end decides between "<x>" and "<x/>".
//
//     SoapReplyWriter reply = SoapReplyWriter::envelope();
//     reply.startElement(QStringLiteral("getContacts"));
//     reply.textElement(QStringLiteral("id"), id);
//     reply.endElement();
//     return reply.finish();
//
// Past its first 16 KiB a reply counts against the byte bound of the
// connection whose request the thread serves (WebConnectionBudget::
// building(), which never waits, but throws WebConnectionBudget::Abandoned
// when that connection has gone). Once the connection's replies in memory
// reach that bound, the writer moves what it has written to a spool file
// (WebSpool) and goes on writing there, a block at a time, between
// elements: in memory it keeps a block and the tags of the open elements.
// finishReply() hands such a reply out as its file; finish() reads it back.
// A spool that cannot be made leaves the reply in memory (said once).
//
// A value type for one thread.
class SoapReplyWriter
{
public:
    SoapReplyWriter() = default;
    ~SoapReplyWriter();
    SoapReplyWriter(SoapReplyWriter&&) = default;
    SoapReplyWriter& operator=(SoapReplyWriter&&) = default;
    SoapReplyWriter(const SoapReplyWriter&) = delete;
    SoapReplyWriter& operator=(const SoapReplyWriter&) = delete;
    // A writer already inside the Body of SoapReply::envelope().
    static SoapReplyWriter envelope();

    // Opens `tag` as a child of the innermost open element.
    void startElement(const QString& tag);
    // Adds an attribute to the element just started (before any child).
    void addAttribute(const QString& name, const QString& value);
    // A child holding only `text` ("<x></x>" for an empty text).
    void textElement(const QString& tag, const QString& text);
    // textElement() for a text already in UTF-8 (as the database sends
    // it), written as the concatenation of `pieces`; the bytes are those
    // textElement() writes for the same text.
    void textElementUtf8(const QString& tag, std::initializer_list<QByteArrayView> pieces);
    void endElement();

    // Closes every open element and hands out the document.
    QByteArray finish();
    // The same, a spooled document as its file (`bytes` then empty).
    struct Finished
    {
        QByteArray bytes;
        std::shared_ptr<WebSpool> spool;
    };
    Finished finishReply();
    // The bytes written so far, spooled ones included.
    qint64 size() const;

private:
    // Names are written as they stand (the caller's fixed tags); texts and
    // attribute values with SoapElement's escaping.
    enum class Escaping { None, Text, Attribute };

    // Where a tag's bytes lie among those of the open elements' tags (kept
    // apart from the written bytes, which may have gone to the spool): an
    // end tag copies them from there, so each tag is converted once.
    struct WrittenTag
    {
        qsizetype at = 0;
        qsizetype size = 0;
    };

    // Room for `count` more bytes at the end of the written ones.
    char* reserveBytes(qsizetype count)
    {
        if (m_used + count > m_room)
            makeRoom(m_used + count);
        char* out = m_bytes.data() + m_used;
        m_used += count;
        return out;
    }
    // Grows the buffer to `needed` bytes at least and tells the reply's
    // size to its connection's budget (WebConnectionBudget) at each step.
    void makeRoom(qsizetype needed);
    void grow(qsizetype needed);
    // A spooling writer's buffer stays with its thread for the next one.
    void keepBuffer();
    void put(const char* bytes, qsizetype count) { std::memcpy(reserveBytes(count), bytes, size_t(count)); }
    void put(const QByteArray& bytes) { put(bytes.constData(), bytes.size()); }
    // Writes `tag`, keeps it among the open tags and tells where it lies.
    WrittenTag putTag(const QString& tag);
    // Writes the bytes of the innermost open tag and drops it from the open ones.
    void putWritten(WrittenTag tag);
    // Between elements: moves the written bytes to the spool when the
    // connection's bound asks for it.
    void spoolIfAsked();
    void spoolOut();
    // Tells the connection's budget what is in memory and what is spooled;
    // true when it asks for the spool.
    bool tellBudget(qsizetype memory);
    void appendText(const QString& text, Escaping escaping);
    void appendEscaped(const QString& text, Escaping escaping);
    // Appends UTF-8 text with the text escaping; `textStart` is where the
    // element's text began in the written bytes.
    void appendTextUtf8(QByteArrayView text, qsizetype textStart);
    void closeStartTag();
    // The start and end tags of an element holding only text.
    WrittenTag openTextElement(const QString& tag);
    void closeTextElement(WrittenTag tag);
    void indent(qsizetype depth);

    // The written bytes in memory are the first `m_used` of `m_bytes` (the
    // rest is room); those before them went to the spool.
    QByteArray m_bytes;
    qsizetype m_used = 0;
    // The tags of the open elements, innermost last.
    QByteArray m_tags;
    std::shared_ptr<WebSpool> m_spool;
    // The connection's bound asks for the spool; the spool failed.
    bool m_spoolAsked = false;
    bool m_spoolFailed = false;
    // The size up to which bytes are written without a call to makeRoom():
    // the buffer's, or less where the budget is told next.
    qsizetype m_room = 0;
    qsizetype m_budgetAt = 0;
    std::vector<WrittenTag> m_open;
    bool m_startTagOpen = false;
};

#endif // SOAPREPLYWRITER_H
