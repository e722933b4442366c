#include "loggedexchange.h"

#include "support/web/webservicefixture.h"

LoggedExchange LoggedExchange::post(WebServiceFixture& fixture, const QString& path, const QString& operationXml)
{
    LoggedExchange exchange;
    const qsizetype from = WebServiceFixture::markWebLog(fixture.environment());
    SoapClient client(fixture.port());
    exchange.reply = client.post(path, operationXml);
    const qsizetype to = WebServiceFixture::markWebLog(fixture.environment());
    if (from >= 0 && to > from)
        exchange.logLines = fixture.webLog().mid(from, to - 1 - from);
    return exchange;
}

LoggedExchange LoggedExchange::post(WebServiceFixture& fixture, const QString& path, const QString& operationXml,
                                   const QString& closingLine)
{
    LoggedExchange exchange;
    const qsizetype from = WebServiceFixture::markWebLog(fixture.environment());
    SoapClient client(fixture.port());
    exchange.reply = client.post(path, operationXml);
    const qsizetype closing = from < 0 ? -1 : fixture.waitForWebLog(closingLine, from);
    const qsizetype to = closing >= 0 ? closing + 2 : WebServiceFixture::markWebLog(fixture.environment());
    if (from >= 0 && to > from)
        exchange.logLines = fixture.webLog().mid(from, to - 1 - from);
    return exchange;
}

bool LoggedExchange::postAround(WebServiceFixture& fixture, const QString& path, const QString& operationXml,
                                const QString& before, const QString& after, bool refuseConnections,
                                LoggedExchange* exchange, QString* error)
{
    TestDatabase& db = fixture.database();
    if (!before.isEmpty() && !db.exec(before)) {
        *error = db.lastError();
        return false;
    }
    if (refuseConnections && (!fixture.restartServer() || !db.setConnectionsAllowed(false))) {
        *error = QStringLiteral("the server did not restart with connections refused: ") + db.lastError();
        db.setConnectionsAllowed(true);
        return false;
    }
    *exchange = post(fixture, path, operationXml);
    if ((refuseConnections && !db.setConnectionsAllowed(true)) || (!after.isEmpty() && !db.exec(after))) {
        *error = db.lastError();
        return false;
    }
    return true;
}

bool LoggedExchange::linesMatch(const QStringList& lines, const QStringList& expected)
{
    if (lines.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& pattern = expected.at(i);
        const bool matches = pattern.endsWith(QLatin1Char('*')) ? lines.at(i).startsWith(pattern.chopped(1))
                                                                 : lines.at(i) == pattern;
        if (!matches)
            return false;
    }
    return true;
}
