-- Tables that the web services read and write and that the daemon does not
-- create itself (its own come from DbSchema). Each service's columns are
-- added here as the service is built.
CREATE TABLE web_test_locked (id integer);
