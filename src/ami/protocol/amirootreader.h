#ifndef AMIROOTREADER_H
#define AMIROOTREADER_H

#include "ami/protocol/amiabstractreader.h"

#include <memory>

// The root of the reader tree: starts one reader per message and receives
// the finished messages.
//
// Between messages empty lines are ignored. A non-empty line starts a
// message: an event when its key is exactly "Event" (case-sensitive; the
// lower-case "event:" starts an irregular response), a response otherwise.
// A message reader lives until the next message starts, because the message
// is delivered from inside that reader's own readLine(); the message handed
// to eventDelivered()/responseDelivered() is valid until then, so a receiver
// that keeps it takes a copy.
//
// Single-threaded. A message cut off by the end of the input is never
// delivered; it is dropped with the root.
class AmiRootReader : public AmiAbstractReader
{
public:
    AmiRootReader();
    ~AmiRootReader() override;

    void readLine(QStringView line) override;
    void deliverEvent(const AmiEvent& event) final;
    void deliverResponse(const AmiResponse& response) final;

    // True while a message has started and not yet ended.
    bool isInsideMessage() const { return m_currentReader != nullptr; }

protected:
    virtual void eventDelivered(const AmiEvent& event) = 0;
    virtual void responseDelivered(const AmiResponse& response) = 0;

private:
    void finishMessage();

    std::unique_ptr<AmiAbstractReader> m_currentReader;
    std::unique_ptr<AmiAbstractReader> m_finishedReader;
};

#endif // AMIROOTREADER_H
