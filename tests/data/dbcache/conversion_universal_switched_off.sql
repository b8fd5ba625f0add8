-- Universal disk switched off, game disks E and F: local sync records to be moved back into the
-- packages. 10001 (record on E), 10002 (record on G, no game disk, state 2), 10006 (special
-- type 2: path moves, record stays), 10007 (record state 0: untouched), 10008 (record without a
-- package), 10009 (no record, folder on H), 10010 (record with an empty path, state 2), 3 the client
-- agent.
create table bar_param_info(key text, value text);
insert into bar_param_info values ('universal_disk_enable', '0');
insert into bar_param_info values ('universal_disk_path', 'F');
create table pkg_info(pkg_id integer, pkg_name text, pkg_resource_type integer, pkg_type integer,
                      pkg_specialtype integer, pkg_run_exe text, pkg_main_exe text, pkg_run_param text,
                      pkg_idc_version integer, pkg_local_version integer, pkg_issuever integer,
                      pkg_issue_time integer, pkg_option_time integer, pkg_size integer, pkg_localdp integer,
                      pkg_globaldp integer, pkg_assoc_id integer, pkg_source text, pkg_alias text, pkg_vdisk text,
                      pkg_idc_time integer, pkg_local_time integer, pkg_idc_delete_status integer,
                      pkg_down_status integer, pkg_down_path text, pkg_issue_local_ver integer);
insert into pkg_info values (3, 'agent', 1, 1, 10, '', '', '', 2, 2, 0, 0, 50, 0, 0, 0, 0, '', '', '', 50, 0, 0, 1, '/srv/orv/CYQNBarClient', 0);
insert into pkg_info values (10001, 'back_to_e', 0, 1, 1, '', '', '', 30, 30, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, '', 0);
insert into pkg_info values (10002, 'record_on_g', 0, 1, 1, '', '', '', 5, 5, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, '', 0);
insert into pkg_info values (10006, 'sync_only', 0, 1, 2, '', '', '', 4, 4, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, '', 0);
insert into pkg_info values (10007, 'state_0', 0, 1, 1, '', '', '', 8, 8, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, 'E:\keep', 0);
insert into pkg_info values (10010, 'empty_record', 0, 1, 1, '', '', '', 9, 9, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, 'E:\old', 0);
insert into pkg_info values (10009, 'on_h', 0, 1, 1, '', '', '', 6, 6, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, 'H:\q', 0);
create table temp_pkg_info(pkg_id bigint, pkg_ver bigint, pkg_state bigint, pkg_path varchar(255));
insert into temp_pkg_info values (10001, 30, 1, 'E:\games\a');
insert into temp_pkg_info values (10002, 5, 2, 'G:\x');
insert into temp_pkg_info values (10006, 4, 1, 'F:\y');
insert into temp_pkg_info values (10007, 1, 0, 'F:\s7');
insert into temp_pkg_info values (10008, 1, 1, 'E:\z');
insert into temp_pkg_info values (10010, 3, 2, '');
create table data_time_info(id integer, data_time integer);
insert into data_time_info values (3, 1003);
