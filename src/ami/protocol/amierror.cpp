#include "amierror.h"

#include <QCoreApplication>
#include <QDebug>

class AmiErrorData : public QSharedData
{
public:
    QString extensionName;
    int errorCode = AmiError::UnknownError;
    QString errorDescription;
    QString iconGroup;
    QString iconName;
    int serverId = 0;
};

AmiError::AmiError()
    : d(new AmiErrorData)
{
}

AmiError::AmiError(const AmiError& other) = default;
AmiError& AmiError::operator=(const AmiError& other) = default;
AmiError::~AmiError() = default;

bool AmiError::operator==(const AmiError& other) const
{
    return d->extensionName == other.d->extensionName && d->errorCode == other.d->errorCode
           && d->errorDescription == other.d->errorDescription && d->iconGroup == other.d->iconGroup
           && d->iconName == other.d->iconName && d->serverId == other.d->serverId;
}

QString AmiError::extensionName() const { return d->extensionName; }
int AmiError::errorCode() const { return d->errorCode; }
QString AmiError::errorDescription() const { return d->errorDescription; }
QString AmiError::iconGroup() const { return d->iconGroup; }
QString AmiError::iconName() const { return d->iconName; }
int AmiError::serverId() const { return d->serverId; }

void AmiError::setExtensionName(const QString& name) { d->extensionName = name; }
void AmiError::setErrorCode(int code) { d->errorCode = code; }
void AmiError::setErrorDescription(const QString& description) { d->errorDescription = description; }
void AmiError::setIconGroup(const QString& group) { d->iconGroup = group; }
void AmiError::setIconName(const QString& name) { d->iconName = name; }
void AmiError::setServerId(int serverId) { d->serverId = serverId; }

AmiError AmiError::standardError(StandardErrorCode code, int serverId, const QString& extensionName,
                                 const QString& description)
{
    struct Default {
        const char* description;
        const char* iconGroup;
        const char* iconName;
    };
    static const Default defaults[] = {
        {QT_TRANSLATE_NOOP("AmiError", "Unknown error in the Asterisk Manager."), "", ""},
        {QT_TRANSLATE_NOOP("AmiError", "Asterisk rejected an action because the user you are using does not have "
                                       "permissions to do it.\n\nPlease review the permissions of the user in your "
                                       "manager.conf file."),
         "actions", "wrong_password"},
        {QT_TRANSLATE_NOOP("AmiError", "An action could not be executed because Asterisk doesn't support it.\n\nIt is "
                                       "possible that you are using an old version of Asterisk that doesn't support "
                                       "it or a very new one where the action has been deprecated."),
         "actions", "wrong_protocol"},
        {QT_TRANSLATE_NOOP("AmiError", "Invalid agent. The specified agent is not defined or is wrong."), "kdm",
         "user_male"},
        {QT_TRANSLATE_NOOP("AmiError", "Invalid channel. The specified channel does not exist or is wrong."), "kdm",
         "user_male"},
        {QT_TRANSLATE_NOOP("AmiError", "Configuration file not found."), "actions", "fileopen"},
        {QT_TRANSLATE_NOOP("AmiError", "Error reading a peer."), "actions", "invalid_peer"},
        {QT_TRANSLATE_NOOP("AmiError", "The configured extension and/or the context to park calls is wrong. Please "
                                       "set the right ones in the configuration."),
         "actions", "wrong_protocol"},
    };

    AmiError error;
    error.setErrorCode(code);
    error.setExtensionName(extensionName);
    error.setServerId(serverId);
    if (!description.isEmpty())
        error.setErrorDescription(description);

    const int index = int(code);
    if (index < 0 || index > WrongParkSettings)
        return error;
    if (description.isEmpty()) {
        if (code == UnknownError)
            qDebug("AmiError: Unknown errors must include a description, otherwise they are useless.");
        error.setErrorDescription(QCoreApplication::translate("AmiError", defaults[index].description));
    }
    if (code != UnknownError) {
        error.setIconGroup(QLatin1String(defaults[index].iconGroup));
        error.setIconName(QLatin1String(defaults[index].iconName));
    }
    return error;
}
