#include "simulateddialplan.h"

#include "support/checkoutpaths.h"

#include <QFile>
#include <QRegularExpression>

SimulatedDialplan::SimulatedDialplan(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    static const QRegularExpression contextLine(QStringLiteral("^\\[([^\\]]+)\\]$"));
    static const QRegularExpression extenLine(
        QStringLiteral("^exten\\s*=>\\s*([^,]+),([^,(]+)(?:\\([^)]*\\))?,([A-Za-z]+)(?:\\((.*)\\))?$"));
    QString context;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        const qsizetype comment = line.indexOf(QLatin1Char(';'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch contextMatch = contextLine.match(line);
        if (contextMatch.hasMatch()) {
            context = contextMatch.captured(1);
            if (!m_steps.contains(context))
                m_order << context;
            m_steps[context];
            continue;
        }
        const QRegularExpressionMatch extenMatch = extenLine.match(line);
        if (!extenMatch.hasMatch() || context.isEmpty())
            return; // a line this reader does not understand: not loaded
        Step step;
        step.extension = extenMatch.captured(1).trimmed();
        step.application = extenMatch.captured(3);
        const QString arguments = extenMatch.captured(4);
        if (!arguments.isEmpty())
            step.arguments = arguments.split(QLatin1Char(','));
        m_steps[context] << step;
    }
    m_loaded = true;
}

QString SimulatedDialplan::defaultPath()
{
    return QStringLiteral(KESTROVANE_SOURCE_DIR "/share/extensions_kestrovane.conf");
}

bool SimulatedDialplan::patternMatches(const QString& pattern, const QString& exten)
{
    if (!pattern.startsWith(QLatin1Char('_')))
        return pattern == exten;
    QString expression;
    for (qsizetype i = 1; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('X'))
            expression += QStringLiteral("[0-9]");
        else if (c == QLatin1Char('Z'))
            expression += QStringLiteral("[1-9]");
        else if (c == QLatin1Char('N'))
            expression += QStringLiteral("[2-9]");
        else if (c == QLatin1Char('.'))
            expression += QStringLiteral(".+");
        else if (c == QLatin1Char('!'))
            expression += QStringLiteral(".*");
        else if (c == QLatin1Char('[')) {
            const qsizetype end = pattern.indexOf(QLatin1Char(']'), i);
            expression += pattern.mid(i, end - i + 1);
            i = end;
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(expression)).match(exten).hasMatch();
}

QString SimulatedDialplan::matchingExtension(const QString& context, const QString& exten) const
{
    const QList<Step> steps = m_steps.value(context);
    for (const Step& step : steps) {
        if (step.extension == exten)
            return step.extension;
    }
    for (const Step& step : steps) {
        if (patternMatches(step.extension, exten))
            return step.extension;
    }
    return QString();
}

QSet<QString> SimulatedDialplan::variablesRead(const QString& context) const
{
    static const QRegularExpression variable(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QSet<QString> names;
    for (const Step& step : m_steps.value(context)) {
        auto it = variable.globalMatch(step.arguments.join(QLatin1Char(',')));
        while (it.hasNext())
            names.insert(it.next().captured(1));
    }
    return names;
}

QStringList SimulatedDialplan::userEventNames(const QString& context) const
{
    QStringList names;
    for (const Step& step : m_steps.value(context)) {
        if (step.application == QLatin1String("UserEvent") && !step.arguments.isEmpty())
            names << step.arguments.first();
    }
    return names;
}

QStringList SimulatedDialplan::userEventArguments(const QString& context, const QString& name) const
{
    for (const Step& step : m_steps.value(context)) {
        if (step.application == QLatin1String("UserEvent") && step.arguments.value(0) == name)
            return step.arguments.mid(1);
    }
    return QStringList();
}

QString SimulatedDialplan::substitute(QString text, const QHash<QString, QString>& variables)
{
    static const QRegularExpression variable(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QRegularExpressionMatch match;
    while ((match = variable.match(text)).hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(), variables.value(match.captured(1)));
    return text;
}

QString SimulatedDialplan::userEventScript(const QString& context, const QString& name,
                                           const QHash<QString, QString>& variables, EventForm form) const
{
    if (!userEventNames(context).contains(name))
        return QString();
    QStringList arguments;
    for (const QString& argument : userEventArguments(context, name))
        arguments << substitute(argument, variables).trimmed();
    const QString uniqueId = variables.value(QStringLiteral("UNIQUEID"));
    QStringList lines;
    switch (form) {
    case Asterisk12:
        lines << QStringLiteral("Event: UserEvent") + name << QStringLiteral("Privilege: user,all")
              << QStringLiteral("Channel: ") + variables.value(QStringLiteral("CHANNEL"))
              << QStringLiteral("Uniqueid: ") + uniqueId;
        if (!arguments.isEmpty())
            lines << arguments.join(QLatin1Char('|'));
        break;
    case Asterisk14:
        lines << QStringLiteral("Event: UserEvent") << QStringLiteral("Privilege: user,all")
              << QStringLiteral("UserEvent: ") + name;
        if (!arguments.isEmpty())
            lines << arguments.join(QLatin1Char('|'));
        break;
    case Asterisk16:
        lines << QStringLiteral("Event: UserEvent") << QStringLiteral("Privilege: user,all")
              << QStringLiteral("UserEvent: ") + name << QStringLiteral("Uniqueid: ") + uniqueId << arguments;
        break;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QHash<QString, QString> SimulatedDialplan::originateVariables(const QString& header, QChar separator)
{
    QHash<QString, QString> variables;
    for (const QString& assignment : header.split(separator, Qt::SkipEmptyParts)) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals > 0)
            variables.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return variables;
}

QString SimulatedDialplan::localChannel(const QString& channelHeader, const QString& instance)
{
    QString channel = channelHeader;
    if (channel.endsWith(QLatin1String("/n")))
        channel.chop(2);
    return channel + QLatin1Char('-') + instance + QStringLiteral(";1");
}
