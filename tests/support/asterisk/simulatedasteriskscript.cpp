#include "simulatedasteriskscript.h"

#include <QFile>

namespace {

const QString actionIdPlaceholder = QStringLiteral("${ActionID}");
const QString followsLine = QStringLiteral("Response: Follows");
const QString endCommandLine = QStringLiteral("--END COMMAND--");

QString keyOf(const QString& line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : line.left(colon);
}

bool hasActionIdLine(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (keyOf(line).compare(QLatin1String("ActionID"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Substitutes the placeholder, or drops the lines holding it when there is no ActionID.
QStringList withActionId(const QStringList& lines, const QString& actionId)
{
    QStringList result;
    for (const QString& line : lines) {
        if (!line.contains(actionIdPlaceholder))
            result << line;
        else if (!actionId.isEmpty())
            result << QString(line).replace(actionIdPlaceholder, actionId);
    }
    return result;
}

QStringList splitLines(const QString& script)
{
    QStringList lines = script.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

} // namespace

QByteArray SimulatedAsteriskScript::toWire(const QString& script, const QString& actionId)
{
    const QStringList lines = splitLines(script);
    QByteArray wire;
    int i = 0;
    while (i < lines.size()) {
        if (lines.at(i).isEmpty()) {
            ++i;
            continue;
        }
        if (lines.at(i) == followsLine) {
            QStringList header{lines.at(i++)};
            while (i < lines.size()) {
                const QString key = keyOf(lines.at(i));
                if (key != QLatin1String("Privilege") && key != QLatin1String("ActionID"))
                    break;
                header << lines.at(i++);
            }
            if (!actionId.isEmpty() && !hasActionIdLine(header)) {
                const bool privilege = header.size() > 1 && keyOf(header.at(1)) == QLatin1String("Privilege");
                header.insert(privilege ? 2 : 1, QStringLiteral("ActionID: ") + actionId);
            }
            for (const QString& line : withActionId(header, actionId))
                wire += line.toUtf8() + "\r\n";
            while (i < lines.size() && lines.at(i) != endCommandLine)
                wire += lines.at(i++).toUtf8() + '\n';
            ++i; // the end marker, written below even when the script forgot it
            wire += endCommandLine.toUtf8() + "\r\n\r\n";
            continue;
        }
        QStringList message;
        while (i < lines.size() && !lines.at(i).isEmpty())
            message << lines.at(i++);
        if (!actionId.isEmpty() && message.first().startsWith(QLatin1String("Response:")) && !hasActionIdLine(message))
            message.insert(1, QStringLiteral("ActionID: ") + actionId);
        for (const QString& line : withActionId(message, actionId))
            wire += line.toUtf8() + "\r\n";
        wire += "\r\n";
    }
    return wire;
}

QString SimulatedAsteriskScript::commandResponse(const QStringList& output)
{
    QStringList lines{followsLine, QStringLiteral("Privilege: Command")};
    lines << output << endCommandLine;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString SimulatedAsteriskScript::readCaptureFile(const QString& path, QByteArray* banner)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = splitLines(QString::fromUtf8(file.readAll()));

    QStringList kept;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("# banner: "))) {
            if (banner)
                *banner = line.mid(10).toUtf8();
        } else if (!line.startsWith(QLatin1Char('#'))) {
            kept << line;
        }
    }

    // The first message, when it is the answer to the capture's login, goes.
    int first = 0;
    while (first < kept.size() && kept.at(first).isEmpty())
        ++first;
    int end = first;
    while (end < kept.size() && !kept.at(end).isEmpty())
        ++end;
    const QStringList firstMessage = kept.mid(first, end - first);
    if (!firstMessage.isEmpty() && firstMessage.first().startsWith(QLatin1String("Response: "))
        && firstMessage.contains(QLatin1String("Message: Authentication accepted"))) {
        kept = kept.mid(end);
    }
    return kept.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
