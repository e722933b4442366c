#include "dbdiagnostics.h"

#include <QSqlError>

Q_LOGGING_CATEGORY(lcDb, "kestrovane.db")

namespace {
bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// The end (one past) of the quoted text opening at `from` with `quote`; a
// doubled quote stands for itself, and with `backslashEscapes` (E'...') so
// does a quote after a backslash. An unterminated text runs to the end.
qsizetype endOfQuoted(const QString& text, qsizetype from, QChar quote, bool backslashEscapes)
{
    qsizetype i = from + 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (backslashEscapes && c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == quote) {
            if (i + 1 < text.size() && text.at(i + 1) == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return text.size();
}

// The tag of a dollar quote opening at `from` ("$$" or "$name$"), empty when
// none opens there ($1 is a parameter, not a quote).
QString dollarTag(const QString& text, qsizetype from)
{
    qsizetype i = from + 1;
    if (i < text.size() && text.at(i).isDigit())
        return QString();
    while (i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_')))
        ++i;
    if (i < text.size() && text.at(i) == QLatin1Char('$'))
        return text.mid(from, i - from + 1);
    return QString();
}
} // namespace

QString DbDiagnostics::maskedStatement(const QString& statement)
{
    QString masked;
    masked.reserve(statement.size());
    const QChar mask = QLatin1Char('?');
    qsizetype i = 0;
    while (i < statement.size()) {
        const QChar c = statement.at(i);
        const bool afterIdentifier = i > 0 && isIdentifierChar(statement.at(i - 1));
        if (c == QLatin1Char('\'')) {
            // E'...' keeps backslash escapes; the E itself has been copied.
            const bool escapes = afterIdentifier && (statement.at(i - 1) == QLatin1Char('E')
                                                     || statement.at(i - 1) == QLatin1Char('e'))
                && (i < 2 || !isIdentifierChar(statement.at(i - 2)));
            if (escapes)
                masked.chop(1);
            i = endOfQuoted(statement, i, c, escapes);
            masked += mask;
        } else if (c == QLatin1Char('"')) {
            const qsizetype end = endOfQuoted(statement, i, c, false);
            masked += QStringView(statement).mid(i, end - i);
            i = end;
        } else if (c == QLatin1Char('$') && !afterIdentifier && !dollarTag(statement, i).isEmpty()) {
            const QString tag = dollarTag(statement, i);
            const qsizetype close = statement.indexOf(tag, i + tag.size());
            i = close < 0 ? statement.size() : close + tag.size();
            masked += mask;
        } else if (c == QLatin1Char('-') && i + 1 < statement.size() && statement.at(i + 1) == QLatin1Char('-')) {
            // A comment is the developer's text, not a value.
            const qsizetype end = statement.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? statement.size() : end;
            masked += QStringView(statement).mid(i, stop - i);
            i = stop;
        } else if ((c.isDigit() || (c == QLatin1Char('.') && i + 1 < statement.size() && statement.at(i + 1).isDigit()))
                   && !afterIdentifier) {
            // A number: digits, a decimal point, an exponent with its sign.
            ++i;
            while (i < statement.size()) {
                const QChar d = statement.at(i);
                if (d.isDigit() || d == QLatin1Char('.')) {
                    ++i;
                } else if ((d == QLatin1Char('e') || d == QLatin1Char('E')) && i + 1 < statement.size()
                           && (statement.at(i + 1).isDigit()
                               || ((statement.at(i + 1) == QLatin1Char('+') || statement.at(i + 1) == QLatin1Char('-'))
                                   && i + 2 < statement.size() && statement.at(i + 2).isDigit()))) {
                    i += 2;
                } else {
                    break;
                }
            }
            masked += mask;
        } else {
            masked += c;
            ++i;
        }
    }
    return masked;
}

QString DbDiagnostics::databaseMessage(const QSqlError& error)
{
    QString text = error.databaseText();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    if (lineEnd >= 0)
        text.truncate(lineEnd);
    // libpq writes "SEVERITY:  message".
    for (const char* severity : {"ERROR:", "FATAL:", "PANIC:"}) {
        if (text.startsWith(QLatin1String(severity))) {
            text.remove(0, qstrlen(severity));
            break;
        }
    }
    return text.trimmed();
}

void DbDiagnostics::statementFailed(const QString& origin, const QString& statement, const QSqlError& error)
{
    const QString sqlState = error.nativeErrorCode().isEmpty() ? QStringLiteral("-") : error.nativeErrorCode();
    qCWarning(lcDb).noquote().nospace() << "Statement failed in " << origin << ": SQLSTATE " << sqlState
                                        << "; driver: " << error.driverText().simplified()
                                        << "; database: " << databaseMessage(error).simplified()
                                        << "; statement: " << maskedStatement(statement).simplified();
}
