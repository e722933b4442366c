#include "amiirregularresponsereader.h"

AmiIrregularResponseReader::AmiIrregularResponseReader(AmiAbstractReader* parentReader)
    : AmiAbstractReader(parentReader)
{
}

void AmiIrregularResponseReader::readLine(QStringView line)
{
    if (line.isEmpty())
        deliver();
    else
        readBodyLine(line);
}

void AmiIrregularResponseReader::readBodyLine(QStringView line)
{
    if (!m_textStarted && line.contains(QLatin1Char(':'))) {
        storeHeader(m_response, line);
        return;
    }
    m_textStarted = true;
    appendAttachment(m_response, line);
}

void AmiIrregularResponseReader::deliver()
{
    parentReader()->deliverResponse(m_response);
}
