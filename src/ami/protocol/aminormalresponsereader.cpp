#include "aminormalresponsereader.h"

AmiNormalResponseReader::AmiNormalResponseReader(AmiAbstractReader* parentReader)
    : AmiAbstractReader(parentReader)
{
}

void AmiNormalResponseReader::readLine(QStringView line)
{
    if (line.isEmpty())
        parentReader()->deliverResponse(m_response);
    else
        storeHeader(m_response, line);
}
