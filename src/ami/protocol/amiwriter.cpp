#include "amiwriter.h"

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

// The offending characters shown as escapes, so that the log line stays one line.
QString printable(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QChar(0), QLatin1String("\\0"));
    return text;
}

void logRefusedAction(const QString& type, const QString& key)
{
    Log::append(AmiWriter::tr("ERROR: AMI action '%1' not sent: its header '%2' holds a line break or a NUL "
                              "character.")
                    .arg(printable(type), printable(key)),
                Log::MainLog);
}

bool isRefused(const AmiAction& action)
{
    QStringList keys = action.allValues().keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        if (breaksLine(key) || breaksLine(action.value(key))) {
            logRefusedAction(action.actionType(), key);
            return true;
        }
    }
    return false;
}
}

AmiWriter::AmiWriter(QObject* parent)
    : QObject(parent)
{
}

QStringList AmiWriter::actionLines(const AmiAction& action)
{
    const QString type = action.actionType();
    if (type.isEmpty() || isRefused(action))
        return {};

    // Key order keeps the wire text the same from run to run; Asterisk reads
    // parameters by name, so any order between the first and last line works.
    QStringList keys = action.allValues().keys();
    std::sort(keys.begin(), keys.end());
    QStringList lines;
    lines.reserve(keys.size() + 2);
    lines.append(actionKey + separator + type);
    for (const QString& key : std::as_const(keys)) {
        if (key != actionKey && key != actionIdKey)
            lines.append(key + separator + action.value(key));
    }
    lines.append(actionIdKey + separator + action.value(actionIdKey));
    return lines;
}

QByteArray AmiWriter::wireBytes(const QStringList& lines)
{
    if (lines.isEmpty())
        return {};
    QString text;
    for (const QString& line : lines) {
        if (breaksLine(line)) {
            Log::append(tr("ERROR: AMI message not sent: its line '%1' holds a line break or a NUL character.")
                            .arg(printable(line.section(QLatin1Char(':'), 0, 0))),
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
