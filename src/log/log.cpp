#include "log.h"

#include "log/loggerthread.h"
#include "base/appconstants.h"
#include "base/clock.h"

#include <QReadWriteLock>

LoggerThread* Log::m_logThread = nullptr;

namespace {
// Guards m_logThread itself: appends hold it for reading while they use the
// writer, closeLog() holds it for writing while it destroys the writer.
QReadWriteLock& writerLock()
{
    static QReadWriteLock lock;
    return lock;
}

// After the files failed to open, the writer is not restarted for this long,
// so that an unwritable log folder does not cost every append a thread start.
constexpr qint64 restartPauseMSecs = 1000;

void startIfStopped(LoggerThread* writer)
{
    if (writer->isAccepting())
        return;
    const qint64 failedAt = writer->lastFailureMSecs();
    if (failedAt != 0 && Clock::currentMSecsSinceEpoch() - failedAt < restartPauseMSecs)
        return;
    if (writer->isRunning())
        writer->wait();
    writer->startWriter();
}
}

void Log::append(const QString& text, LogType type, int campaignId)
{
    {
        QReadLocker locker(&writerLock());
        if (!m_logThread) {
            locker.unlock();
            openLog();
        }
    }

    QReadLocker locker(&writerLock());
    LoggerThread* writer = m_logThread;
    if (!writer)
        return;
    startIfStopped(writer);

    switch (type) {
    case MainLog:
        writer->appendToMainLog(text);
        break;
    case StatsLog:
        writer->appendToStatsLog(text);
        break;
    case VerboseStatsLog:
        if (campaignId != -1)
            writer->appendToVerboseStatsLog(text, campaignId);
        break;
    case StatsCampaignLog:
        if (campaignId != -1)
            writer->appendToStatsCampaignLog(text, campaignId);
        break;
    case WebServiceLog:
        writer->appendToWebServiceLog(text);
        break;
    case QtMessageLog:
        writer->appendToQtMessageLog(text);
        break;
    case DebugLog:
        break;
    }
}

void Log::openLog()
{
    QWriteLocker locker(&writerLock());
    if (!m_logThread) {
        m_logThread = new LoggerThread();
        m_logThread->setVerboseLogEnabled(isVerboseLogEnabled());
    }
    startIfStopped(m_logThread);
}

bool Log::isRunning()
{
    QReadLocker locker(&writerLock());
    return m_logThread && m_logThread->isAccepting();
}

void Log::closeLog()
{
    QWriteLocker locker(&writerLock());
    if (!m_logThread)
        return;
    m_logThread->stop();
    // The writer empties its queues before the closing banner; give it time
    // to do so. One still writing after that is left alive rather than
    // destroyed under its own feet: the process is on its way out.
    if (m_logThread->wait(QDeadlineTimer(5000)))
        delete m_logThread;
    m_logThread = nullptr;
}

bool Log::isVerboseLogEnabled()
{
    return AppConstants::readSetting(QStringLiteral("General/UseVerboseLog"), false).toBool();
}

void Log::reloadConfiguration()
{
    QReadLocker locker(&writerLock());
    if (m_logThread && m_logThread->isAccepting())
        m_logThread->setVerboseLogEnabled(isVerboseLogEnabled());
}

int Log::mainLogDescriptor()
{
    return LoggerThread::mainLogDescriptor();
}

bool Log::isWriterThread()
{
    return LoggerThread::isWriterThread();
}
