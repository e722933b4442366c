#ifndef RECORDSTOPSPY_H
#define RECORDSTOPSPY_H

#include "ami/extensions/recordextension.h"

#include <QStringList>

// Stands in for the recording extension where the call tracker reports a
// recording channel that hung up or lost its relation: it notes the channel
// (full name with instance suffix) and changes nothing.
class RecordStopSpy : public RecordExtension
{
    Q_OBJECT

public:
    using RecordExtension::RecordExtension;

    void notifyRecordStop(const ChannelInstance& channel) override { stopped << channel.channelWithInstanceId(); }

    QStringList stopped;
};

#endif // RECORDSTOPSPY_H
