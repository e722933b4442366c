#ifndef MANAGERDATA_H
#define MANAGERDATA_H

#include <QMetaType>
#include <QString>

// The settings of the one Asterisk server, a plain value. The connection loads
// them from the group AsteriskServer of the configuration file at every
// connect, so edits take effect at the next connection; the extensions and
// the manager thread read their copies.
class ManagerData
{
public:
    ManagerData() = default;

    QString hostName() const { return m_hostName; }
    int port() const { return m_port; }
    QString userName() const { return m_userName; }
    // The manager secret. Never write it, or any other value of the login, to a log.
    QString password() const { return m_password; }
    QString parkExtension() const { return m_parkExtension; }
    QString parkContext() const { return m_parkContext; }
    QString externalPrefix() const { return m_externalPrefix; }
    bool autoPickup() const { return m_autoPickup; }

    void setHostName(const QString& hostName) { m_hostName = hostName; }
    void setPort(int port) { m_port = port; }
    void setUserName(const QString& userName) { m_userName = userName; }
    void setPassword(const QString& password) { m_password = password; }
    void setParkExtension(const QString& extension) { m_parkExtension = extension; }
    void setParkContext(const QString& context) { m_parkContext = context; }
    void setExternalPrefix(const QString& prefix) { m_externalPrefix = prefix; }
    void setAutoPickup(bool autoPickup) { m_autoPickup = autoPickup; }

    // The server's display name in log lines (translated "Main").
    QString name() const;
    bool useProxy() const { return false; }

    // Reads the fields from the configuration file as it is now. Only server
    // index 0 exists: any other index returns false and changes nothing.
    bool loadFromSettingsArray(int serverIndex);

private:
    QString m_hostName;
    int m_port = 5038;
    QString m_userName;
    QString m_password;
    QString m_parkExtension = QStringLiteral("700");
    QString m_parkContext = QStringLiteral("parkedcalls");
    QString m_externalPrefix;
    bool m_autoPickup = false;
};

Q_DECLARE_METATYPE(ManagerData)

#endif // MANAGERDATA_H
