#ifndef BENCH_AMITRAFFIC_H
#define BENCH_AMITRAFFIC_H

// The AMI traffic of the benchmarks and its peer figure.

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>

namespace AmiTraffic {

// One call of sixteen events between two registered phones: Newchannel,
// Newstate, Newexten, VarSet, Dial, Bridge, Hangup and the Cdr. %A% caller,
// %B% callee, %C%/%D% the legs' instance parts, %U% the unique id base.
inline const char* const callTemplate[] = {
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nAccountCode: \r\n"
    "Exten: %B%\r\nContext: from-internal\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: SIPCALLID\r\n"
    "Value: %U%@127.0.0.1\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 4\r\n"
    "ChannelStateDesc: Ring\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: \r\n"
    "ConnectedLineName: \r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newexten\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nContext: from-internal\r\n"
    "Extension: %B%\r\nPriority: 1\r\nApplication: Dial\r\nAppData: SIP/%B%,20\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nAccountCode: \r\nExten: \r\n"
    "Context: from-internal\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: Begin\r\nChannel: SIP/%A%-%C%\r\n"
    "Destination: SIP/%B%-%D%\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: <unknown>\r\n"
    "ConnectedLineName: <unknown>\r\nUniqueID: %U%.1\r\nDestUniqueID: %U%.2\r\nDialstring: %B%\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 5\r\n"
    "ChannelStateDesc: Ringing\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\n"
    "ConnectedLineName: Phone %A%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 6\r\n"
    "ChannelStateDesc: Up\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\n"
    "ConnectedLineName: Phone %A%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALSTATUS\r\n"
    "Value: ANSWER\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 6\r\n"
    "ChannelStateDesc: Up\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: %B%\r\n"
    "ConnectedLineName: Phone %B%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Link\r\nBridgetype: core\r\nChannel1: SIP/%A%-%C%\r\n"
    "Channel2: SIP/%B%-%D%\r\nUniqueid1: %U%.1\r\nUniqueid2: %U%.2\r\nCallerID1: %A%\r\nCallerID2: %B%\r\n\r\n",
    "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Unlink\r\nBridgetype: core\r\nChannel1: SIP/%A%-%C%\r\n"
    "Channel2: SIP/%B%-%D%\r\nUniqueid1: %U%.1\r\nUniqueid2: %U%.2\r\nCallerID1: %A%\r\nCallerID2: %B%\r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nUniqueid: %U%.2\r\nCallerIDNum: %B%\r\n"
    "CallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\nConnectedLineName: Phone %A%\r\nAccountCode: \r\n"
    "Cause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: End\r\nChannel: SIP/%A%-%C%\r\nUniqueID: %U%.1\r\n"
    "DialStatus: ANSWER\r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nUniqueid: %U%.1\r\nCallerIDNum: %A%\r\n"
    "CallerIDName: Phone %A%\r\nConnectedLineNum: %B%\r\nConnectedLineName: Phone %B%\r\nAccountCode: \r\n"
    "Cause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
    "Event: Cdr\r\nPrivilege: cdr,all\r\nAccountCode: \r\nSource: %A%\r\nDestination: %B%\r\n"
    "DestinationContext: from-internal\r\nCallerID: \"Phone %A%\" <%A%>\r\nChannel: SIP/%A%-%C%\r\n"
    "DestinationChannel: SIP/%B%-%D%\r\nLastApplication: Dial\r\nLastData: SIP/%B%,20\r\n"
    "StartTime: 2024-03-05 10:00:00\r\nAnswerTime: 2024-03-05 10:00:02\r\nEndTime: 2024-03-05 10:00:30\r\n"
    "Duration: 30\r\nBillableSeconds: 28\r\nDisposition: ANSWERED\r\nAMAFlags: DOCUMENTATION\r\n"
    "UniqueID: %U%.1\r\nUserField: \r\n\r\n",
};
constexpr int eventsPerCall = int(sizeof(callTemplate) / sizeof(callTemplate[0]));
constexpr int cdrStep = eventsPerCall - 1;

// One answered call as an Asterisk 11 server reports it (the first call of
// the capture asterisk-11.25.3-sip-calls.txt, without the answers to the
// actions sent during it and without the queue-member events of its queue):
// sixty events, forty-three of them VarSet, the Cdr among them. Beside the
// placeholders of callTemplate, %S%, %T% and %E% are the Cdr's start, answer
// and end times.
inline const char* const realCallTemplate[] = {
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nAccountCode: \r\nExten: %B%\r\n"
    "Context: from-internal\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: SIPURI\r\n"
    "Value: sip:%A%@127.0.0.1:25100\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: SIPDOMAIN\r\n"
    "Value: 127.0.0.1\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: SIPCALLID\r\n"
    "Value: 1-23976@127.0.0.1\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 4\r\n"
    "ChannelStateDesc: Ring\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: \r\n"
    "ConnectedLineName: \r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Newexten\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nContext: from-internal\r\n"
    "Extension: %B%\r\nPriority: 1\r\nApplication: Dial\r\nAppData: SIP/%B%,20\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALSTATUS\r\nValue: \r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALEDPEERNUMBER\r\n"
    "Value: \r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALEDPEERNAME\r\n"
    "Value: \r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: ANSWEREDTIME\r\n"
    "Value: \r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALEDTIME\r\nValue: \r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: Newchannel\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 0\r\n"
    "ChannelStateDesc: Down\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nAccountCode: \r\nExten: \r\n"
    "Context: from-internal\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: SIPCALLID\r\n"
    "Value: 785160d835849b6474c288241cf72bdc@127.0.0.1:15060\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: DIALEDPEERNUMBER\r\n"
    "Value: %B%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: Begin\r\nChannel: SIP/%A%-%C%\r\n"
    "Destination: SIP/%B%-%D%\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\n"
    "ConnectedLineNum: <unknown>\r\nConnectedLineName: <unknown>\r\nUniqueID: %U%.1\r\n"
    "DestUniqueID: %U%.2\r\nDialstring: %B%\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 5\r\n"
    "ChannelStateDesc: Ringing\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\n"
    "ConnectedLineName: Phone %A%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nChannelState: 6\r\n"
    "ChannelStateDesc: Up\r\nCallerIDNum: %B%\r\nCallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\n"
    "ConnectedLineName: Phone %A%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALSTATUS\r\n"
    "Value: ANSWER\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALEDPEERNAME\r\n"
    "Value: SIP/%B%-%D%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALEDPEERNUMBER\r\n"
    "Value: %B%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: BRIDGEPEER\r\n"
    "Value: SIP/%B%-%D%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: BRIDGEPEER\r\n"
    "Value: SIP/%A%-%C%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: Newstate\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nChannelState: 6\r\n"
    "ChannelStateDesc: Up\r\nCallerIDNum: %A%\r\nCallerIDName: Phone %A%\r\nConnectedLineNum: %B%\r\n"
    "ConnectedLineName: Phone %B%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: NewAccountCode\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nUniqueid: %U%.2\r\n"
    "AccountCode: \r\nOldAccountCode: \r\n\r\n",
    "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Link\r\nBridgetype: core\r\n"
    "Channel1: SIP/%A%-%C%\r\nChannel2: SIP/%B%-%D%\r\nUniqueid1: %U%.1\r\nUniqueid2: %U%.2\r\n"
    "CallerID1: %A%\r\nCallerID2: %B%\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: BRIDGEPEER\r\n"
    "Value: SIP/%B%-%D%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: BRIDGEPVTCALLID\r\n"
    "Value: 785160d835849b6474c288241cf72bdc@127.0.0.1:15060\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: BRIDGEPEER\r\n"
    "Value: SIP/%A%-%C%\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: BRIDGEPVTCALLID\r\n"
    "Value: 1-23976@127.0.0.1\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: RTPAUDIOQOS\r\n"
    "Value: ssrc=1055084803;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0.000000;txcount=0;rlp=0;rtt=0.000000\r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSBRIDGED\r\n"
    "Value: ssrc=1055084803;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0.000000;txcount=0;rlp=0;rtt=0.000000\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: RTPAUDIOQOSJITTER\r\n"
    "Value: minrxjitter=0.000000;maxrxjitter=0.000000;avgrxjitter=0.000000;stdevrxjitter=0.000000;reported_minjitter=0.000000;reported_maxjitter=0.000000;reported_avgjitter=0.000000;reported_stdevjitter=0.000000;\r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\n"
    "Variable: RTPAUDIOQOSJITTERBRIDGED\r\n"
    "Value: minrxjitter=0.000000;maxrxjitter=0.000000;avgrxjitter=0.000000;stdevrxjitter=0.000000;reported_minjitter=0.000000;reported_maxjitter=0.000000;reported_avgjitter=0.000000;reported_stdevjitter=0.000000;\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: RTPAUDIOQOSLOSS\r\n"
    "Value: minrxlost=0.000000;maxrxlost=0.000000;avgrxlost=0.000000;stdevrxlost=0.000000;reported_minlost=0.000000;reported_maxlost=0.000000;reported_avglost=0.000000;reported_stdevlost=0.000000;\r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSLOSSBRIDGED\r\n"
    "Value: minrxlost=0.000000;maxrxlost=0.000000;avgrxlost=0.000000;stdevrxlost=0.000000;reported_minlost=0.000000;reported_maxlost=0.000000;reported_avglost=0.000000;reported_stdevlost=0.000000;\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: RTPAUDIOQOSRTT\r\n"
    "Value: minrtt=0.000000;maxrtt=0.000000;avgrtt=0.000000;stdevrtt=0.000000;\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSRTTBRIDGED\r\n"
    "Value: minrtt=0.000000;maxrtt=0.000000;avgrtt=0.000000;stdevrtt=0.000000;\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOS\r\n"
    "Value: ssrc=1596977786;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0.000000;txcount=0;rlp=0;rtt=0.000000\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: RTPAUDIOQOSBRIDGED\r\n"
    "Value: ssrc=1596977786;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0.000000;txcount=0;rlp=0;rtt=0.000000\r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSJITTER\r\n"
    "Value: minrxjitter=0.000000;maxrxjitter=0.000000;avgrxjitter=0.000000;stdevrxjitter=0.000000;reported_minjitter=0.000000;reported_maxjitter=0.000000;reported_avgjitter=0.000000;reported_stdevjitter=0.000000;\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\n"
    "Variable: RTPAUDIOQOSJITTERBRIDGED\r\n"
    "Value: minrxjitter=0.000000;maxrxjitter=0.000000;avgrxjitter=0.000000;stdevrxjitter=0.000000;reported_minjitter=0.000000;reported_maxjitter=0.000000;reported_avgjitter=0.000000;reported_stdevjitter=0.000000;\r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSLOSS\r\n"
    "Value: minrxlost=0.000000;maxrxlost=0.000000;avgrxlost=0.000000;stdevrxlost=0.000000;reported_minlost=0.000000;reported_maxlost=0.000000;reported_avglost=0.000000;reported_stdevlost=0.000000;\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: RTPAUDIOQOSLOSSBRIDGED\r\n"
    "Value: minrxlost=0.000000;maxrxlost=0.000000;avgrxlost=0.000000;stdevrxlost=0.000000;reported_minlost=0.000000;reported_maxlost=0.000000;reported_avglost=0.000000;reported_stdevlost=0.000000;\r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSRTT\r\n"
    "Value: minrtt=0.000000;maxrtt=0.000000;avgrtt=0.000000;stdevrtt=0.000000;\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: RTPAUDIOQOSRTTBRIDGED\r\n"
    "Value: minrtt=0.000000;maxrtt=0.000000;avgrtt=0.000000;stdevrtt=0.000000;\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: HangupRequest\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Bridge\r\nPrivilege: call,all\r\nBridgestate: Unlink\r\nBridgetype: core\r\n"
    "Channel1: SIP/%A%-%C%\r\nChannel2: SIP/%B%-%D%\r\nUniqueid1: %U%.1\r\nUniqueid2: %U%.2\r\n"
    "CallerID1: %A%\r\nCallerID2: %B%\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: ANSWEREDTIME\r\n"
    "Value: 3\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALEDTIME\r\nValue: 4\r\n"
    "Uniqueid: %U%.1\r\n\r\n",
    "Event: Cdr\r\nPrivilege: cdr,all\r\nAccountCode: \r\nSource: %A%\r\nDestination: %B%\r\n"
    "DestinationContext: from-internal\r\nCallerID: \"Phone %A%\" <%A%>\r\nChannel: SIP/%A%-%C%\r\n"
    "DestinationChannel: SIP/%B%-%D%\r\nLastApplication: Dial\r\nLastData: SIP/%B%,20\r\nStartTime: %S%\r\n"
    "AnswerTime: %T%\r\nEndTime: %E%\r\nDuration: 4\r\nBillableSeconds: 3\r\nDisposition: ANSWERED\r\n"
    "AMAFlags: DOCUMENTATION\r\nUniqueID: %U%.1\r\nUserField: \r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOS\r\n"
    "Value: ssrc=1596977786;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0.000000;txcount=0;rlp=0;rtt=0.000000\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSJITTER\r\n"
    "Value: minrxjitter=0.000000;maxrxjitter=0.000000;avgrxjitter=0.000000;stdevrxjitter=0.000000;reported_minjitter=0.000000;reported_maxjitter=0.000000;reported_avgjitter=0.000000;reported_stdevjitter=0.000000;\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSLOSS\r\n"
    "Value: minrxlost=0.000000;maxrxlost=0.000000;avgrxlost=0.000000;stdevrxlost=0.000000;reported_minlost=0.000000;reported_maxlost=0.000000;reported_avglost=0.000000;reported_stdevlost=0.000000;\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOSRTT\r\n"
    "Value: minrtt=0.000000;maxrtt=0.000000;avgrtt=0.000000;stdevrtt=0.000000;\r\nUniqueid: %U%.2\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%B%-%D%\r\nVariable: RTPAUDIOQOS\r\n"
    "Value: ssrc=1596977786;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0.000000;txcount=0;rlp=0;rtt=0.000000\r\n"
    "Uniqueid: %U%.2\r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%B%-%D%\r\nUniqueid: %U%.2\r\nCallerIDNum: %B%\r\n"
    "CallerIDName: Phone %B%\r\nConnectedLineNum: %A%\r\nConnectedLineName: Phone %A%\r\nAccountCode: \r\n"
    "Cause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
    "Event: VarSet\r\nPrivilege: dialplan,all\r\nChannel: SIP/%A%-%C%\r\nVariable: DIALSTATUS\r\n"
    "Value: ANSWER\r\nUniqueid: %U%.1\r\n\r\n",
    "Event: Dial\r\nPrivilege: call,all\r\nSubEvent: End\r\nChannel: SIP/%A%-%C%\r\nUniqueID: %U%.1\r\n"
    "DialStatus: ANSWER\r\n\r\n",
    "Event: SoftHangupRequest\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nUniqueid: %U%.1\r\n"
    "Cause: 16\r\n\r\n",
    "Event: Hangup\r\nPrivilege: call,all\r\nChannel: SIP/%A%-%C%\r\nUniqueid: %U%.1\r\nCallerIDNum: %A%\r\n"
    "CallerIDName: Phone %A%\r\nConnectedLineNum: %B%\r\nConnectedLineName: Phone %B%\r\nAccountCode: \r\n"
    "Cause: 16\r\nCause-txt: Normal Clearing\r\n\r\n",
};
constexpr int realEventsPerCall = int(sizeof(realCallTemplate) / sizeof(realCallTemplate[0]));

// The events of one kind of call: its steps, and the place of its Cdr.
struct CallShape
{
    const char* const* steps;
    int count;
    int cdrStep;
};

inline CallShape shortCall()
{
    return {callTemplate, eventsPerCall, cdrStep};
}

inline CallShape realCall()
{
    int cdr = 0;
    while (!QByteArray(realCallTemplate[cdr]).startsWith("Event: Cdr\r\n"))
        ++cdr;
    return {realCallTemplate, realEventsPerCall, cdr};
}

// The phones are 100 to 100 + phones - 1; each call's two are different.
// Calls end at 100 a second of the server's clock from 2024-03-05 10:00:00,
// each four seconds long, answered after one.
inline QByteArray callEvent(int step, int call, int phones, const CallShape& shape = shortCall())
{
    const int caller = call % phones;
    const int callee = (call * 7 + 1) % phones == caller ? (caller + 1) % phones : (call * 7 + 1) % phones;
    QByteArray text(shape.steps[step]);
    text.replace("%A%", QByteArray::number(100 + caller));
    text.replace("%B%", QByteArray::number(100 + callee));
    text.replace("%C%", QByteArray::number(2 * call, 16).rightJustified(8, '0'));
    text.replace("%D%", QByteArray::number(2 * call + 1, 16).rightJustified(8, '0'));
    text.replace("%U%", QByteArray::number(1700000000 + call / 100000) + '.' + QByteArray::number(call));
    if (step == shape.cdrStep && text.contains("%E%")) {
        const QDateTime end = QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC).addSecs(call / 100);
        const auto stamp = [](const QDateTime& time) {
            return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
        };
        text.replace("%S%", stamp(end.addSecs(-4)));
        text.replace("%T%", stamp(end.addSecs(-3)));
        text.replace("%E%", stamp(end));
    }
    return text;
}

// Calls `first` to `first + count - 1`, `concurrent` at a time with their
// events interleaved step by step, as a busy server reports them.
inline QByteArray callStream(int first, int count, int concurrent, int phones, bool withCdr,
                             qint64* events = nullptr, const CallShape& shape = shortCall())
{
    QByteArray bytes;
    qint64 written = 0;
    for (int group = first; group < first + count; group += concurrent) {
        const int last = qMin(first + count, group + concurrent);
        for (int step = 0; step < shape.count; ++step) {
            if (step == shape.cdrStep && !withCdr)
                continue;
            for (int call = group; call < last; ++call) {
                bytes += callEvent(step, call, phones, shape);
                ++written;
            }
        }
    }
    if (events)
        *events = written;
    return bytes;
}

// The peer figure: the seconds `wc -l` takes to count the lines of `bytes`
// from a file (in the page cache), and the count it printed; negative
// seconds when it could not run.
inline double wcLinesSeconds(const QByteArray& bytes, QByteArray* count)
{
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return -1;
    QProcess wc;
    QElapsedTimer timer;
    timer.start();
    wc.start(QStringLiteral("wc"), {QStringLiteral("-l"), file.fileName()});
    if (!wc.waitForFinished(120000) || wc.exitCode() != 0)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    *count = wc.readAllStandardOutput().split(' ').value(0);
    return seconds;
}

} // namespace AmiTraffic

#endif // BENCH_AMITRAFFIC_H
