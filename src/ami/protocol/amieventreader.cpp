#include "amieventreader.h"

AmiEventReader::AmiEventReader(AmiAbstractReader* parentReader)
    : AmiAbstractReader(parentReader)
{
}

void AmiEventReader::readLine(QStringView line)
{
    if (line.isEmpty())
        parentReader()->deliverEvent(m_event);
    else
        storeHeader(m_event, line);
}
