-- pkg_info as an older server made it: 25 columns, pkg_issue_local_ver missing. The two tables
-- that the server creates itself (temp_pkg_info, pkg_down_attribute_info) are missing too.
create table data_time_info(id integer, data_time integer);
create table bar_base_info(bar_id text, bar_name text, bar_alliance_telenum text, bar_alliance_name text,
                           bar_league_id integer, bar_city_id integer, bar_province_id integer, bar_isp integer);
create table bar_param_info(key text, value text);
create table pkg_info(pkg_id integer, pkg_name text, pkg_resource_type integer, pkg_type integer,
                      pkg_specialtype integer, pkg_run_exe text, pkg_main_exe text, pkg_run_param text,
                      pkg_idc_version integer, pkg_local_version integer, pkg_issuever integer,
                      pkg_issue_time integer, pkg_option_time integer, pkg_size integer, pkg_localdp integer,
                      pkg_globaldp integer, pkg_assoc_id integer, pkg_source text, pkg_alias text, pkg_vdisk text,
                      pkg_idc_time integer, pkg_local_time integer, pkg_idc_delete_status integer,
                      pkg_down_status integer, pkg_down_path text);
insert into pkg_info values (10010, 'old', 0, 1, 1, '', '', '', 8, 8, 9, 0, 1, 0, 0, 0, 0, '', '', '', 2, 0, 0, 1, '');
insert into pkg_info values (3, 'oldlocal', 1, 1, 1, '', '', '', 0, 0, 0, 0, 0, 0, 0, 0, 0, '', '', '', 0, 0, 0, 1, '');
insert into pkg_info values (8, 'oldlocal8', 1, 1, 1, '', '', '', 0, 0, 0, 0, 0, 0, 0, 0, 0, '', '', '', 0, 0, 0, 1, '');
create table menu_info(menu_id integer, menu_name text, menu_type integer, menu_order integer,
                       menu_open_type integer, menu_run_param text, menu_opt_time integer, menu_image_type text);
create table mini_menu_info(resource_id integer, "order" integer, type integer, run_param text, image_type text, time integer);
create table menu_assoc_pkg_id_info(menu_id integer, pkg_id integer);
create table down_speed_info(type integer, up_speed integer, down_speed integer);
create table barclient_param_info(key text, value text);
