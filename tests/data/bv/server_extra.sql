-- Added to console_data.sql for the tests on the real server program: one package per download
-- option (cloud packages of version 30 unless said), a local package with a folder to delete,
-- a client's hardware change waiting for confirmation, and one boot task.
insert into pkg_info values (10011, 'opt1', 0, 1, 1, '', '', '', 30, 30, 0, 0, 1, 0, 4, 0, 0, '', '', '', 1, 0, 0, 1, 'E:\hot\opt1', 0);
insert into pkg_info values (10012, 'opt2', 0, 1, 1, '', '', '', 30, 30, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 1, 'E:\hot\opt2', 0);
insert into pkg_info values (10013, 'opt3', 0, 1, 1, '', '', '', 30, 30, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 0, '', 0);
insert into pkg_info values (10014, 'opt4', 0, 1, 1, '', '', '', 30, 30, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 1, 'E:\hot\opt4', 0);
insert into pkg_info values (10015, 'opt5', 0, 1, 1, '', '', '', 30, 30, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 2, 'E:\hot\opt5', 0);
insert into pkg_info values (10016, 'opt6', 0, 1, 1, '', '', '', 30, 30, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 2, 'E:\hot\opt6', 0);
insert into pkg_info values (10017, 'opt6_withdrawn', 0, 1, 1, '', '', '', 30, 30, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 1, 2, 'E:\hot\opt6w', 0);
insert into pkg_info values (17, 'local17', 1, 1, 1, '', '', '', 1, 1, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 1, 'E:\loc\l17', 0);
insert into pkg_info values (18, 'local18', 1, 1, 1, '', '', '', 1, 1, 0, 0, 1, 0, 0, 0, 0, '', '', '', 1, 0, 0, 1, 'E:\loc\l18', 0);

create table client_hardware(mac varchar(255), type bigint, value varchar(255), new_value varchar(255));
insert into client_hardware values ('0A1B2C3D4E5F', 1, 'old-cpu', 'new-cpu');
