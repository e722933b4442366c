-- Indexes that operators create on the call-centre database for lookups the
-- daemon runs on tables it does not index itself (or does not own). Run once
-- with psql against the database; every statement may be run again.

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
