#include "simulatedasteriskaction.h"

SimulatedAsteriskAction::SimulatedAsteriskAction(int connection, const QList<Header>& headers, const QByteArray& raw)
    : m_connection(connection)
    , m_headers(headers)
    , m_raw(raw)
{
}

bool SimulatedAsteriskAction::contains(const QString& key) const
{
    for (const Header& header : m_headers) {
        if (header.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString SimulatedAsteriskAction::value(const QString& key) const
{
    for (const Header& header : m_headers) {
        if (header.first.compare(key, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QString();
}

QStringList SimulatedAsteriskAction::keys() const
{
    QStringList result;
    result.reserve(m_headers.size());
    for (const Header& header : m_headers)
        result << header.first;
    return result;
}
