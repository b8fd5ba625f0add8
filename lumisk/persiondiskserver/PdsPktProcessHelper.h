#pragma once
// What the personal-disk server's answers change in the data model: the parameters (then
// 25653) and the users (then 25654), and the conversion between the wire records and the data
// model's records. No state. Any thread.
#include <vector>

#include "client2pds/client2pds_packet_io.h"
#include "datamgr/DataMgr.h"
#include "msg/Observer.h"

namespace cy::bv {

class PdsPktProcessHelper {
public:
    PdsPktProcessHelper(DataMgr& model, msg::Notifier& bus) : model_(model), bus_(bus) {}

    // QueryParamInfoAck: the stored parameters are replaced by the answer's.
    void on_query_param_info_ack(const pkt::client2pds::ParamInfo& params);
    // replace: a query answer, which lists every user the server keeps, replaces the map; a
    // push (NotifyUserInfo) only updates the users it names.
    void on_user_info(const std::vector<pkt::client2pds::UserInfo>& users, bool replace);

    static PdsParamInfo to_model(const pkt::client2pds::ParamInfo& params);
    static pkt::client2pds::ParamInfo to_wire(const PdsParamInfo& params);
    static PdsUserInfo to_model(const pkt::client2pds::UserInfo& user);

private:
    DataMgr& model_;
    msg::Notifier& bus_;
};

}  // namespace cy::bv
