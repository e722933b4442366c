#include "managerdata.h"

#include "base/appconstants.h"

#include <QCoreApplication>
#include <QSettings>

#include <memory>

namespace {

// QSettings reads an unquoted INI value holding commas as a list of strings;
// a secret such as "a,b" must still come back as the text it is.
QString textValue(const QSettings& settings, const QString& key, const QString& defaultValue)
{
    const QVariant value = settings.value(key, defaultValue);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

QString ManagerData::name() const
{
    return QCoreApplication::translate("QObject", "Main");
}

bool ManagerData::loadFromSettingsArray(int serverIndex)
{
    if (serverIndex != 0)
        return false;

    const std::unique_ptr<QSettings> settings(AppConstants::openSettings());
    settings->beginGroup(QStringLiteral("AsteriskServer"));
    m_hostName = textValue(*settings, QStringLiteral("AsteriskServerName"), QStringLiteral("127.0.0.1"));
    m_port = settings->value(QStringLiteral("AsteriskPort"), 5038).toInt();
    m_userName = textValue(*settings, QStringLiteral("AsteriskUserName"), QString());
    m_password = textValue(*settings, QStringLiteral("AsteriskPassword"), QString());
    m_parkExtension = textValue(*settings, QStringLiteral("ParkExtension"), QStringLiteral("700"));
    m_parkContext = textValue(*settings, QStringLiteral("ParkContext"), QStringLiteral("parkedcalls"));
    m_externalPrefix = textValue(*settings, QStringLiteral("ExternalPrefix"), QString());
    m_autoPickup = settings->value(QStringLiteral("AutoPickup"), true).toBool();
    return true;
}
