#ifndef AMIIRREGULARRESPONSEREADER_H
#define AMIIRREGULARRESPONSEREADER_H

#include "ami/protocol/amiabstractreader.h"
#include "ami/protocol/amiresponse.h"

// Reads a message that starts neither with "Event:" nor with "Response:".
// Header lines are stored until the first line without a colon; from that
// line on every line goes whole into the attachment. The first empty line
// ends the message.
class AmiIrregularResponseReader : public AmiAbstractReader
{
public:
    explicit AmiIrregularResponseReader(AmiAbstractReader* parentReader);

    void readLine(QStringView line) override;

protected:
    // The rule for a line that does not end the message.
    void readBodyLine(QStringView line);
    void deliver();

private:
    AmiResponse m_response;
    bool m_textStarted = false;
};

#endif // AMIIRREGULARRESPONSEREADER_H
