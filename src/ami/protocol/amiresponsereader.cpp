#include "amiresponsereader.h"

#include "ami/protocol/amiattachmentresponsereader.h"
#include "ami/protocol/amiirregularresponsereader.h"
#include "ami/protocol/aminormalresponsereader.h"

AmiResponseReader::AmiResponseReader(AmiAbstractReader* parentReader)
    : AmiAbstractReader(parentReader)
{
}

AmiResponseReader::~AmiResponseReader() = default;

void AmiResponseReader::readLine(QStringView line)
{
    if (!m_subReader) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QStringView key = colon < 0 ? QStringView() : line.left(colon).trimmed();
        if (colon < 0 || key != QLatin1String("Response"))
            m_subReader = std::make_unique<AmiIrregularResponseReader>(this);
        else if (line.mid(colon + 1).trimmed() == QLatin1String("Follows"))
            m_subReader = std::make_unique<AmiAttachmentResponseReader>(this);
        else
            m_subReader = std::make_unique<AmiNormalResponseReader>(this);
    }
    m_subReader->readLine(line);
}

void AmiResponseReader::deliverResponse(const AmiResponse& response)
{
    parentReader()->deliverResponse(response);
}
