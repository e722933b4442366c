#include "amiresponse.h"

AmiResponse::AmiResponse() = default;

const AmiAction& AmiResponse::action() const
{
    return m_action;
}

QString AmiResponse::actionType() const
{
    return m_action.actionType();
}

QString AmiResponse::actionParameter(const QString& key) const
{
    return m_action.value(key);
}

QVariant AmiResponse::actionUserValue(const QString& key) const
{
    return m_action.userValue(key);
}

QStringList AmiResponse::attachment() const
{
    return m_attachment;
}

bool AmiResponse::success() const
{
    return value(QStringLiteral("Response")) != QLatin1String("Error");
}

QString AmiResponse::message() const
{
    return value(QStringLiteral("Message"));
}

void AmiResponse::clear()
{
    AmiCommand::clear();
    m_action.clear();
    m_attachment.clear();
}

bool AmiResponse::operator==(const AmiResponse& other) const
{
    return m_action == other.m_action && sameValues(other) && m_attachment == other.m_attachment;
}
