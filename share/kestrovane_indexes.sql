-- Indexes that Kestrovane's statements need on tables of the call-centre
-- schema that the daemon uses but does not create or index itself. Run it
-- on the call-centre database after the daemon's first start and after
-- kestrovane_sidetables.sql (the tables it indexes must exist):
--     psql -v ON_ERROR_STOP=1 -d <database> -f kestrovane_indexes.sql
-- ON_ERROR_STOP makes psql stop at the first statement that fails, with a
-- non-zero exit status (without it psql goes on and exits 0). It leaves an
-- index that already exists under the same name as it is, so it may run
-- again.
--
-- Every index is built CONCURRENTLY, so a call centre at work keeps writing
-- these tables while they build (psql runs each statement on its own,
-- outside a transaction, as CONCURRENTLY needs; never wrap the file in one).
-- A concurrent build that fails leaves an invalid index under its name,
-- which IF NOT EXISTS then keeps: drop it (DROP INDEX CONCURRENTLY <name>)
-- and run the file again.
--
-- The same-day duplicate check of a lead registration looks its numbers up
-- in merovantis_lead_phones, and the do-not-call check looks them up in
-- merovantis_robinson_list; without these indexes each registration reads the
-- whole table, and its cost grows with every lead ever stored.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_lead_phones_phone ON merovantis_lead_phones (phone);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_robinson_list_phone ON merovantis_robinson_list (phone);

-- The contact intake's duplicate lookup: the rows of one number in a campaign.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonenumbers_campaign_number
    ON merovantis_predictivedialer_phonenumbers (campaignid, phonenumber);
-- A contact's numbers: the contact intake's lookup of a known contact's
-- mobile, the call-back recycling's move of a contact.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonenumbers_contact
    ON merovantis_predictivedialer_phonenumbers (contactid);
-- An agent's call-backs, as the call-back recycling reads them.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonestatus_callbacks
    ON merovantis_predictivedialer_phonestatus (assignedto)
    WHERE status = 'assigned' AND maximumcontrol = 1 AND callbackdate IS NOT NULL;
-- A contact's sales, looked up before a call-back is recycled.
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_contacts_contracting_contact ON mv_contacts_contracting (contactid);
-- A lead's numbers, read with each lead of the pending-lead listing and
-- for the mobile of each hit of the contact search.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_lead_phones_lead ON merovantis_lead_phones (leadid);

-- The sales, typology and lead-spread reports. The sales report reads the
-- gross and net sales of a period and the categories of their contracts,
-- the typology report the answers of a campaign's days.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_flow_answers_grosssaledate ON merovantis_flow_answers (grosssaledate);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_flow_answers_netsaledate ON merovantis_flow_answers (netsaledate);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_flow_answers_campaign_day ON merovantis_flow_answers (campaignid, day);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_lead_categories_category ON merovantis_lead_categories (category);
-- The spread counts go from the leads of a type and source to their
-- contacts and the attempts assigned in a period, the generated-lead counts
-- read the leads of one tsource by type.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_lead_data_source ON merovantis_lead_data (source);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_lead_data_tsource_type ON merovantis_lead_data (tsource, type);
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_contacts_lead ON mv_contacts (leadid);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonestatus_assignationdate
    ON merovantis_predictivedialer_phonestatus (assignationdate);

-- The agent productivity reports (getProductivityDay, getProductivityMonth):
-- every figure is an aggregate over one agent's rows in a period, looked up
-- through these.
--
-- Session times: the agent's session rows by date.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_sessions_username_date
    ON merovantis_sessions (username, date);
-- Lead counts: the agent's attempts assigned (day), inserted (missed calls)
-- and launched (month) in the period; an attempt's phone and pass, for the
-- first attempt of each; the attempt of a call, for the outgoing count.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonestatus_assignedto_assignation
    ON merovantis_predictivedialer_phonestatus (assignedto, assignationdate);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonestatus_assignedto_insert
    ON merovantis_predictivedialer_phonestatus (assignedto, insertdate);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonestatus_assignedto_launch
    ON merovantis_predictivedialer_phonestatus (assignedto, launchdate);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonestatus_phone_pass
    ON merovantis_predictivedialer_phonestatus (phoneid, recsequence, sequenceid);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_predictivedialer_phonestatus_xepid
    ON merovantis_predictivedialer_phonestatus (xepid);
-- Talk time (by answer time) and the outgoing count (by ring time, joined to
-- the attempt through xepid).
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_calls_username_answertime ON mv_calls (username, answertime);
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_calls_username_ringtime ON mv_calls (username, ringtime);
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_calls_xepid ON mv_calls (xepid);
-- Sales and lead answers of the agent by gross-sale, net-sale and answer
-- day; the answers given on a phone.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_flow_answers_username_grosssale
    ON merovantis_flow_answers (username, grosssaledate);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_flow_answers_username_netsale
    ON merovantis_flow_answers (username, netsaledate);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_flow_answers_username_day
    ON merovantis_flow_answers (username, day);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_flow_answers_phone ON merovantis_flow_answers (phoneid);
-- The answer an attempt's typology was given with (the month's net sales).
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_typology_history_attempt ON mv_typology_history (phoneid, sequenceid);

-- The missed-calls listing: the calls of the last two hours by join time
-- (missed and abandoned; the daemon's own schema indexes the ring time of
-- the congested call-me calls), the calls over a channel name prefix, and
-- whether a lead names the call.
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_calls_jointime ON mv_calls (jointime);
CREATE INDEX CONCURRENTLY IF NOT EXISTS mv_calls_sourcechannel_pattern ON mv_calls (sourcechannel text_pattern_ops);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_lead_data_callid ON merovantis_lead_data (callid);
-- Working time: the session rows between two instants.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_sessions_date ON merovantis_sessions (date);

-- The rows the call records write about a call, by its unique id: a
-- recording's end finds its row, and a row kept through an outage, read
-- back from the spool or handed over by a standby is looked for before it
-- is written again, never stored twice.
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_calls_sourceuniqueid ON merovantis_calls (sourceuniqueid);
CREATE INDEX CONCURRENTLY IF NOT EXISTS merovantis_records_sourceuniqueid ON merovantis_records (sourceuniqueid);
