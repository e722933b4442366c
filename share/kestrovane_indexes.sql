-- Indexes that Kestrovane's statements need on tables of the call-centre
-- schema that the daemon uses but does not create. Run it once on the
-- call-centre database (psql -d <database> -f kestrovane_indexes.sql); it
-- leaves an index that already exists under the same name as it is.
--
-- The same-day duplicate check of a lead registration looks its numbers up
-- in merovantis_lead_phones, and the do-not-call check looks them up in
-- merovantis_robinson_list; without these indexes each registration reads the
-- whole table, and its cost grows with every lead ever stored.
CREATE INDEX IF NOT EXISTS merovantis_lead_phones_phone ON merovantis_lead_phones (phone);
CREATE INDEX IF NOT EXISTS merovantis_robinson_list_phone ON merovantis_robinson_list (phone);
