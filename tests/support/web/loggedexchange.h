#ifndef LOGGEDEXCHANGE_H
#define LOGGEDEXCHANGE_H

#include "support/web/soapclient.h"

#include <QStringList>

class WebServiceFixture;

// One request to a running web fixture with what it logged: the reply and
// the web-service log lines (without their time stamps) written between a
// mark set before the request and one set after its reply. The logger keeps
// the order of appends, and a service logs before it replies, so the lines
// between the marks are the request's own.
struct LoggedExchange
{
    HttpReply reply;
    QStringList logLines;

    static LoggedExchange post(WebServiceFixture& fixture, const QString& path, const QString& operationXml);
    // The same for a service that logs `closingLine` after its reply: the
    // lines up to it, once it has been logged (no closing line in time: the
    // lines up to the mark set after the reply, which then cannot match).
    static LoggedExchange post(WebServiceFixture& fixture, const QString& path, const QString& operationXml,
                               const QString& closingLine);

    // The frame of a service test's row around post(): `before` (SQL; none
    // when empty) run on the fixture's database, the server restarted with
    // new connections refused when `refuseConnections` is set (a fresh
    // server's workers hold no connection), the request, connections allowed
    // again and `after` run. False with `error` set when a statement or the
    // restart fails.
    static bool postAround(WebServiceFixture& fixture, const QString& path, const QString& operationXml,
                           const QString& before, const QString& after, bool refuseConnections,
                           LoggedExchange* exchange, QString* error);

    // Whether `lines` match `expected` one by one: an expected line ending in
    // "*" matches every line that begins with the text before the "*" (for
    // texts of the database server that the test does not pin down).
    static bool linesMatch(const QStringList& lines, const QStringList& expected);
};

#endif // LOGGEDEXCHANGE_H
