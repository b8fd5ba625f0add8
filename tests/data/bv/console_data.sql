-- A bar database for the console service: a few packages (one hidden type-2 package and one
-- marked deleted at the cloud), menus, parameters that allow remote log-in with password
-- "Secret1", speed and agent parameter rows, and two client groups.
create table data_time_info(id integer, data_time integer);
insert into data_time_info values (3, 1003);
insert into data_time_info values (9, 1009);

create table bar_base_info(bar_id text, bar_name text, bar_alliance_telenum text, bar_alliance_name text,
                           bar_league_id integer, bar_city_id integer, bar_province_id integer, bar_isp integer);
insert into bar_base_info values ('4000000001', 'Bar One', '0571-1234', 'League', 7, 571, 33, 2);

create table bar_param_info(key text, value text);
insert into bar_param_info values ('down_load_speed', '2048');
insert into bar_param_info values ('bv_remote_login', '1');
insert into bar_param_info values ('user_local_password', 'Secret1');
insert into bar_param_info values ('user_name', 'cafe');
insert into bar_param_info values ('user_password', '706173');
insert into bar_param_info values ('game_path', 'D:\;');

create table pkg_info(pkg_id integer, pkg_name text, pkg_resource_type integer, pkg_type integer,
                      pkg_specialtype integer, pkg_run_exe text, pkg_main_exe text, pkg_run_param text,
                      pkg_idc_version integer, pkg_local_version integer, pkg_issuever integer,
                      pkg_issue_time integer, pkg_option_time integer, pkg_size integer, pkg_localdp integer,
                      pkg_globaldp integer, pkg_assoc_id integer, pkg_source text, pkg_alias text, pkg_vdisk text,
                      pkg_idc_time integer, pkg_local_time integer, pkg_idc_delete_status integer,
                      pkg_down_status integer, pkg_down_path text, pkg_issue_local_ver integer);
insert into pkg_info values (5, 'local5', 1, 1, 1, 'r.exe', 'm.exe', '-a', 1, 1, 0, 0, 11, 100, 0, 0, 0, '', '', '', 11, 0, 0, 1, 'D:\hot\local5', 0);
insert into pkg_info values (10001, 'cloud1', 0, 1, 1, 'run.exe', 'main.exe', '-x', 30, 30, 0, 0, 555, 4096, 3, 900, 12, 'src', 'alias', '', 666, 0, 0, 1, 'E:\hot\cloud1', 0);
insert into pkg_info values (10002, 'hidden', 0, 2, 1, '', '', '', 4, 4, 0, 0, 0, 0, 0, 0, 0, '', '', '', 0, 0, 0, 0, '', 0);
insert into pkg_info values (10003, 'gone', 0, 1, 1, '', '', '', 8, 7, 0, 0, 0, 10, 0, 0, 0, '', '', '', 70, 0, 1, 0, '', 0);

create table menu_info(menu_id integer, menu_name text, menu_type integer, menu_order integer,
                       menu_open_type integer, menu_run_param text, menu_opt_time integer, menu_image_type text);
insert into menu_info values (3, 'Online games', 1, 2, 1, '', 99, 'png');
insert into menu_info values (1, 'Casual', 1, 1, 2, 'p', 98, 'jpg');

create table menu_assoc_pkg_id_info(menu_id integer, pkg_id integer);
insert into menu_assoc_pkg_id_info values (3, 10001);
insert into menu_assoc_pkg_id_info values (1, 5);

create table down_speed_info(type integer, up_speed integer, down_speed integer);
insert into down_speed_info values (1, 100, 200);
insert into down_speed_info values (2, 300, 400);

create table barclient_param_info(key text, value text);
insert into barclient_param_info values ('k1', 'v1');
insert into barclient_param_info values ('k2', 'v2');

create table cs_group_info(group_name varchar(255));
insert into cs_group_info values ('hall');
insert into cs_group_info values ('vip');
