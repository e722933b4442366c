#ifndef AMIERROR_H
#define AMIERROR_H

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class AmiErrorData;

// A failure an AMI extension reports: which extension, which standard kind, a
// translated description (it may hold line breaks), an icon hint for
// graphical clients and the server concerned. Whether it is an error or a
// warning is told by the signal that carries it (errorHappened or
// warningHappened). An implicitly shared value: copies are cheap and
// independent, and it travels through queued signals (registered as
// "AmiError").
class AmiError
{
public:
    enum StandardErrorCode {
        UnknownError = 0,
        PermissionDenied = 1,
        UnsupportedAction = 2,
        InvalidAgent = 3,
        InvalidChannel = 4,
        ConfigFileNotFound = 5,
        PeerReadError = 6,
        WrongParkSettings = 7
    };

    // Code 0, server 0, empty texts.
    AmiError();
    AmiError(const AmiError& other);
    AmiError& operator=(const AmiError& other);
    ~AmiError();

    // All six fields equal (texts compared exactly).
    bool operator==(const AmiError& other) const;
    bool operator!=(const AmiError& other) const { return !(*this == other); }

    QString extensionName() const;
    // A StandardErrorCode value; other numbers are carried unchanged.
    int errorCode() const;
    QString errorDescription() const;
    QString iconGroup() const;
    QString iconName() const;
    int serverId() const;

    void setExtensionName(const QString& name);
    void setErrorCode(int code);
    void setErrorDescription(const QString& description);
    void setIconGroup(const QString& group);
    void setIconName(const QString& name);
    void setServerId(int serverId);

    // A record of one standard kind. A non-empty `description` is kept;
    // otherwise the kind's default text is used. Codes 1 to 7 get their icon
    // pair; a code outside 0 to 7 gets no default text and no icons. Code 0
    // without a description also writes a library debug message: such a
    // record tells nobody anything.
    static AmiError standardError(StandardErrorCode code, int serverId, const QString& extensionName,
                                  const QString& description = QString());

private:
    QSharedDataPointer<AmiErrorData> d;
};

Q_DECLARE_METATYPE(AmiError)

#endif // AMIERROR_H
