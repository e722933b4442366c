// Precompiled for the library (the tests add theirs in kestrovane_test_pch.h): the Qt headers
// nearly every unit includes. Only system and Qt headers belong here.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QSet>
#include <QSharedData>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
