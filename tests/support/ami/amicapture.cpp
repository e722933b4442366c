#include "amicapture.h"

#include "support/checkoutpaths.h"

#include <QFile>

QString AmiCapture::path(const QString& fileName)
{
    return QStringLiteral(KESTROVANE_SOURCE_DIR "/tests/data/ami-captures/") + fileName;
}

bool AmiCapture::load(const QString& filePath, QString* error)
{
    m_banner.clear();
    m_messages.clear();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');

    // A message is every line from its "# t=" line to the next annotation,
    // less the empty lines that end it; empty lines inside it (a command's
    // output) stay.
    QString scenario;
    Message* current = nullptr;
    const auto closeMessage = [this, &current] {
        if (current) {
            while (!current->lines.isEmpty() && current->lines.constLast().isEmpty())
                current->lines.removeLast();
            if (current->lines.isEmpty())
                m_messages.removeLast();
        }
        current = nullptr;
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i));
        if (line.startsWith(QLatin1Char('#'))) {
            closeMessage();
            if (line.startsWith(QLatin1String("# banner: "))) {
                m_banner = line.mid(10);
            } else if (line.startsWith(QLatin1String("# scenario "))) {
                scenario = line.mid(11);
            } else if (line.startsWith(QLatin1String("# t=+")) && line.endsWith(QLatin1Char('s'))) {
                current = &m_messages.emplace_back();
                current->time = line.mid(5, line.size() - 6).toDouble();
                current->scenario = scenario;
                current->fileLine = i + 2;
            }
            continue;
        }
        if (current) {
            current->lines.append(line);
        } else if (!line.isEmpty()) {
            if (error)
                *error = QStringLiteral("line %1: wire text without a preceding \"# t=\" line").arg(i + 1);
            return false;
        }
    }
    closeMessage();
    return true;
}

QByteArray AmiCapture::wireBytes() const
{
    QByteArray bytes;
    for (const Message& message : m_messages) {
        for (const QString& line : message.lines)
            bytes += line.toUtf8() + "\r\n";
        bytes += "\r\n";
    }
    return bytes;
}

QString AmiCapture::answerScript(const QString& actionId) const
{
    const QString idLine = QStringLiteral("ActionID: ") + actionId;
    for (const Message& message : m_messages) {
        if (!message.lines.contains(idLine))
            continue;
        QStringList lines = message.lines;
        lines.removeAll(idLine);
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    return QString();
}
