-- Packages on the disks of a server whose clock stands at 1700000000 (tests fix "now"):
-- four that may be deleted (101, 102, 103, 116), and one for every reason a package is kept.
-- Old = 30 days before now (1697408000), recent = 3 days (1699740800), exactly 7 days
-- (1699395200), 7 days and one hour (1699391600).
create table pkg_info(pkg_id integer, pkg_name text, pkg_resource_type integer, pkg_type integer,
                      pkg_specialtype integer, pkg_run_exe text, pkg_main_exe text, pkg_run_param text,
                      pkg_idc_version integer, pkg_local_version integer, pkg_issuever integer,
                      pkg_issue_time integer, pkg_option_time integer, pkg_size integer, pkg_localdp integer,
                      pkg_globaldp integer, pkg_assoc_id integer, pkg_source text, pkg_alias text, pkg_vdisk text,
                      pkg_idc_time integer, pkg_local_time integer, pkg_idc_delete_status integer,
                      pkg_down_status integer, pkg_down_path text, pkg_issue_local_ver integer);
-- id, name, resource, type, special, 3 texts, idc ver, local ver, issue ver, issue time, option time,
-- size, localdp, globaldp, assoc, 3 texts, idc time, local time, delete status, down status, path, issue local ver
insert into pkg_info values (103, 'c', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 2, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\c', 0);
insert into pkg_info values (101, 'a', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 5, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\a', 0);
insert into pkg_info values (102, 'b', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 1, 0, 0, '', '', '', 0, 1699391600, 0, 1, 'D:\g\b', 0);
insert into pkg_info values (116, 'special9', 0, 1, 9, '', '', '', 2, 2, 0, 0, 0, 200000, 3, 100, 0, '', '', '', 0, 1697408000, 0, 1, 'd:\g\s9', 0);
insert into pkg_info values (104, 'played', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 101, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\played', 0);
insert into pkg_info values (105, 'recent', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1699740800, 0, 1, 'D:\g\recent', 0);
insert into pkg_info values (106, 'seven', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1699395200, 0, 1, 'D:\g\seven', 0);
insert into pkg_info values (107, 'local', 1, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\local', 0);
insert into pkg_info values (108, 'absent', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 0, 'D:\g\absent', 0);
insert into pkg_info values (109, 'special3', 0, 1, 3, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\special3', 0);
insert into pkg_info values (110, 'small', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 102400, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\small', 0);
insert into pkg_info values (111, 'running', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\running', 0);
insert into pkg_info values (112, 'one', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'E:\g\one', 0);
insert into pkg_info values (113, 'outer', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\nest', 0);
insert into pkg_info values (114, 'inner', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\NEST\in', 0);
insert into pkg_info values (115, 'fetching', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, 'D:\g\fetching', 0);
insert into pkg_info values (117, 'nopath', 0, 1, 1, '', '', '', 2, 2, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 1697408000, 0, 1, '', 0);
insert into pkg_info values (118, 'new', 0, 1, 1, '', '', '', 2, 0, 0, 0, 0, 200000, 0, 0, 0, '', '', '', 0, 0, 0, 1, '', 0);
