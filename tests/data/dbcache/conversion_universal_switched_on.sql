-- Universal disk switched on (F), game disks E and F: packages in their own folders to be given
-- local sync records. 10001 on E (game disk, not universal), 10002 on F (universal), 10003 on G
-- (no game disk), 10004 without a folder, 10005 not here (status 0), 10006 special type 2,
-- 3 the client agent (special type 10). 10002 already has a sync record.
create table bar_param_info(key text, value text);
insert into bar_param_info values ('universal_disk_enable', '1');
insert into bar_param_info values ('universal_disk_path', 'F');
create table pkg_info(pkg_id integer, pkg_name text, pkg_resource_type integer, pkg_type integer,
                      pkg_specialtype integer, pkg_run_exe text, pkg_main_exe text, pkg_run_param text,
                      pkg_idc_version integer, pkg_local_version integer, pkg_issuever integer,
                      pkg_issue_time integer, pkg_option_time integer, pkg_size integer, pkg_localdp integer,
                      pkg_globaldp integer, pkg_assoc_id integer, pkg_source text, pkg_alias text, pkg_vdisk text,
                      pkg_idc_time integer, pkg_local_time integer, pkg_idc_delete_status integer,
                      pkg_down_status integer, pkg_down_path text, pkg_issue_local_ver integer);
insert into pkg_info values (3, 'agent', 1, 1, 10, '', '', '', 2, 2, 0, 0, 50, 0, 0, 0, 0, '', '', '', 50, 0, 0, 1, '/srv/orv/CYQNBarClient', 0);
insert into pkg_info values (10001, 'on_e', 0, 1, 1, '', '', '', 30, 30, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, 'E:\games\a', 0);
insert into pkg_info values (10002, 'on_f', 0, 1, 1, '', '', '', 5, 5, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, 'F:\games\b', 0);
insert into pkg_info values (10003, 'on_g', 0, 1, 1, '', '', '', 7, 7, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 2, 'G:\x', 0);
insert into pkg_info values (10004, 'no_folder', 0, 1, 1, '', '', '', 3, 3, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, '', 0);
insert into pkg_info values (10005, 'not_here', 0, 1, 1, '', '', '', 9, 0, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 0, '', 0);
insert into pkg_info values (10006, 'sync_only', 0, 1, 2, '', '', '', 4, 4, 0, 0, 60, 0, 0, 0, 0, '', '', '', 60, 0, 0, 1, 'E:\s', 0);
create table temp_pkg_info(pkg_id bigint, pkg_ver bigint, pkg_state bigint, pkg_path varchar(255));
insert into temp_pkg_info values (10002, 1, 1, 'F:\old');
create table data_time_info(id integer, data_time integer);
insert into data_time_info values (3, 1003);
