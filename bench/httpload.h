#ifndef BENCH_HTTPLOAD_H
#define BENCH_HTTPLOAD_H

#include "base/appconstants.h"
#include "web/webservicethread.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Closed-loop HTTP load for the web-service benchmarks: each client keeps one
// keep-alive loopback connection and sends its next request on the reply.

// Creates `db` with the daemon's own tables, those it expects beside them,
// the rows of `fixture` (statements, each ending in ";\n") and then the
// operators' indexes, built on the filled tables as operators do; false,
// said on standard error, on failure.
inline bool createServiceDatabase(TestDatabase& db, const QString& fixture = QString())
{
    if (!db.create()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    if (!E2e::createSchema(db) || (!fixture.isEmpty() && !db.exec(fixture)) || !createShippedIndexes(db)) {
        std::fprintf(stderr, "cannot make the tables: %s\n", qPrintable(db.lastError()));
        return false;
    }
    return true;
}

// Configures a web-service thread on 127.0.0.1 and a free port against `db`.
inline void configureWebServices(const TestEnvironment& env, const TestDatabase& db)
{
    env.writeConfig(QStringLiteral("[WebService]\nWebServicePort=0\nWebServiceAddress=127.0.0.1\n\n")
                    + db.configSection());
    AppConstants::settings();
}

// Waits for the started `thread` to listen; false, said on standard error,
// when it does not within 30 s.
inline bool waitUntilListening(const WebServiceThread& thread)
{
    QElapsedTimer waiting;
    waiting.start();
    while (thread.port() == 0 && waiting.elapsed() < 30000)
        QThread::msleep(10);
    if (thread.port() != 0)
        return true;
    std::fprintf(stderr, "the web-service thread does not listen\n");
    return false;
}

// The share-th latency of `nanos`, in milliseconds (sorts `nanos`).
inline double percentile(std::vector<qint64>& nanos, double share)
{
    if (nanos.empty())
        return 0;
    std::sort(nanos.begin(), nanos.end());
    const size_t index = std::min(nanos.size() - 1, size_t(share * double(nanos.size())));
    return double(nanos.at(index)) / 1e6;
}

struct StepResult
{
    double perSecond = 0;
    double p50 = 0;
    double p99 = 0;
    int failures = 0;
};

// The step's figures from each client's latencies (ns) over `elapsed` seconds.
inline StepResult stepResult(const std::vector<std::vector<qint64>>& latencies, double elapsed, int failures)
{
    std::vector<qint64> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    StepResult result;
    result.perSecond = double(all.size()) / elapsed;
    result.p50 = percentile(all, 0.50);
    result.p99 = percentile(all, 0.99);
    result.failures = failures;
    return result;
}

// `clients` clients for `seconds`; client c's n-th request is
// request(c, n), and a reply whose body lacks `expected` ends that client
// as a failure.
inline StepResult closedLoop(quint16 port, int clients, int seconds,
                             const std::function<QByteArray(int client, int n)>& request, const QByteArray& expected)
{
    std::vector<std::vector<qint64>> latencies(clients);
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back(QThread::create([&, c] {
            SoapClient client(port);
            if (!client.connectToServer()) {
                ++failures;
                return;
            }
            QElapsedTimer clock;
            clock.start();
            int n = 0;
            while (clock.elapsed() < seconds * 1000) {
                QElapsedTimer one;
                one.start();
                const HttpReply reply = client.exchange(request(c, n++));
                if (!reply.body.contains(expected)) {
                    ++failures;
                    return;
                }
                latencies[c].push_back(one.nsecsElapsed());
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        thread->wait();
    return stepResult(latencies, double(wall.nsecsElapsed()) / 1e9, failures);
}

#endif // BENCH_HTTPLOAD_H
