#include "webmutex.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"
#include "web/soapreplywriter.h"

namespace {

// The first key of the transaction-level advisory locks on web lock pairs;
// the second is hashtext() of the file, a unit separator and the id. Two
// pairs of one hash only wait for each other.
constexpr int webMutexLockSpace = 0x4d555458;

struct MutexArguments
{
    QString action;
    QString file;
    QString id;
    QString user;
};

MutexArguments mutexArguments(const QDomElement& operation)
{
    return {BaseWebService::getArgumentByTagName(operation, QStringLiteral("action")),
            BaseWebService::getArgumentByTagName(operation, QStringLiteral("file")),
            BaseWebService::getArgumentByTagName(operation, QStringLiteral("id")),
            BaseWebService::getArgumentByTagName(operation, QStringLiteral("user"))};
}

bool isKnownAction(const QString& action)
{
    return action == QLatin1String("lock") || action == QLatin1String("unlock") || action == QLatin1String("check");
}

} // namespace

WebMutex::WebMutex(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("webMutex"), Lock::None)
{
}

bool WebMutex::validate(const QDomElement& operation, WebRequestContext& context)
{
    const MutexArguments arguments = mutexArguments(operation);
    if (arguments.action.isEmpty() || arguments.file.isEmpty() || arguments.id.isEmpty()) {
        log(translate("A field is empty. Action: %1 - File: %2 - Id: %3 - User: %4")
                .arg(Log::requestValue(arguments.action), Log::requestValue(arguments.file), Log::requestValue(arguments.id),
                     Log::requestValue(arguments.user)));
        sendResponse(context, errorResponse(QStringLiteral("A field is empty")));
        return false;
    }
    if (!isKnownAction(arguments.action)) {
        log(translate("Unknown action %1").arg(Log::requestValue(arguments.action)));
        sendResponse(context, errorResponse(QStringLiteral("Unknown action")));
        return false;
    }
    return true;
}

QByteArray WebMutex::reply(const QDomElement& operation)
{
    const MutexArguments arguments = mutexArguments(operation);
    if (arguments.action == QLatin1String("lock"))
        return buildResponseLock(arguments.file, arguments.id, arguments.user);
    if (arguments.action == QLatin1String("unlock"))
        return buildResponseUnlock(arguments.file, arguments.id);
    return buildResponseCheck(arguments.file, arguments.id);
}

QByteArray WebMutex::buildResponseLock(const QString& file, const QString& id, const QString& user)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ") + translate("ERROR: Internal error")))
        return failureReply;

    const auto refused = [&](const QString& reason) {
        logRaw(QStringLiteral(" ")
               + translate("ERROR: Error creating the mutex %1 %2: %3")
                     .arg(Log::requestValue(file), Log::requestValue(id), Log::databaseText(reason)));
        return classError(QStringLiteral(" ") + translate("ERROR: Error creating the mutex"));
    };

    QSqlDatabase db = currentDatabase();
    DbTransaction transaction(db, QStringLiteral("web lock"));
    if (!transaction.isActive())
        return refused(transaction.lastError().databaseText());
    DbQuery query(db, className());
    query.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(%1, hashtext(:pair))").arg(webMutexLockSpace));
    query.bindValue(QStringLiteral(":pair"), file + QChar(0x1f) + id);
    if (!query.run())
        return refused(query.lastError().databaseText());

    // One snapshot tells whether the pair is held and by whom; the insert
    // runs only when it is not.
    query.prepare(QStringLiteral(
        "WITH held AS (SELECT m.username FROM mv_mutex m WHERE m.file = :file AND m.id = :id), "
        "taken AS (INSERT INTO mv_mutex (file, id, username, date) SELECT :newFile, :newId, :user, now() "
        "WHERE NOT EXISTS (SELECT 1 FROM held) RETURNING 1) "
        "SELECT EXISTS (SELECT 1 FROM taken), (SELECT h.username FROM held h LIMIT 1)"));
    query.bindValue(QStringLiteral(":file"), file);
    query.bindValue(QStringLiteral(":id"), id);
    query.bindValue(QStringLiteral(":newFile"), file);
    query.bindValue(QStringLiteral(":newId"), id);
    query.bindValue(QStringLiteral(":user"), DbQuery::nullableText(user));
    if (!query.run() || !query.next())
        return refused(query.lastError().databaseText());
    const bool taken = query.value(0).toBool();
    const QString holder = query.value(1).toString();
    query.finish();
    if (!taken)
        return refused(translate("locked by user %1").arg(holder));
    if (!transaction.commit())
        return refused(transaction.lastError().databaseText());
    return okResponse();
}

QByteArray WebMutex::buildResponseUnlock(const QString& file, const QString& id)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ") + translate("ERROR: Internal error")))
        return failureReply;

    QSqlError error;
    if (!runChange(QStringLiteral("DELETE FROM mv_mutex WHERE file = :file AND id = :id"),
                   {{QStringLiteral(":file"), file}, {QStringLiteral(":id"), id}}, error)) {
        logRaw(QStringLiteral(" ")
               + translate("ERROR: Error removing the mutex %1 %2: %3")
                     .arg(Log::requestValue(file), Log::requestValue(id), Log::databaseText(error.databaseText())));
        return classError(QStringLiteral(" ") + translate("ERROR: Error removing the mutex"));
    }
    return okResponse();
}

QByteArray WebMutex::buildResponseCheck(const QString& file, const QString& id)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ") + translate("ERROR: Internal error")))
        return failureReply;

    DbQuery query(currentDatabase(), className());
    query.prepare(QStringLiteral("SELECT username FROM mv_mutex WHERE file = :file AND id = :id"));
    query.bindValue(QStringLiteral(":file"), file);
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.run()) {
        logRaw(QStringLiteral(" ")
               + translate("ERROR: Error getting the mutex %1 %2: %3")
                     .arg(Log::requestValue(file), Log::requestValue(id), Log::databaseText(query.lastError().databaseText())));
        return classError(QStringLiteral(" ") + translate("ERROR: Error getting the mutex"));
    }
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    if (query.next()) {
        const QString holder = query.value(0).toString();
        log(translate("Mutex locked by user %1.").arg(Log::requestValue(holder)));
        writer.startElement(QStringLiteral("webMutex"));
        writer.textElement(QStringLiteral("user"), holder);
        writer.endElement();
    } else {
        log(translate("Free mutex."));
        writer.textElement(QStringLiteral("user"), QString());
    }
    return writer.finish();
}
