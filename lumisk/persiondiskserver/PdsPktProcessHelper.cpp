/*
 * Converts between the wire records and the data model's, and puts the server's answers into the
 * data model. The data model is written before the notification goes out, because the page then
 * reads the new values from there.
 */
#include "persiondiskserver/PdsPktProcessHelper.h"

#include "msg/notify_ids.h"

namespace cy::bv {

using namespace pkt::client2pds;

PdsParamInfo PdsPktProcessHelper::to_model(const ParamInfo& p) {
    PdsParamInfo out;
    // The order is fixed: to_wire and the index enum of CDlgPersionDiskModel.cpp use the same
    // positions, so a change here alone would send, say, the drive letter as the user space.
    out.values = {p.enabled, p.drive_letter, p.user_space_mb, p.clean_enabled, p.clean_days, p.word5};
    out.text1 = p.server_dir;
    out.text2 = p.text2;
    return out;
}

ParamInfo PdsPktProcessHelper::to_wire(const PdsParamInfo& p) {
    ParamInfo out;
    out.enabled = p.values[0];
    out.drive_letter = p.values[1];
    out.user_space_mb = p.values[2];
    out.clean_enabled = p.values[3];
    out.clean_days = p.values[4];
    out.word5 = p.values[5];
    out.server_dir = p.text1;
    out.text2 = p.text2;
    return out;
}

PdsUserInfo PdsPktProcessHelper::to_model(const UserInfo& u) {
    PdsUserInfo out;
    // The names shift here: the data model's user_name takes the wire's user_key, while the wire's
    // user_name goes to text2, which the page shows in its first column.
    out.user_name = u.user_key;
    out.text2 = u.user_name;
    out.text3 = u.text3;
    out.clear_type = u.never_clean;
    out.value2 = u.last_ip;
    out.value3 = u.last_time;
    out.value4 = u.word7;
    out.text4 = u.total_mb;
    out.text5 = u.free_mb;
    out.text6 = u.text10;
    return out;
}

void PdsPktProcessHelper::on_query_param_info_ack(const ParamInfo& params) {
    model_.set_pds_param_info(to_model(params));
    bus_.notify(msg::kNotifyPdsParams, 0, 0);
}

void PdsPktProcessHelper::on_user_info(const std::vector<UserInfo>& users, bool replace) {
    std::vector<PdsUserInfo> records;
    records.reserve(users.size());
    for (const UserInfo& user : users) records.push_back(to_model(user));
    if (replace) {
        model_.replace_pds_user_list(records);
    } else {
        model_.set_pds_user_list(records);
    }
    bus_.notify(msg::kNotifyPdsUsers, 0, 0);
}

}  // namespace cy::bv
