#include "amiabstractreader.h"

#include "ami/protocol/amicommand.h"
#include "ami/protocol/amiresponse.h"

#include <array>

namespace {

// Header names repeat in every message (Event, Privilege, Channel, Uniqueid
// ...). A small direct-mapped cache per thread hands out shared copies of the
// names seen last, so a header costs no allocation for its key; a slot taken
// by another name is simply replaced. Bounded: 256 names per parsing thread.
class KeyCache
{
public:
    QString key(QStringView text)
    {
        QString& slot = m_slots[qHash(text) & (m_slots.size() - 1)];
        if (slot != text)
            slot = text.toString();
        return slot;
    }

private:
    std::array<QString, 256> m_slots;
};

thread_local KeyCache keyCache;

}

AmiAbstractReader::AmiAbstractReader(AmiAbstractReader* parentReader)
    : m_parentReader(parentReader)
{
}

AmiAbstractReader::~AmiAbstractReader() = default;

void AmiAbstractReader::deliverEvent(const AmiEvent&)
{
}

void AmiAbstractReader::deliverResponse(const AmiResponse&)
{
}

std::pair<QString, QString> AmiAbstractReader::splitTokens(QStringView line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    return {line.left(colon).trimmed().toString(), line.mid(colon + 1).trimmed().toString()};
}

AmiAbstractReader* AmiAbstractReader::parentReader() const
{
    return m_parentReader;
}

void AmiAbstractReader::storeHeader(AmiCommand& message, QStringView line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        message.m_values.insert(QString(), QString());
        return;
    }
    // Most messages carry up to 16 headers: room for them at once spares the
    // hash its growth steps.
    if (message.m_values.isEmpty())
        message.m_values.reserve(16);
    message.m_values.emplace(keyCache.key(line.left(colon).trimmed()), line.mid(colon + 1).trimmed().toString());
}

void AmiAbstractReader::appendAttachment(AmiResponse& response, QStringView line)
{
    response.m_attachment.append(line.toString());
}
