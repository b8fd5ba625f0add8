-- The package-side tables of data/data.db as a server of the current version keeps them:
-- pkg_info with its 26 columns, every table present, a few rows in each.
create table data_time_info(id integer, data_time integer);
insert into data_time_info values (1, 1001);
insert into data_time_info values (2, 1002);
insert into data_time_info values (3, 1003);
insert into data_time_info values (8, 1008);
insert into data_time_info values (9, 1009);

create table bar_base_info(bar_id text, bar_name text, bar_alliance_telenum text, bar_alliance_name text,
                           bar_league_id integer, bar_city_id integer, bar_province_id integer, bar_isp integer);
insert into bar_base_info values ('4000000001', 'Bar One', '0571-1234', 'League', 7, 571, 33, 2);

create table bar_param_info(key text, value text);
insert into bar_param_info values ('down_load_speed', '2048');
insert into bar_param_info values ('game_path', 'D:\;');
insert into bar_param_info values ('user_name', 'first');
insert into bar_param_info values ('user_name', 'second');
insert into bar_param_info values ('old_unknown_key', 'gone');
insert into bar_param_info values ('sync_enable', '1');

create table pkg_info(pkg_id integer, pkg_name text, pkg_resource_type integer, pkg_type integer,
                      pkg_specialtype integer, pkg_run_exe text, pkg_main_exe text, pkg_run_param text,
                      pkg_idc_version integer, pkg_local_version integer, pkg_issuever integer,
                      pkg_issue_time integer, pkg_option_time integer, pkg_size integer, pkg_localdp integer,
                      pkg_globaldp integer, pkg_assoc_id integer, pkg_source text, pkg_alias text, pkg_vdisk text,
                      pkg_idc_time integer, pkg_local_time integer, pkg_idc_delete_status integer,
                      pkg_down_status integer, pkg_down_path text, pkg_issue_local_ver integer);
-- local packages 5, 9 and 7; cloud packages 10001 (status 3), 10002 (special type 3, status 0)
insert into pkg_info values (5, 'local5', 1, 1, 1, 'r.exe', 'm.exe', '-a', 0, 0, 0, 0, 11, 100, 0, 0, 0, '', '', '', 11, 0, 0, 1, 'D:\hot\local5', 0);
insert into pkg_info values (9, 'local9', 1, 1, 1, '', '', '', 0, 0, 0, 0, 0, 0, 0, 0, 0, '', '', '', 0, 0, 0, 1, '', 0);
insert into pkg_info values (7, 'local7', 1, 1, 1, '', '', '', 0, 0, 0, 0, 0, 0, 0, 0, 0, '', '', '', 0, 0, 0, 1, '', 0);
insert into pkg_info values (10001, 'cloud1', 0, 1, 1, 'run.exe', 'main.exe', '-x', 30, 30, 31, 77, 555, 4096, 3, 900, 12, 'src', 'alias', 'vd', 666, 1234, 0, 3, 'E:\hot\cloud1', 31);
insert into pkg_info values (10002, 'special', 0, 1, 3, '', '', '', 4, 4, 0, 0, 0, 0, 0, 0, 0, '', '', '', 0, 0, 0, 0, '', 0);

create table temp_pkg_info(pkg_id bigint, pkg_ver bigint, pkg_state bigint, pkg_path varchar(255));
insert into temp_pkg_info values (10001, 29, 1, 'F:\sync\cloud1');

create table pkg_down_attribute_info(pkg_id bigint, pkg_down_type bigint, pkg_level bigint);
insert into pkg_down_attribute_info values (10001, 1, 4);

create table menu_info(menu_id integer, menu_name text, menu_type integer, menu_order integer,
                       menu_open_type integer, menu_run_param text, menu_opt_time integer, menu_image_type text);
insert into menu_info values (3, 'Online games', 1, 2, 1, '', 99, 'png');
insert into menu_info values (1, 'Casual', 1, 1, 2, 'p', 98, 'jpg');

create table mini_menu_info(resource_id integer, "order" integer, type integer, run_param text, image_type text, time integer);
insert into mini_menu_info values (20, 2, 1, 'rp', 'bmp', 5);
insert into mini_menu_info values (21, 1, 2, '', 'png', 6);

create table menu_assoc_pkg_id_info(menu_id integer, pkg_id integer);
insert into menu_assoc_pkg_id_info values (3, 10001);
insert into menu_assoc_pkg_id_info values (3, 10001);
insert into menu_assoc_pkg_id_info values (3, 10002);

create table down_speed_info(type integer, up_speed integer, down_speed integer);
insert into down_speed_info values (1, 100, 200);
insert into down_speed_info values (2, 300, 400);

create table barclient_param_info(key text, value text);
insert into barclient_param_info values ('k1', 'v1');
