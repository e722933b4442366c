#ifndef ERROR_H
#define ERROR_H

#include <QMetaType>
#include <QString>

// Connection-level error codes passed by the database thread, the AMI side
// and the connection manager in queued signals.
class Error
{
public:
    enum ErrorType {
        Connecting = 0,
        ServerNotAmi = 1,
        AsteriskConnectionRefused = 2,
        AgentListFailed = 3,
        AsteriskHostClosed = 4,
        DatabaseConnectionFailed = 5,
        HostNotFound = 6,
        SocketAccess = 7,
        SocketTimeout = 8,
        NetworkFailure = 9,
        InvalidUserPeer = 10,
        AuthenticationFailed = 11,
        TablesNotCreated = 12,
        ContactNotAdded = 13,
        SqlQueryFailed = 14
    };

    Error() = delete;

    // Fixed English text of a code; "Unknown" for any other value. Never translated.
    static QString errorString(ErrorType type);
};

Q_DECLARE_METATYPE(Error::ErrorType)

#endif // ERROR_H
