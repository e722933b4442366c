-- Tables of the call-centre schema that Kestrovane reads or writes but does
-- not create: the client applications and web front ends own them. Each
-- table carries the columns the daemon uses, in this order; it is the
-- reference to create or check them by.
--
-- Run it on the call-centre database after the daemon's first start (its own
-- tables exist then) and before kestrovane_indexes.sql, most of whose
-- indexes are on these tables:
--     psql -v ON_ERROR_STOP=1 -d <database> -f kestrovane_sidetables.sql
-- A table or index that already exists under its name is left as it is (the
-- front ends may have created it), so the file may run again; an existing
-- table is never altered, so compare its columns with the ones below.
-- ON_ERROR_STOP makes psql stop at the first statement that fails, with a
-- non-zero exit status; without it psql goes on and exits 0.
--
-- The tests load the same file. One statement per line ending in ";" and a
-- line feed.
CREATE TABLE IF NOT EXISTS mv_maximum_delay_times (
    campaignid integer NOT NULL,
    callresult text NOT NULL,
    "time" integer NOT NULL,
    contacted boolean NOT NULL DEFAULT false
);
CREATE TABLE IF NOT EXISTS merovantis_campaign_maximums (
    campaignid integer PRIMARY KEY,
    unassigned integer,
    launchpending integer,
    launched integer,
    answered integer,
    assigned integer,
    inprocess integer,
    complete integer,
    fax integer,
    answeringmachine integer,
    unanswered integer,
    autoattended integer,
    notattended integer,
    globalmaximum integer,
    notcontacted integer,
    notcontactedafter integer
);
CREATE TABLE IF NOT EXISTS merovantis_time_slots (
    id serial PRIMARY KEY,
    starthour time without time zone NOT NULL,
    endhour time without time zone NOT NULL
);
CREATE TABLE IF NOT EXISTS merovantis_campaign_time_slots (
    campaignid integer NOT NULL,
    timeslot integer NOT NULL
);
CREATE TABLE IF NOT EXISTS mv_programed_notices (
    id serial PRIMARY KEY,
    name text,
    notificationtext text,
    acusticnotice boolean DEFAULT false,
    "trigger" integer,
    period integer,
    campaignid integer,
    starttime integer
);
CREATE TABLE IF NOT EXISTS merovantis_predictivedialer_argumentarios (
    id integer PRIMARY KEY,
    agent text,
    name text
);
CREATE TABLE IF NOT EXISTS mv_contacts (
    id serial PRIMARY KEY,
    campaignid integer, leadid integer, groupid integer, referenceid integer, datagroupid integer, contactgroup integer,
    name text,
    aux1 text, aux2 text, aux3 text, aux4 text, aux5 text, aux6 text, aux7 text, aux8 text, aux9 text, aux10 text, aux11 text,
    aux12 text, aux13 text, aux14 text, aux15 text, aux16 text, aux17 text, aux18 text, aux19 text, aux20 text, aux21 text, aux22 text, aux23 text,
    status text, phone text, mobile text, email text, company text, direction text, postalcode text, city text,
    country text, type text, address text
);
CREATE TABLE IF NOT EXISTS mv_contacts_laststatus (
    contactid integer NOT NULL,
    campaignid integer NOT NULL,
    lastphoneid integer,
    lastsequenceid integer,
    lastupdate timestamp with time zone,
    status text,
    PRIMARY KEY (contactid, campaignid)
);
CREATE TABLE IF NOT EXISTS mv_result_added_phone (
    insertdate timestamp with time zone,
    status integer,
    phonenumber text,
    campaignid integer,
    grabar text,
    name text,
    ca text,
    agent text,
    contactid integer,
    phoneid integer,
    method text
);
CREATE TABLE IF NOT EXISTS merovantis_lead_data (
    id serial PRIMARY KEY,
    type text, source text, subsource text, tsource text DEFAULT '', name text, surname text, email text, address text,
    city text, province text, cp text, product text, extracted_source text,
    insertiontime timestamp,
    processed boolean DEFAULT false,
    creation text, ip text, family text, callid integer, extracted timestamp
);
CREATE TABLE IF NOT EXISTS merovantis_lead_phones (
    leadid integer,
    phone text,
    mobile boolean
);
CREATE TABLE IF NOT EXISTS merovantis_lead_log (
    leadid integer,
    leadtype text,
    leadsource text,
    contactid integer,
    phoneid integer,
    callid integer,
    contractingid integer,
    username text,
    recycled boolean,
    action text,
    date timestamp with time zone,
    categorydesc text
);
CREATE TABLE IF NOT EXISTS merovantis_robinson_list (
    phone text
);
CREATE TABLE IF NOT EXISTS merovantis_phone_maximums (
    phoneid integer,
    status text,
    contactid integer,
    attempts integer,
    attemptscontacted integer
);
CREATE TABLE IF NOT EXISTS mv_abandoned_userstatus (
    uniqueid text,
    campaignid integer,
    username text,
    loginstatus text,
    userstatus text,
    speaking boolean,
    insertdate timestamp with time zone
);
CREATE TABLE IF NOT EXISTS merovantis_calls (
    callid serial PRIMARY KEY,
    sourcechannel text,
    sourcecontext text,
    sourcecallerid text,
    sourceuniqueid text,
    dialednumber text,
    username text,
    destinationchannel text,
    destinationcontext text,
    destinationcallerid text,
    destinationuniqueid text,
    answertime timestamp with time zone,
    queue text,
    jointime timestamp with time zone,
    ringtime timestamp with time zone,
    hanguptime timestamp with time zone,
    type text,
    campaignid integer
);
CREATE TABLE IF NOT EXISTS merovantis_records (
    id serial PRIMARY KEY,
    sourcechannel text,
    sourcecontext text,
    sourcecallerid text,
    sourceuniqueid text,
    destinationchannel text,
    destinationcontext text,
    destinationcallerid text,
    destinationuniqueid text,
    username text,
    sequence integer,
    started timestamp with time zone,
    finished timestamp with time zone,
    campaignid integer,
    callid integer,
    xepid text,
    externalid text,
    name text
);
CREATE TABLE IF NOT EXISTS merovantis_groups (
    groupname text PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS merovantis_flow_answers (
    answerid serial PRIMARY KEY,
    workflow integer,
    phoneid integer,
    callid integer,
    contractingid integer,
    campaignid integer,
    username text,
    phone text,
    actionid text,
    status text,
    day date,
    hour time without time zone,
    grosssale boolean,
    grosssaledate timestamp without time zone,
    netsaledate timestamp without time zone
);
CREATE TABLE IF NOT EXISTS merovantis_lead_source (
    source text UNIQUE
);
CREATE TABLE IF NOT EXISTS merovantis_lead_distribution_rules (
    id serial PRIMARY KEY,
    username text,
    leadsource text,
    idcampaign integer,
    idrcampaign integer,
    numnew integer,
    numrecycled integer,
    active boolean,
    reached boolean,
    grouprule text
);
CREATE TABLE IF NOT EXISTS merovantis_lead_distribution_goals (
    id serial PRIMARY KEY,
    idrule integer,
    newcallsatt integer,
    recycledcallsatt integer,
    date date
);
CREATE TABLE IF NOT EXISTS merovantis_lead_rel_campaign (
    campaignid integer,
    type text,
    source text
);
CREATE TABLE IF NOT EXISTS merovantis_lead_categories (
    category text,
    client text,
    agent text,
    dealer text,
    action text
);
CREATE TABLE IF NOT EXISTS merovantis_lead_cancellation_reason (
    reasonid integer PRIMARY KEY,
    reason text
);
CREATE TABLE IF NOT EXISTS merovantis_contacts (
    contactid serial PRIMARY KEY,
    name text,
    company text,
    email text,
    notes text,
    username text,
    context text
);
CREATE TABLE IF NOT EXISTS merovantis_contact_phones (
    contactid integer,
    priority integer,
    type text,
    number text,
    description text
);
CREATE TABLE IF NOT EXISTS mv_salesforce_ctc (
    phone text,
    sfuser text,
    "time" timestamp without time zone
);
CREATE TABLE IF NOT EXISTS mv_contacts_contracting (
    id serial PRIMARY KEY,
    contactid integer,
    category text,
    contractingphone text,
    birthdate text,
    account text,
    observation text,
    saleobservation text,
    iddireccion text,
    productid text,
    cancellationreason integer,
    policytype text,
    company text,
    amount text,
    paymenttype text,
    m2 text,
    domicilio text,
    servicio text,
    categoria text,
    agregado text,
    contrato text
);
CREATE INDEX IF NOT EXISTS mv_contacts_contracting_contactid ON mv_contacts_contracting (contactid);
CREATE TABLE IF NOT EXISTS merovantis_predictivedialer_decisionconfigurecontact (
    campaignid integer,
    atribute text,
    name text
);
CREATE TABLE IF NOT EXISTS merovantis_lead_type (
    type text
);
CREATE TABLE IF NOT EXISTS merovantis_lead_products (
    productid serial,
    source text,
    description text
);
CREATE TABLE IF NOT EXISTS mv_mutex (
    file text,
    id text,
    username text,
    date timestamp without time zone,
    UNIQUE (file, id)
);
CREATE TABLE IF NOT EXISTS mv_typology_history (
    phoneid integer,
    sequenceid integer,
    answerid integer
);
CREATE TABLE IF NOT EXISTS merovantis_predictivedialer_decisiontipology (
    id integer PRIMARY KEY,
    name text,
    idpadre integer,
    workflow integer
);
CREATE TABLE IF NOT EXISTS merovantis_lead_logs (
    leadid integer,
    contactid integer,
    phoneid integer,
    callid integer,
    contractingid integer,
    leadtype text,
    leadsource text,
    username text,
    action text,
    date timestamp without time zone
);
