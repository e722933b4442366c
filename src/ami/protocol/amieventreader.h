#ifndef AMIEVENTREADER_H
#define AMIEVENTREADER_H

#include "ami/protocol/amiabstractreader.h"
#include "ami/protocol/amievent.h"

// Reads one event: every non-empty line is a header (the "Event" line
// included); the first empty line ends the event, which goes to the parent.
class AmiEventReader : public AmiAbstractReader
{
public:
    explicit AmiEventReader(AmiAbstractReader* parentReader);

    void readLine(QStringView line) override;

private:
    AmiEvent m_event;
};

#endif // AMIEVENTREADER_H
