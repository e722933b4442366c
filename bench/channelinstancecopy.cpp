// Cost of copying a ChannelInstance, the value that every call signal and
// every read of the live status store hands out.
//
//   bench_channelinstancecopy [copies]     (default 10,000,000)
//
// Reports nanoseconds per copy for a copy construction with its destruction
// and for an assignment into a kept value. Target: under 20 ns (a reference
// count increment, never a copy of the fields).
#include "model/channelinstance.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

ChannelInstance filledInstance(const QString& text)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(text);
    instance.setUniqueId(QStringLiteral("1700000000.42"));
    instance.setCallerId(QStringLiteral("\"Reception\" <100>"));
    instance.setContext(QStringLiteral("from-internal"));
    instance.setInitialContext(QStringLiteral("from-trunk"));
    instance.setInitialExtension(QStringLiteral("s"));
    instance.setAccountCode(QStringLiteral("campaign-12"));
    instance.setState(ChannelInstance::StateUp);
    instance.setRingDateTime(QDateTime::currentDateTime());
    instance.addQueueId(QStringLiteral("0~sales"));
    instance.setRelationId(7);
    return instance;
}

} // namespace

int main(int argc, char* argv[])
{
    const long long copies = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
    const ChannelInstance first = filledInstance(QStringLiteral("SIP/100-0000002a"));
    const ChannelInstance second = filledInstance(QStringLiteral("SIP/200-0000002b"));

    long long check = 0;
    QElapsedTimer timer;
    timer.start();
    for (long long i = 0; i < copies; ++i) {
        const ChannelInstance copy((i & 1) ? first : second);
        check += copy.relationId();
    }
    const double constructNs = double(timer.nsecsElapsed()) / double(copies);

    // Alternating sources so that every assignment really changes the value.
    std::vector<ChannelInstance> kept(64);
    timer.restart();
    for (long long i = 0; i < copies; ++i)
        kept[size_t(i & 63)] = (i & 64) ? first : second;
    const double assignNs = double(timer.nsecsElapsed()) / double(copies);
    for (const ChannelInstance& instance : kept)
        check += instance.relationId();

    const double worst = constructNs > assignNs ? constructNs : assignNs;
    std::printf("%lld copies of a ChannelInstance\n", copies);
    std::printf("copy construction and destruction: %.1f ns per copy\n", constructNs);
    std::printf("assignment:                        %.1f ns per copy\n", assignNs);
    std::printf("target < 20 ns: %s (check %lld)\n", worst < 20.0 ? "met" : "NOT met", check);
    return 0;
}
