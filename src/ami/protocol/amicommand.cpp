#include "amicommand.h"

AmiCommand::AmiCommand() = default;
AmiCommand::AmiCommand(const AmiCommand& other) = default;
AmiCommand::AmiCommand(AmiCommand&& other) noexcept = default;
AmiCommand& AmiCommand::operator=(const AmiCommand& other) = default;
AmiCommand& AmiCommand::operator=(AmiCommand&& other) noexcept = default;
AmiCommand::~AmiCommand() = default;

const QHash<QString, QString>& AmiCommand::allValues() const
{
    return m_values;
}

void AmiCommand::clear()
{
    m_values.clear();
}

bool AmiCommand::contains(const QString& key) const
{
    return m_values.contains(key);
}

QString AmiCommand::value(const QString& key) const
{
    return m_values.value(key);
}
