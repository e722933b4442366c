// Precompiled once for every test program at the tests' own settings (and once
// for the benches at theirs): the library's Qt headers and the Qt headers the
// tests and their support add. Only system and Qt headers belong here.
#include "kestrovane_pch.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
