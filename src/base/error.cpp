#include "error.h"

QString Error::errorString(ErrorType type)
{
    switch (type) {
    case Connecting: return QStringLiteral("Connecting");
    case ServerNotAmi: return QStringLiteral("Server is not AMI");
    case AsteriskConnectionRefused: return QStringLiteral("Asterisk connection refused");
    case AgentListFailed: return QStringLiteral("Couldn't get list of agents");
    case AsteriskHostClosed: return QStringLiteral("Asterisk host closed");
    case DatabaseConnectionFailed: return QStringLiteral("Database connection failed");
    case HostNotFound: return QStringLiteral("Host not found");
    case SocketAccess: return QStringLiteral("Socket access");
    case SocketTimeout: return QStringLiteral("Socket timeout");
    case NetworkFailure: return QStringLiteral("Network failure");
    case InvalidUserPeer: return QStringLiteral("Invalid user peer");
    case AuthenticationFailed: return QStringLiteral("Authentication with asterisk failed");
    case TablesNotCreated: return QStringLiteral("Couldn't create tables");
    case ContactNotAdded: return QStringLiteral("Couldn't add contact");
    case SqlQueryFailed: return QStringLiteral("Sql query Failed");
    }
    return QStringLiteral("Unknown");
}
