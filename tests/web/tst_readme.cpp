#include "support/checkoutpaths.h"
#include "web/webserviceregistry.h"
#include "support/testmain.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace tst_readme {

// The README against the code: its service tables name every key the
// registry registers and nothing else, and its configuration table names
// every key the sources read and nothing else.
class TestReadme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serviceRowsMatchTheRegistry();
    void configurationTableMatchesTheSources();
    void readKeys_data();
    void readKeys();

private:
    QStringList m_lines;
};

namespace {

QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

QStringList cells(const QString& line)
{
    QStringList parts = line.split(QLatin1Char('|'));
    // A table row begins and ends with "|": drop the empty ends.
    parts = parts.mid(1, parts.size() - 2);
    for (QString& part : parts)
        part = part.trimmed();
    return parts;
}

// The `quoted` names of a cell, up to the first "(" (which starts a remark
// such as "(`services` only)").
QStringList quotedNames(const QString& cell)
{
    static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    const QString head = cell.section(QLatin1Char('('), 0, 0);
    QStringList names;
    for (auto it = quoted.globalMatch(head); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// The rows of every table whose header's first cell begins with `first`;
// each row as its cells.
QList<QStringList> tableRows(const QStringList& lines, const QString& first)
{
    QList<QStringList> rows;
    bool inTable = false;
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1Char('|'))) {
            inTable = false;
            continue;
        }
        const QStringList row = cells(line);
        if (!inTable) {
            inTable = !row.isEmpty() && row.first().startsWith(first);
            continue;
        }
        if (!row.isEmpty() && !row.first().startsWith(QLatin1String("---")))
            rows << row;
    }
    return rows;
}

// The keys a source text reads from the configuration file, as
// "[Section] Key". The sources read a key in one of three ways: a full
// "Group/Key" text; a bare "Key" after beginGroup("Group") or in a file
// whose settings read adds a "Group/" prefix to it; or a bare group-less key through
// AppConstants::readSetting() or settingsValue(). Group "General" lives in
// the section [%General], group-less keys in [General].
QSet<QString> keysRead(const QString& source)
{
    static const QRegularExpression full(
        QStringLiteral("\"(AsteriskServer|DatabaseServer|General|Paths|WebService)/([A-Z][A-Za-z]*)\""));
    static const QRegularExpression group(QStringLiteral(
        "(?:beginGroup\\(QStringLiteral\\(\"([A-Z][A-Za-z]*)\"\\)"
        "|\\b(?:value|settingsValue|readSetting)\\(QLatin1String\\(\"([A-Z][A-Za-z]*)/\"\\))"));
    static const QRegularExpression bare(QStringLiteral(
        "\\b(?:value|textValue|positiveSetting|listSetting)\\((?:\\*?settings, )?(?:QStringLiteral\\()?\"([A-Z][A-Za-z]*)\""));
    static const QRegularExpression groupless(
        QStringLiteral("\\b(?:readSetting|settingsValue)\\(QStringLiteral\\(\"([A-Z][A-Za-z]*)\"\\)"));

    const auto section = [](const QString& groupName) {
        return groupName == QLatin1String("General") ? QStringLiteral("[%General]")
                                                     : QLatin1Char('[') + groupName + QLatin1Char(']');
    };
    QSet<QString> keys;
    for (auto it = full.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        keys.insert(section(match.captured(1)) + QLatin1Char(' ') + match.captured(2));
    }
    QSet<QString> groups;
    for (auto it = group.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        groups.insert(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    }
    if (groups.size() == 1) {
        const QString groupName = *groups.cbegin();
        for (auto it = bare.globalMatch(source); it.hasNext();)
            keys.insert(section(groupName) + QLatin1Char(' ') + it.next().captured(1));
    }
    for (auto it = groupless.globalMatch(source); it.hasNext();)
        keys.insert(QStringLiteral("[General] ") + it.next().captured(1));
    return keys;
}

} // namespace

void TestReadme::initTestCase()
{
    QFile readme(QStringLiteral(KESTROVANE_README));
    QVERIFY2(readme.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(readme.fileName()));
    m_lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
}

void TestReadme::serviceRowsMatchTheRegistry()
{
    QSet<QString> registered;
    for (const WebServiceRegistry::Row& row : WebServiceRegistry::rows())
        for (const QString& key : row.keys)
            registered.insert(key);

    QSet<QString> documented;
    for (const QStringList& row : tableRows(m_lines, QStringLiteral("key")))
        for (const QString& name : quotedNames(row.first()))
            documented.insert(name);

    const QString undocumented = sorted(registered - documented).join(QLatin1Char(' '));
    QVERIFY2(undocumented.isEmpty(), qPrintable(QStringLiteral("registered, not in the README: ") + undocumented));
    const QString unregistered = sorted(documented - registered).join(QLatin1Char(' '));
    QVERIFY2(unregistered.isEmpty(), qPrintable(QStringLiteral("in the README, not registered: ") + unregistered));
}

void TestReadme::configurationTableMatchesTheSources()
{
    QSet<QString> read;
    QDirIterator it(QStringLiteral(KESTROVANE_SOURCE_DIR "/src"), {QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        read.unite(keysRead(QString::fromUtf8(file.readAll())));
    }
    // The scan must find the keys of every way of reading: a full text, a
    // group, a group prefix and a group-less key.
    for (const char* known : {"[AsteriskServer] QueueContext", "[AsteriskServer] AsteriskPort",
                              "[DatabaseServer] QueryTimeout", "[General] ExternalPrefix"})
        QVERIFY2(read.contains(QLatin1String(known)), known);

    QSet<QString> documented;
    QString section;
    for (const QStringList& row : tableRows(m_lines, QStringLiteral("section"))) {
        if (row.size() < 2)
            continue;
        if (!row.at(0).isEmpty())
            section = quotedNames(row.at(0)).value(0);
        for (const QString& key : quotedNames(row.at(1)))
            documented.insert(section + QLatin1Char(' ') + key);
    }

    const QString undocumented = sorted(read - documented).join(QStringLiteral(", "));
    QVERIFY2(undocumented.isEmpty(), qPrintable(QStringLiteral("read, not in the README: ") + undocumented));
    const QString unread = sorted(documented - read).join(QStringLiteral(", "));
    QVERIFY2(unread.isEmpty(), qPrintable(QStringLiteral("in the README, not read: ") + unread));
}

void TestReadme::readKeys_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("full text") << R"(settings.value(QStringLiteral("General/AutoRecordingRate"), 0))"
                               << QStringList{QStringLiteral("[%General] AutoRecordingRate")};
    QTest::newRow("group") << R"(settings->beginGroup(QStringLiteral("Paths"));
        settings->value(QStringLiteral("LogFile"), x); textValue(*settings, QStringLiteral("StatsFile"), y);)"
                           << QStringList{QStringLiteral("[Paths] LogFile"), QStringLiteral("[Paths] StatsFile")};
    QTest::newRow("prefix") << R"(settingsValue(QLatin1String("DatabaseServer/") + QLatin1String(key), d);
        value("DatabasePort", 5432);)"
                            << QStringList{QStringLiteral("[DatabaseServer] DatabasePort")};
    QTest::newRow("group-less") << R"(AppConstants::readSetting(QStringLiteral("ExternalPrefix"), p))"
                                << QStringList{QStringLiteral("[General] ExternalPrefix")};
    // Without a group a bare value() is no setting: AMI headers read the same way.
    QTest::newRow("no group") << R"(event.value(QStringLiteral("Channel")))" << QStringList();
    QTest::newRow("prefix outside a settings read") << R"(channel.startsWith(QLatin1String("Local/"));
        headers.value(QStringLiteral("Channel"));)" << QStringList();
    QTest::newRow("lower-case group") << R"(settings.beginGroup(QStringLiteral("none"));
        settings.value(QStringLiteral("Mode"));)" << QStringList();
}

void TestReadme::readKeys()
{
    QFETCH(QString, source);
    QFETCH(QStringList, keys);
    QCOMPARE(sorted(keysRead(source)), keys);
}

} // namespace tst_readme

KESTROVANE_TEST_GUILESS_MAIN(tst_readme::TestReadme)
#include "tst_readme.moc"
