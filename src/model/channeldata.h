#ifndef CHANNELDATA_H
#define CHANNELDATA_H

#include "model/channel.h"

#include <QSharedData>

// Shared data behind Channel and the values derived from it. Only the model's
// own .cpp files include this header.
//
// One data object per value keeps a copy of a ChannelInstance at a single
// reference-count increment. Each derived value derives its data from this
// class and always holds data of its own kind; `kind` tells the kinds apart
// so that copying a derived value into a plain Channel keeps only `fields`.
class ChannelData : public QSharedData
{
public:
    enum Kind { PlainKind, PeerKind, InstanceKind, AgentKind };

    struct Fields {
        bool internal = false;
        int serverId = -1;
        Channel::ChannelType channelType = Channel::TypeNone;
        QString channelName;
        QString context;
        QString callerIdName;
        QString callerIdNumber;
        QString lastQueueId;
        QStringList queueIds;
        Channel::Status status = Channel::StatusUnknown;

        bool operator==(const Fields& other) const = default;
    };

    explicit ChannelData(Kind kind = PlainKind) : kind(kind) {}
    ChannelData(const ChannelData& other) = default;
    virtual ~ChannelData() = default;
    virtual ChannelData* clone() const { return new ChannelData(*this); }
    // Called by Channel after it changed the server id, type or name (or
    // assigned `fields` whole), on data this value owns alone: a derived
    // value renews here what it keeps built from them.
    virtual void channelPartChanged() {}

    const Kind kind;
    Fields fields;
};

#endif // CHANNELDATA_H
