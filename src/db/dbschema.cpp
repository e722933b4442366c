#include "dbschema.h"

#include "log/log.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {
// Columns beyond the historical creation texts are those that the program's
// own statements use: the campaign loader and the lead services (campaigns),
// the attempt writers, the refill and the reports (phone status), the phone
// intake and call-back services (phone numbers, members), the agent session
// service (sessions, user status) and the user services (users).
//
// Defaults that the program relies on:
// - phonestatus.firstincontact 1: retry rows and phones added without a
//   contact chain are inserted without it, and the refill only dials
//   unassigned rows whose firstincontact is 1;
// - phonestatus.maximumcontrol 0: agent call-backs are inserted without it and
//   the call-back maximum counts the rows holding 0; dialer retries write 1;
// - phonestatus.recsequence 0: the reports match attempts of one recycling
//   pass by equality, which NULL never satisfies;
// - phonenumbers.enabled true: no writer sets it and the campaign lookup of a
//   dialed phone only finds enabled phones;
// - mv_user_status.lastchangedate now(): the user list is read in its order.
const char* const callbackSequence = R"(CREATE TABLE merovantis_callback_sequence (
    sourcephoneid integer,
    sourcesequenceid integer,
    destinationphoneid integer,
    destinationsequenceid integer
))";

const char* const actions = R"(CREATE TABLE merovantis_predictivedialer_actions (
    actionsid serial NOT NULL,
    name text NOT NULL,
    openargumentary boolean DEFAULT false NOT NULL,
    url text,
    programtorun text,
    messagehost text,
    messageport integer,
    messagecontents text,
    posturl text,
    postvariables text,
    PRIMARY KEY (actionsid)
))";

const char* const campaigns = R"(CREATE TABLE merovantis_predictivedialer_campaigns (
    campaignid serial NOT NULL,
    priority integer NOT NULL,
    name text NOT NULL,
    description text,
    periodbegin date,
    periodend date,
    creationdate timestamp with time zone,
    enabled boolean DEFAULT true NOT NULL,
    maxidleseconds integer,
    dialingmode text DEFAULT 'predictive' NOT NULL,
    context text,
    timeout integer,
    callerid text,
    autoattendantfile text,
    autoattendantcontext text,
    agentpickuptimeout integer,
    maxautoattendrate real,
    actionsid integer,
    queue text,
    workflow integer,
    decisionflow integer,
    serviceid integer,
    admontime boolean DEFAULT false,
    queuesize integer,
    contactbased integer DEFAULT 0,
    globalmaximum boolean DEFAULT false,
    maximumtype integer DEFAULT 0,
    maximumcontrol boolean DEFAULT false,
    maxsimultaneouscalls integer,
    maxlaunchsecond integer,
    maximumwhencontacted boolean DEFAULT false,
    overflownumber text,
    nightcallnumber text,
    leadcampaign boolean DEFAULT false,
    autopingperiod integer,
    maxagentcallback integer,
    campaigncallback integer,
    recycled boolean DEFAULT false,
    recycledcampaignid integer,
    leadtype text,
    delaytime integer,
    PRIMARY KEY (campaignid)
))";

const char* const members = R"(CREATE TABLE merovantis_predictivedialer_members (
    campaignid integer NOT NULL,
    username text NOT NULL,
    priority integer,
    PRIMARY KEY (campaignid, username)
))";

const char* const phoneNumbers = R"(CREATE TABLE merovantis_predictivedialer_phonenumbers (
    campaignid integer NOT NULL,
    phoneid serial NOT NULL,
    phonenumber text NOT NULL,
    scheduleddate timestamp with time zone,
    name text,
    company text,
    contactid integer,
    tts_file text,
    notes text,
    type text,
    enabled boolean DEFAULT true NOT NULL,
    PRIMARY KEY (phoneid)
))";

const char* const phoneStatus = R"(CREATE TABLE merovantis_predictivedialer_phonestatus (
    campaignid integer NOT NULL,
    phoneid integer NOT NULL,
    sequenceid integer NOT NULL,
    uniqueid text,
    status text DEFAULT 'unassigned' NOT NULL,
    assignedto text,
    launchdate timestamp with time zone,
    answerdate timestamp with time zone,
    assignationdate timestamp with time zone,
    agentpickupdate timestamp with time zone,
    hangupdate timestamp with time zone,
    callbackdate timestamp with time zone,
    insertdate timestamp with time zone,
    responseseconds double precision,
    talkseconds double precision,
    callid integer,
    firstincontact integer DEFAULT 1,
    nextphonetocall integer,
    maximumcontrol integer DEFAULT 0,
    recsequence integer DEFAULT 0,
    xepid text,
    PRIMARY KEY (phoneid, sequenceid)
);
CREATE INDEX merovantis_predictivedialer_phonestatus_campaign ON merovantis_predictivedialer_phonestatus
    (campaignid, status, callbackdate);)";

const char* const timetableSlots = R"(CREATE TABLE merovantis_predictivedialer_timetables_slots (
    campaignid integer NOT NULL,
    timetableid serial NOT NULL,
    "day" integer NOT NULL,
    slot integer NOT NULL,
    fromtime time without time zone NOT NULL,
    totime time without time zone NOT NULL,
    PRIMARY KEY (timetableid)
))";

const char* const sessions = R"(CREATE TABLE merovantis_sessions (
    id serial NOT NULL,
    username text,
    context text,
    extension text,
    date timestamp without time zone NOT NULL,
    "action" text NOT NULL,
    length double precision,
    PRIMARY KEY (id)
))";

const char* const userStatus = R"(CREATE TABLE mv_user_status (
    id serial NOT NULL,
    username text NOT NULL UNIQUE,
    context text,
    extension text,
    userstatus text NOT NULL,
    loginstatus text NOT NULL,
    lastchangedate timestamp with time zone DEFAULT now(),
    PRIMARY KEY (id)
))";

const char* const users = R"(CREATE TABLE merovantis_users (
    username text,
    password char(64) NOT NULL,
    isadmin boolean NOT NULL DEFAULT false,
    groupname text,
    description text,
    isdealer boolean DEFAULT false,
    isagent boolean DEFAULT false,
    PRIMARY KEY (username)
))";

const char* const calls = R"(CREATE TABLE mv_calls (
    callid serial PRIMARY KEY,
    sourcechannel text,
    sourcecontext text,
    sourcecallerid text,
    sourceuniqueid text NOT NULL,
    dialednumber text,
    destinationchannel text,
    destinationcontext text,
    destinationcallerid text,
    destinationuniqueid text,
    queue text,
    username text,
    jointime timestamp with time zone,
    ringtime timestamp with time zone,
    answertime timestamp with time zone,
    hanguptime timestamp with time zone,
    campaignid integer,
    callerid text,
    lastapplication text,
    lastdata text,
    lengthseconds integer,
    talkseconds integer,
    disposition text,
    xepid text,
    type text
);
CREATE INDEX mv_calls_sourceuniqueid_index ON mv_calls (sourceuniqueid);
CREATE INDEX mv_calls_destinationuniqueid_index ON mv_calls (destinationuniqueid);
CREATE INDEX mv_calls_answerseconds ON mv_calls USING btree (((answertime - ringtime)));
CREATE INDEX mv_calls_destinationcallerid ON mv_calls USING btree (destinationcallerid);
CREATE INDEX mv_calls_length ON mv_calls USING btree (((hanguptime - answertime)));
CREATE INDEX mv_calls_ringtime ON mv_calls USING btree (ringtime);
CREATE INDEX mv_calls_sourcecallerid ON mv_calls USING btree (sourcecallerid);
CREATE INDEX mv_calls_type ON mv_calls USING btree ("type");
CREATE INDEX mv_calls_username ON mv_calls USING btree (username);)";
}

QMap<QString, QString> DbSchema::tableQueries(const QString& driverName)
{
    QMap<QString, QString> queries;
    if (driverName != QLatin1String("QPSQL"))
        return queries;
    queries.insert(QStringLiteral("merovantis_callback_sequence"), QLatin1String(callbackSequence));
    queries.insert(QStringLiteral("merovantis_predictivedialer_actions"), QLatin1String(actions));
    queries.insert(QStringLiteral("merovantis_predictivedialer_campaigns"), QLatin1String(campaigns));
    queries.insert(QStringLiteral("merovantis_predictivedialer_members"), QLatin1String(members));
    queries.insert(QStringLiteral("merovantis_predictivedialer_phonenumbers"), QLatin1String(phoneNumbers));
    queries.insert(QStringLiteral("merovantis_predictivedialer_phonestatus"), QLatin1String(phoneStatus));
    queries.insert(QStringLiteral("merovantis_predictivedialer_timetables_slots"), QLatin1String(timetableSlots));
    queries.insert(QStringLiteral("merovantis_sessions"), QLatin1String(sessions));
    queries.insert(QStringLiteral("mv_user_status"), QLatin1String(userStatus));
    queries.insert(QStringLiteral("merovantis_users"), QLatin1String(users));
    queries.insert(QStringLiteral("mv_calls"), QLatin1String(calls));
    return queries;
}

bool DbSchema::createMissingTables(QSqlDatabase& db)
{
    if (db.driverName().isEmpty()) {
        Log::append(tr("Database driver not loaded!!"), Log::MainLog);
        return false;
    }

    const QStringList existing = db.tables(QSql::Tables);
    const QMap<QString, QString> queries = tableQueries(db.driverName());
    for (auto it = queries.cbegin(); it != queries.cend(); ++it) {
        if (existing.contains(it.key(), Qt::CaseSensitive))
            continue;
        Log::append(tr("Creating the table '%1' in the database.").arg(it.key()), Log::MainLog);
        QSqlQuery query(db);
        if (!query.exec(it.value())) {
            Log::append(tr("Error creating the table '%1': %2").arg(it.key(), query.lastError().text()),
                        Log::MainLog);
            return false;
        }
    }
    return true;
}
