#include "amiwriter.h"

#include "ami/protocol/amiinputcheck.h"
#include "log/log.h"

#include <algorithm>

namespace {
const QString actionKey = QStringLiteral("Action");
const QString actionIdKey = QStringLiteral("ActionID");
const QString separator = QStringLiteral(": ");

bool breaksLine(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return true;
    }
    return false;
}

void logRefusedHeader(const QString& type, const QString& key)
{
    Log::append(AmiWriter::tr("ERROR: AMI action '%1' not sent: its header '%2' holds a line break or a NUL "
                              "character.")
                    .arg(AmiInputCheck::printable(type), AmiInputCheck::printable(key)),
                Log::MainLog);
}
}

AmiWriter::AmiWriter(QObject* parent)
    : QObject(parent)
{
}

QStringList AmiWriter::messageLines(const Headers& headers)
{
    if (headers.isEmpty())
        return {};
    for (const auto& [key, value] : headers) {
        if (breaksLine(key) || breaksLine(value)) {
            logRefusedHeader(headers.constFirst().second, key);
            return {};
        }
    }
    QStringList lines;
    lines.reserve(headers.size());
    for (const auto& [key, value] : headers)
        lines.append(key + separator + value);
    return lines;
}

QStringList AmiWriter::actionLines(const AmiAction& action)
{
    const QString type = action.actionType();
    if (type.isEmpty())
        return {};

    // Key order keeps the wire text the same from run to run; Asterisk reads
    // parameters by name, so any order between the first and last line works.
    QStringList keys = action.allValues().keys();
    std::sort(keys.begin(), keys.end());
    Headers headers;
    headers.reserve(keys.size() + 2);
    headers.append({actionKey, type});
    for (const QString& key : std::as_const(keys)) {
        if (key != actionKey && key != actionIdKey)
            headers.append({key, action.value(key)});
    }
    headers.append({actionIdKey, action.value(actionIdKey)});
    return messageLines(headers);
}

QByteArray AmiWriter::wireBytes(const QStringList& lines)
{
    if (lines.isEmpty())
        return {};
    QString text;
    for (const QString& line : lines) {
        // An empty line ends a message: what follows it would be read as a
        // message of its own.
        if (line.isEmpty()) {
            Log::append(tr("ERROR: AMI message not sent: it holds an empty line, which would end it early."),
                        Log::MainLog);
            return {};
        }
        if (breaksLine(line)) {
            Log::append(tr("ERROR: AMI message not sent: its line '%1' holds a line break or a NUL character.")
                            .arg(AmiInputCheck::printable(line.section(QLatin1Char(':'), 0, 0))),
                        Log::MainLog);
            return {};
        }
        text += line;
        text += QLatin1String("\r\n");
    }
    text += QLatin1String("\r\n");
    return text.toUtf8();
}

QByteArray AmiWriter::wireBytes(const AmiAction& action)
{
    return wireBytes(actionLines(action));
}

QByteArray AmiWriter::wireBytes(const Headers& headers)
{
    return wireBytes(messageLines(headers));
}

bool AmiWriter::sendAction(const AmiAction& action)
{
    const QStringList lines = actionLines(action);
    if (lines.isEmpty()) {
        if (!action.actionType().isEmpty())
            emit actionRefused(action);
        return false;
    }
    emit linesWritten(lines);
    return true;
}
