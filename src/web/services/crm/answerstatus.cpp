#include "answerstatus.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/webvalue.h"

namespace {

const QString answerFinishedStatus = QStringLiteral("FINISHED");
const QString answerStatusOnlyUpdate =
    QStringLiteral("UPDATE merovantis_flow_answers SET status=:status WHERE answerid=:answerid");

QList<QPair<QString, QString>> answerStatusValues(const QString& status, const QString& answerId)
{
    return {{QStringLiteral(":status"), status}, {QStringLiteral(":answerid"), answerId}};
}

} // namespace

AnswerStatus::AnswerStatus(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("answerStatus"), Lock::WholeRequest)
{
}

QByteArray AnswerStatus::reply(const QDomElement& operation)
{
    const QString answerId = getArgumentByTagName(operation, QStringLiteral("answerid"));
    const QString status = getArgumentByTagName(operation, QStringLiteral("status"));
    const QString action = getArgumentByTagName(operation, QStringLiteral("action"));
    return buildResponse(answerId, status, action);
}

QByteArray AnswerStatus::buildResponse(const QString& answerId, const QString& status, const QString& action)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    if (status == answerFinishedStatus) {
        if (action == QLatin1String("updatenetsale"))
            return updateReply(QStringLiteral("UPDATE merovantis_flow_answers SET status=:status , netsaledate=now() "
                                              "WHERE answerid=:answerid"),
                               answerId, status);
        return updateReply(QStringLiteral("UPDATE merovantis_flow_answers SET status=:status  WHERE answerid=:answerid"),
                           answerId, status);
    }
    if (action.isNull())
        return updateReply(answerStatusOnlyUpdate, answerId, status);
    if (action == QLatin1String("cancel"))
        return updateReply(QStringLiteral("UPDATE merovantis_flow_answers SET status=:status, netsaledate=NULL "
                                          "WHERE answerid=:answerid"),
                           answerId, status);
    if (action == QLatin1String("grossSale"))
        return grossSaleReply(answerId, status);
    return updateFailure(answerId, status, QStringLiteral("unknown action ") + Log::requestValue(action));
}

QByteArray AnswerStatus::grossSaleReply(const QString& answerId, const QString& status)
{
    DbQuery check(currentDatabase(), className());
    check.prepare(QStringLiteral("SELECT grosssale FROM merovantis_flow_answers WHERE answerid = :answerid"));
    check.bindValue(QStringLiteral(":answerid"), DbQuery::nullableText(answerId));
    if (!check.run())
        return failure({QStringLiteral(" ERROR: Error checking grosssale for answerid %1: ").arg(Log::requestValue(answerId)),
                        QStringLiteral(" ERROR: Error checking grosssale for an answerid")},
                       check.lastError());
    if (!check.next()) {
        logRaw(QStringLiteral(" ERROR: Answerid '%1' not exists.").arg(Log::requestValue(answerId)));
        return classError(QStringLiteral(" ERROR: Answerid not exists."));
    }
    const bool marked = WebValue::text(check.value(0)) == QLatin1String("true");
    check.finish();
    if (marked)
        return updateReply(answerStatusOnlyUpdate, answerId, status);

    // The mark is set only where it is still unset: a writer that set it
    // since the check keeps its date, and this request writes the status.
    QSqlError error;
    int changedRows = 0;
    if (!runChange(QStringLiteral("UPDATE merovantis_flow_answers SET status=:status, grosssale='t', "
                                  "grosssaledate=now() WHERE answerid=:answerid AND grosssale IS NOT TRUE"),
                   answerStatusValues(status, answerId), error, &changedRows))
        return updateFailure(answerId, status, Log::databaseText(error.databaseText()));
    if (changedRows > 0)
        return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
    return updateReply(answerStatusOnlyUpdate, answerId, status);
}

QByteArray AnswerStatus::updateReply(const QString& statement, const QString& answerId, const QString& status)
{
    QSqlError error;
    int changedRows = 0;
    if (!runChange(statement, answerStatusValues(status, answerId), error, &changedRows))
        return updateFailure(answerId, status, Log::databaseText(error.databaseText()));
    if (changedRows == 0)
        logRaw(QStringLiteral(" WARNING: Answerid '%1' matched no row.").arg(Log::requestValue(answerId)));
    return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}

QByteArray AnswerStatus::updateFailure(const QString& answerId, const QString& status, const QString& reason)
{
    logRaw(QStringLiteral(" ERROR: Error updating answerid %1 with status %2: %3")
               .arg(Log::requestValue(answerId), Log::requestValue(status), reason));
    return classError(QStringLiteral(" ERROR: Error updating answerid status"));
}
