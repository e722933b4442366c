#include "log.h"

#include "log/logescape.h"
#include "log/loggerthread.h"
#include "base/appconstants.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QReadWriteLock>
#include <QWaitCondition>

#include <mutex>

#include <unistd.h>

LoggerThread* Log::m_logThread = nullptr;

namespace {
enum class Life { Closed, Open, Closing, Ended };

// The writer empties its queues before the closing banner; closeLog() waits
// for it as long as it gets on, and gives it up once it has done nothing for
// this long (a log on a hung network file system, a pipe nobody reads).
constexpr int closeAllowanceMSecs = 5000;

struct LogLife {
    // Appends hold it for reading while they use the writer; every change of
    // `state` or of Log::m_logThread holds it for writing, and nobody holds
    // it while waiting for the writer.
    QReadWriteLock lock;
    // Signalled when a closing ends.
    QWaitCondition closed;
    Life state = Life::Closed;
};

LogLife& logLife()
{
    static LogLife life;
    return life;
}

// The log cannot say it any more.
void reportUnwritten(qsizetype count)
{
    if (count == 0)
        return;
    const QByteArray line = LoggerThread::lostLinesText(count).toLocal8Bit() + '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), std::size_t(line.size()));
}

void route(LoggerThread* writer, const QString& text, Log::LogType type, int campaignId)
{
    switch (type) {
    case Log::MainLog:
        writer->appendToMainLog(text);
        break;
    case Log::StatsLog:
        writer->appendToStatsLog(text);
        break;
    case Log::VerboseStatsLog:
        if (campaignId != -1)
            writer->appendToVerboseStatsLog(text, campaignId);
        break;
    case Log::StatsCampaignLog:
        if (campaignId != -1)
            writer->appendToStatsCampaignLog(text, campaignId);
        break;
    case Log::WebServiceLog:
        writer->appendToWebServiceLog(text);
        break;
    case Log::QtMessageLog:
        writer->appendToQtMessageLog(text);
        break;
    case Log::DebugLog:
        break;
    }
}
}

void Log::append(const QString& text, LogType type, int campaignId)
{
    // The thread starting the writer may hold the lock (openLog()).
    if (LoggerThread::isStartingWriter())
        return;
    LogLife& life = logLife();
    {
        QReadLocker locker(&life.lock);
        if (life.state == Life::Open || life.state == Life::Closing) {
            route(m_logThread, text, type, campaignId);
            return;
        }
        if (life.state == Life::Ended)
            return;
    }
    openLog();
    QReadLocker locker(&life.lock);
    // Another thread may have closed it again in between.
    if (life.state == Life::Open || life.state == Life::Closing)
        route(m_logThread, text, type, campaignId);
}

bool Log::isWritten(LogType type, int campaignId)
{
    switch (type) {
    case MainLog:
    case StatsLog:
    case WebServiceLog:
    case QtMessageLog:
        break;
    case VerboseStatsLog:
    case StatsCampaignLog:
        if (campaignId == -1)
            return false;
        break;
    case DebugLog:
    default:
        return false;
    }
    LogLife& life = logLife();
    QReadLocker locker(&life.lock);
    return life.state != Life::Ended;
}

void Log::openLog()
{
    LogLife& life = logLife();
    {
        QReadLocker locker(&life.lock);
        if (life.state != Life::Closed)
            return;
    }
    // Read before the lock is taken for writing, which holds every appender up.
    const bool verbose = isVerboseLogEnabled();
    QWriteLocker locker(&life.lock);
    if (life.state != Life::Closed)
        return;
    m_logThread = new LoggerThread();
    m_logThread->setVerboseLogEnabled(verbose);
    m_logThread->startWriter();
    life.state = Life::Open;
    // A process that never closes the log itself (a tool, a test) must not
    // leave the writer running into the exit handlers, which tear down what
    // it still uses: the application's end closes it.
    static std::once_flag closedAtExit;
    std::call_once(closedAtExit, [] { qAddPostRoutine(&Log::closeLogForExit); });
}

bool Log::isRunning()
{
    if (LoggerThread::isStartingWriter())
        return false;
    LogLife& life = logLife();
    QReadLocker locker(&life.lock);
    return (life.state == Life::Open || life.state == Life::Closing) && m_logThread->isAccepting();
}

void Log::closeLog()
{
    close(false);
}

void Log::closeLogForExit()
{
    close(true);
}

void Log::close(bool forExit)
{
    LogLife& life = logLife();
    LoggerThread* writer = nullptr;
    {
        QWriteLocker locker(&life.lock);
        const QDeadlineTimer othersDeadline(2 * closeAllowanceMSecs);
        while (life.state == Life::Closing) {
            if (!life.closed.wait(&life.lock, othersDeadline))
                return;
        }
        if (life.state != Life::Open) {
            if (forExit)
                life.state = Life::Ended;
            return;
        }
        life.state = Life::Closing;
        writer = m_logThread;
    }

    writer->stop();
    // The writer cannot wait for itself; it stops once this call returns.
    // A loaded machine may take long to write what a burst queued: the
    // time allowed runs anew while the writer gets on.
    bool finished = false;
    if (!LoggerThread::isWriterThread()) {
        for (quint64 progress = writer->progress();;) {
            finished = writer->wait(QDeadlineTimer(closeAllowanceMSecs));
            if (finished || writer->progress() == progress)
                break;
            progress = writer->progress();
        }
        if (!finished)
            reportUnwritten(writer->unwrittenLines());
    }

    {
        QWriteLocker locker(&life.lock);
        m_logThread = nullptr;
        // A writer still running must not meet a second one on its files.
        life.state = forExit || !finished ? Life::Ended : Life::Closed;
        life.closed.wakeAll();
    }
    // Appends reach the writer only under the read lock, and the write lock
    // was held after the pointer was cleared: nobody can still be using it.
    if (finished)
        delete writer;
}

void Log::reopenFiles()
{
    LogLife& life = logLife();
    QReadLocker locker(&life.lock);
    if (life.state == Life::Open)
        m_logThread->reopenFiles();
}

bool Log::isVerboseLogEnabled()
{
    return AppConstants::readSetting(QStringLiteral("General/UseVerboseLog"), false).toBool();
}

void Log::reloadConfiguration()
{
    const bool verbose = isVerboseLogEnabled();
    LogLife& life = logLife();
    QReadLocker locker(&life.lock);
    if ((life.state == Life::Open || life.state == Life::Closing) && m_logThread->isAccepting())
        m_logThread->setVerboseLogEnabled(verbose);
}

QString Log::escaped(const QString& outsideText)
{
    if (LogEscape::isClean(outsideText, LogEscape::LineFeeds::Escape))
        return outsideText;
    QString text;
    text.reserve(outsideText.size() + 8);
    LogEscape::append(text, outsideText, LogEscape::LineFeeds::Escape);
    return text;
}

QString Log::requestValue(const QString& value)
{
    return cutEscaped(value, requestValueLength);
}

QString Log::databaseText(const QString& text)
{
    return cutEscaped(text, databaseTextLength);
}

QString Log::cutEscaped(const QString& text, qsizetype limit)
{
    // Within the limit in UTF-16 units is within it in characters too.
    if (text.size() <= limit)
        return escaped(text);
    const auto isPairEnd = [&text](qsizetype i) {
        return i > 0 && text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate();
    };
    qsizetype cut = 0;
    for (qsizetype characters = 0; cut < text.size(); ++cut) {
        if (isPairEnd(cut))
            continue;
        if (characters == limit)
            break;
        ++characters;
    }
    qsizetype rest = 0;
    for (qsizetype i = cut; i < text.size(); ++i) {
        if (!isPairEnd(i))
            ++rest;
    }
    if (rest == 0)
        return escaped(text);
    QString out;
    out.reserve(cut + 32);
    LogEscape::append(out, QStringView(text).left(cut), LogEscape::LineFeeds::Escape);
    out += u"\u2026 (";
    out += QString::number(rest);
    out += QLatin1String(" more characters)");
    return out;
}

int Log::mainLogDescriptor()
{
    return LoggerThread::mainLogDescriptor();
}

bool Log::isWriterThread()
{
    return LoggerThread::isWriterThread();
}
