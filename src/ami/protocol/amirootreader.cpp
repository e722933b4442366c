#include "amirootreader.h"

#include "ami/protocol/amieventreader.h"
#include "ami/protocol/amiresponsereader.h"

AmiRootReader::AmiRootReader()
    : AmiAbstractReader(nullptr)
{
}

AmiRootReader::~AmiRootReader() = default;

void AmiRootReader::readLine(QStringView line)
{
    if (m_currentReader) {
        m_currentReader->readLine(line);
        return;
    }
    if (line.isEmpty())
        return;

    m_finishedReader.reset();
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon >= 0 && line.left(colon).trimmed() == QLatin1String("Event"))
        m_currentReader = std::make_unique<AmiEventReader>(this);
    else
        m_currentReader = std::make_unique<AmiResponseReader>(this);
    m_currentReader->readLine(line);
}

void AmiRootReader::deliverEvent(const AmiEvent& event)
{
    finishMessage();
    eventDelivered(event);
}

void AmiRootReader::deliverResponse(const AmiResponse& response)
{
    finishMessage();
    responseDelivered(response);
}

void AmiRootReader::finishMessage()
{
    m_finishedReader = std::move(m_currentReader);
}
