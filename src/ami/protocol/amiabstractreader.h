#ifndef AMIABSTRACTREADER_H
#define AMIABSTRACTREADER_H

#include <QString>
#include <QStringView>

#include <utility>

class AmiCommand;
class AmiEvent;
class AmiResponse;

// Base of the reader tree that turns AMI lines into messages. The root
// (AmiRootReader) starts one reader per message; a response reader starts
// the reader for its kind of response. Every reader hands its finished
// message up to its parent reader (not owned) through deliverEvent() or
// deliverResponse(), from inside its own readLine().
//
// Single-threaded, no locks. The readers reject nothing: every line lands in
// some message.
class AmiAbstractReader
{
public:
    explicit AmiAbstractReader(AmiAbstractReader* parentReader);
    virtual ~AmiAbstractReader();
    AmiAbstractReader(const AmiAbstractReader&) = delete;
    AmiAbstractReader& operator=(const AmiAbstractReader&) = delete;

    // A finished message from a child reader. Default: nothing.
    virtual void deliverEvent(const AmiEvent& event);
    virtual void deliverResponse(const AmiResponse& response);
    // One line without its line end (carriage returns already removed).
    virtual void readLine(QStringView line) = 0;

    // Splits a header line at its first colon into (key, value), each
    // trimmed of white space; further colons stay in the value. A line
    // without a colon gives two null strings.
    static std::pair<QString, QString> splitTokens(QStringView line);

protected:
    AmiAbstractReader* parentReader() const;
    // Stores the line as a header of `message`, replacing an earlier value of
    // the key. A line without a colon sets the empty key to an empty value.
    static void storeHeader(AmiCommand& message, QStringView line);
    // Appends the whole line, untrimmed, to the response's free text.
    static void appendAttachment(AmiResponse& response, QStringView line);

private:
    AmiAbstractReader* const m_parentReader;
};

#endif // AMIABSTRACTREADER_H
