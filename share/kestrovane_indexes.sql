-- Indexes that Kestrovane's statements need on tables of the call-centre
-- schema that the daemon uses but does not create or index itself. Run it
-- once on the call-centre database after the daemon's first start
-- (psql -d <database> -f kestrovane_indexes.sql); it leaves an index that
-- already exists under the same name as it is.
--
-- The same-day duplicate check of a lead registration looks its numbers up
-- in merovantis_lead_phones, and the do-not-call check looks them up in
-- merovantis_robinson_list; without these indexes each registration reads the
-- whole table, and its cost grows with every lead ever stored.
CREATE INDEX IF NOT EXISTS merovantis_lead_phones_phone ON merovantis_lead_phones (phone);
CREATE INDEX IF NOT EXISTS merovantis_robinson_list_phone ON merovantis_robinson_list (phone);

-- The contact intake's duplicate lookup: the rows of one number in a campaign.
CREATE INDEX IF NOT EXISTS merovantis_predictivedialer_phonenumbers_campaign_number
    ON merovantis_predictivedialer_phonenumbers (campaignid, phonenumber);
-- A contact's numbers: the contact intake's lookup of a known contact's
-- mobile, the call-back recycling's move of a contact.
CREATE INDEX IF NOT EXISTS merovantis_predictivedialer_phonenumbers_contact
    ON merovantis_predictivedialer_phonenumbers (contactid);
-- An agent's call-backs, as the call-back recycling reads them.
CREATE INDEX IF NOT EXISTS merovantis_predictivedialer_phonestatus_callbacks
    ON merovantis_predictivedialer_phonestatus (assignedto)
    WHERE status = 'assigned' AND maximumcontrol = 1 AND callbackdate IS NOT NULL;
-- A contact's sales, looked up before a call-back is recycled.
CREATE INDEX IF NOT EXISTS mv_contacts_contracting_contact ON mv_contacts_contracting (contactid);
-- The contact search's lookup of a lead's mobile, once per hit.
CREATE INDEX IF NOT EXISTS merovantis_lead_phones_lead ON merovantis_lead_phones (leadid);
