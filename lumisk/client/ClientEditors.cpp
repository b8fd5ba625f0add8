/*
 * Builds the three client dialogs (one client, a numbered batch to add, a batch to modify) and
 * turns their boxes into requests. Each constructor fills the widgets from the data model and the
 * host's network settings. Each accept runs the same steps: read the boxes, check them, let the
 * boot panel read its own part, send. A step that fails returns before QDialog::accept, so the
 * dialog stays open with what was typed. The checks and the building of batch records lie in free
 * functions that take plain entries.
 */
#include "client/ClientEditors.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "base/net_util.h"
#include "client/ClientBootPanel.h"
#include "client/DialogButtons.h"
#include "common/console_tables.h"
#include "common/formatters.h"
#include "controls/CNumEdit.h"
#include "controls/CXListCtrl.h"
#include "controls/GbkLineEdit.h"
#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "platform/gbk_scan.h"

namespace lumisk::client {

using controls::gbk::toQString;

namespace {

const char* const kTip = "提示";

// Address 0 means not set and shows as an empty box, not as 0.0.0.0.
std::string dotted_or_empty(uint32_t address) { return address == 0 ? std::string() : base::format_ipv4(address); }
// A host with fewer DNS servers than asked for gives empty text, so callers can ask for the second
// without testing the count.
std::string dns_at(const HostNetwork& host, size_t i) { return i < host.dns.size() ? host.dns[i] : std::string(); }
// An empty address control reads as 0.0.0.0.
std::string address_text(const controls::GbkLineEdit& box) {
    const std::string text = box.GetWindowText();
    return text.empty() ? "0.0.0.0" : text;
}
// Text that cannot be converted to GBK reads as empty.
std::string combo_text(const QComboBox& combo) { return controls::gbk::fromQString(combo.currentText()).value_or(""); }

controls::GbkLineEdit* add_edit(QFormLayout* form, QWidget* parent, const char* label) {
    auto* edit = new controls::GbkLineEdit(parent);
    form->addRow(toQString(label), edit);
    return edit;
}


}  // namespace

// ---- DlgClientInfo ----

DlgClientInfo::DlgClientInfo(EditorServices services, int mode, const std::string& name, QWidget* parent)
    : QDialog(parent), services_(std::move(services)), mode_(mode) {
    cy::bv::DataMgr& model = *services_.model;
    // A constructor cannot refuse, so a missing client is only noted here and the widgets are
    // built from the default record; exec then reports it in place of showing the dialog.
    if (mode_ == 1 && !model.get_client(name, record_)) opened_ = false;
    // Both locks are taken once, from the record as it was at opening. Super-administrator mode
    // locks the name, address, MAC and boot slots; being online locks the address alone.
    const bool admin_lock = is_admin(record_);
    const bool online_lock = is_online(record_);
    setWindowTitle(toQString(mode_ == 0 ? "添加客户机" : "修改客户机"));
    auto* layout = new QVBoxLayout(this);
    auto* basic = new QGroupBox(toQString("基本信息设置"), this);
    auto* basic_form = new QFormLayout(basic);
    name_ = add_edit(basic_form, basic, "客户机名称：");
    name_->SetWindowText(record_.client_name);
    name_->setEnabled(!admin_lock);
    group_ = new QComboBox(basic);
    group_->setEditable(true);
    group_->setLineEdit(new controls::GbkLineEdit(group_));  // a typed name GBK cannot hold is refused
    basic_form->addRow(toQString("分组设置："), group_);
    std::vector<std::string> groups;
    model.get_group_list(groups);
    int chosen = 0;
    // A record without a group counts as being in the default group. The match ignores case, and
    // index 0 is the starting point when no name matches.
    const std::string wanted = record_.client_group_name.empty() ? cy::bv::tables::kDefaultGroupName : record_.client_group_name;
    for (size_t i = 0; i < groups.size(); ++i) {
        group_->addItem(toQString(groups[i]));
        if (platform::gbk::iequals(groups[i], wanted)) chosen = static_cast<int>(i);
    }
    // With no groups at all, -1 leaves nothing selected.
    group_->setCurrentIndex(groups.empty() ? -1 : chosen);
    layout->addWidget(basic);

    auto* net = new QGroupBox(toQString("网络信息设置"), this);
    auto* net_form = new QFormLayout(net);
    address_ = add_edit(net_form, net, "IP地址：");
    mask_ = new QComboBox(net);
    FillMaskCombo(*mask_);
    // Must follow FillMaskCombo, because the selection is found by item data and an empty list has
    // none to match.
    SelectByData(*mask_, record_.client_mask);
    net_form->addRow(toQString("子网掩码："), mask_);
    gateway_ = add_edit(net_form, net, "默认网关：");
    mac_ = add_edit(net_form, net, "MAC地址：");
    dns1_ = add_edit(net_form, net, "首选DNS：");
    dns2_ = add_edit(net_form, net, "备用DNS：");
    const HostNetwork& host = services_.host;
    // Zero in the record means not set, and this machine's value stands in. The address fallback
    // matters when modifying, since a new client is shown the gateway instead.
    const uint32_t gateway = record_.client_gate_way != 0 ? record_.client_gate_way : host.gateway;
    const uint32_t address = record_.client_ip != 0 ? record_.client_ip : host.address;
    // A new client starts from the gateway's network.
    address_->SetWindowText(dotted_or_empty(mode_ == 0 ? gateway : address));
    address_->setEnabled(!admin_lock && !online_lock);
    gateway_->SetWindowText(dotted_or_empty(gateway));
    // A PC's own DNS, even none: this machine's resolver may be nothing the PC can reach, and
    // saving would store it. A new PC starts from this machine's DNS servers.
    if (mode_ == 0) {
        dns1_->SetWindowText(dns_at(host, 0));
        dns2_->SetWindowText(dns_at(host, 1));
    } else {
        dns1_->SetWindowText(dotted_or_empty(record_.client_dns1));
        dns2_->SetWindowText(dotted_or_empty(record_.client_dns2));
    }
    // A record without a MAC is shown as the formatted zeros, which the check on OK accepts as no
    // MAC.
    mac_->SetWindowText(cy::bv::format_mac_text(record_.client_mac.empty() ? std::string("000000000000") : record_.client_mac));
    mac_->setEnabled(!admin_lock);
    layout->addWidget(net);

    panel_ = new ClientBootPanel(model, this);
    panel_->ShowSlotsOfRestorePoints(record_.disk_ids);
    panel_->SetSlotsLocked(admin_lock);
    // The 1 is the index chosen when the stored value is 0. DlgModifyMoreClient passes 0 instead,
    // which selects its placeholder.
    panel_->ShowRefresh(record_.client_rate_color, 1);
    panel_->ShowResolution(record_.client_resolution, 1);
    panel_->ShowChoices(record_.ds_server_ip, record_.gs_server_ip, record_.client_cache_mb, record_.client_hot_backup);
    layout->addWidget(panel_);
    layout->addWidget(DialogButtons(this));
}

// A client that was not found gives Rejected, the same result as a cancel, so the caller needs no
// separate case.
int DlgClientInfo::exec() {
    if (!opened_) {
        services_.prompt->show("错误", "所要修改的客户机信息不存在，请重试！", ClientPrompt::kError);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// Gathers the boxes, has CheckClientEntries complete the record and the panel add its values, then
// sends an add or a modify. A modify is keyed by the address the record had at opening, because
// the operator may have typed a new one.
void DlgClientInfo::accept() {
    EditorEntries entries;
    entries.name = name_->GetWindowText();
    entries.group = combo_text(*group_);
    entries.address = address_text(*address_);
    entries.mask = mask_->currentData().toUInt();
    entries.gateway = address_text(*gateway_);
    entries.mac = mac_->GetWindowText();
    entries.dns1 = address_text(*dns1_);
    entries.dns2 = address_text(*dns2_);
    Client out;
    const EditorCheck check = CheckClientEntries(*services_.model, record_, entries, out);
    if (!check.ok) {
        services_.prompt->show(kTip, check.message, ClientPrompt::kInformation);
        switch (check.focus) {
        case EditorField::kName: name_->setFocus(); break;
        case EditorField::kAddress: address_->setFocus(); break;
        case EditorField::kMac: mac_->setFocus(); break;
        case EditorField::kGateway: gateway_->setFocus(); break;
        case EditorField::kDns1: dns1_->setFocus(); break;
        // Some refusals name no box, such as an address and gateway on different networks, and
        // leave the focus where it was.
        default: break;
        }
        return;
    }
    // Has to come after the check: that overwrites out with a copy of the opened record, and
    // values the panel had written earlier would be lost.
    if (!panel_->Read(*services_.prompt, false, out)) return;
    // The operator's save is his entry: a loan's row saved here enters that PC with its card.
    out.listed_loan = false;
    // A request that did not leave (no link) keeps the dialog and the operator's entries.
    const bool sent = mode_ == 0 ? services_.requests->add_clients({out})
                                 : services_.requests->modify_clients({{record_.client_ip, out}});
    if (!sent) return;
    QDialog::accept();
}

// ---- DlgAddMoreClient ----

DlgAddMoreClient::DlgAddMoreClient(EditorServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
    cy::bv::DataMgr& model = *services_.model;
    setWindowTitle(toQString("批量添加客户机"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* basic = new QGroupBox(toQString("基本信息设置"), this);
    auto* form = new QFormLayout(basic);
    prefix_ = add_edit(form, basic, "名称前缀：");
    suffix_ = add_edit(form, basic, "名称后缀：");
    first_ = new controls::CNumEdit(basic);
    last_ = new controls::CNumEdit(basic);
    // The two ends share the row's label: a refusal names which one.
    first_->setBoxName("编号范围(起)");
    last_->setBoxName("编号范围(止)");
    auto* range = new QHBoxLayout;
    range->addWidget(first_);
    range->addWidget(new QLabel(QStringLiteral("-"), basic));
    range->addWidget(last_);
    form->addRow(toQString("编号范围："), range);
    digits_ = new QComboBox(basic);
    // Item d sits at index d - 1 and carries d as its data. The handler for the end number below
    // relies on this layout.
    for (int d = 1; d <= 5; ++d) digits_->addItem(QString::number(d), d);
    // Index 2 is three digits.
    digits_->setCurrentIndex(2);
    form->addRow(toQString("编号位数："), digits_);
    group_ = new QComboBox(basic);
    // The default group goes in first, so index 0 always selects it; the loop skips it by name so
    // that it is not listed twice.
    group_->addItem(toQString(cy::bv::tables::kDefaultGroupName));
    std::vector<std::string> groups;
    model.get_group_list(groups);
    for (const std::string& g : groups) {
        if (!platform::gbk::iequals(g, cy::bv::tables::kDefaultGroupName)) group_->addItem(toQString(g));
    }
    group_->setCurrentIndex(0);
    form->addRow(toQString("分组设置："), group_);
    preview_ = new QListWidget(basic);
    form->addRow(toQString("效果预览："), preview_);
    left->addWidget(basic);

    auto* net = new QGroupBox(toQString("网络信息设置"), this);
    auto* net_form = new QFormLayout(net);
    start_ = add_edit(net_form, net, "起始IP：");
    end_ = add_edit(net_form, net, "结束IP：");
    // Shown for information only: refreshEndAddress computes it from the start address and the two
    // numbers, and Entries does not read it.
    end_->setReadOnly(true);
    mask_ = new QComboBox(net);
    FillMaskCombo(*mask_);
    net_form->addRow(toQString("子网掩码："), mask_);
    gateway_ = add_edit(net_form, net, "默认网关：");
    dns1_ = add_edit(net_form, net, "首选DNS：");
    dns2_ = add_edit(net_form, net, "备用DNS：");
    left->addWidget(net);
    layout->addLayout(left);

    const HostNetwork& host = services_.host;
    uint32_t start = (host.address & 0xFFFFFF00) | 1;
    if (start == host.gateway) start = (host.address & 0xFFFFFF00) | 2;
    start_->SetWindowText(host.address == 0 ? std::string() : base::format_ipv4(start));
    gateway_->SetWindowText(dotted_or_empty(host.gateway));
    dns1_->SetWindowText(dns_at(host, 0));
    dns2_->SetWindowText(dns_at(host, 1));

    auto* right = new QVBoxLayout;
    panel_ = new ClientBootPanel(model, this);
    panel_->ShowChoices(0, 0, 0, 0);
    right->addWidget(panel_);
    // The taller left column would stretch the panel's rows apart: the room goes below it.
    right->addStretch(1);
    auto* buttons = DialogButtons(this);
    right->addWidget(buttons);
    layout->addLayout(right);

    // The signals are connected after the boxes were filled, so the starting values set off no
    // preview; the first one comes with the first change.
    for (controls::GbkLineEdit* box : {static_cast<controls::GbkLineEdit*>(prefix_), suffix_})
        connect(box, &QLineEdit::textChanged, this, [this]() { RefreshPreview(); });
    // The casts give the braced list one element type, without which the loop would not compile
    // for the mixed edit classes.
    for (controls::GbkLineEdit* box : {static_cast<controls::GbkLineEdit*>(first_), static_cast<controls::GbkLineEdit*>(last_), start_})
        connect(box, &QLineEdit::textChanged, this, [this]() {
            refreshEndAddress();
            RefreshPreview();
        });
    // Waits for the end of editing, so the digit count does not jump while the number is being
    // typed. A count picked by hand holds until this box finishes editing again. A result of 3
    // selects index 2, and a changed index refreshes the preview through the connection below.
    connect(last_, &QLineEdit::editingFinished, this, [this]() {
        digits_->setCurrentIndex(DigitCountFromEndText(last_->GetWindowText()) - 1);
    });
    connect(digits_, &QComboBox::currentIndexChanged, this, [this]() { RefreshPreview(); });
    connect(mask_, &QComboBox::currentIndexChanged, this, [this]() { RefreshPreview(); });
}

// Both the preview and accept read the boxes through this method, so what is previewed and what is
// sent start from the same values. Nothing is checked here.
BatchEntries DlgAddMoreClient::Entries() const {
    BatchEntries e;
    e.prefix = prefix_->GetWindowText();
    e.suffix = suffix_->GetWindowText();
    // No selection gives 0 digits, a value that the list itself does not offer.
    e.digits = digits_->currentIndex() < 0 ? 0 : digits_->currentData().toInt();
    e.first = first_->GetWindowText();
    e.last = last_->GetWindowText();
    e.start = address_text(*start_);
    e.mask = mask_->currentData().toUInt();
    e.gateway = address_text(*gateway_);
    e.dns1 = address_text(*dns1_);
    e.dns2 = address_text(*dns2_);
    e.group = combo_text(*group_);
    return e;
}

void DlgAddMoreClient::refreshEndAddress() {
    uint32_t start = 0;
    if (!base::parse_ipv4(start_->GetWindowText(), &start)) {
        // No start address, no end address (not the broadcast address an unread one would give).
        end_->SetWindowText(std::string());
        return;
    }
    // Base 10 is given explicitly, so "010" counts as ten and not as octal eight. An empty box
    // counts as 0.
    const uint32_t first = static_cast<uint32_t>(std::strtoul(first_->GetWindowText().c_str(), nullptr, 10));
    const uint32_t last = static_cast<uint32_t>(std::strtoul(last_->GetWindowText().c_str(), nullptr, 10));
    end_->SetWindowText(base::format_ipv4(EndAddress(start, first, last)));
}

// Rebuilds the whole list on each call, from the current boxes and the server addresses in the
// model at that moment.
void DlgAddMoreClient::RefreshPreview() {
    preview_->clear();
    for (const std::string& line : PreviewLines(Entries(), ServerAddresses(*services_.model)))
        preview_->addItem(toQString(line));
}

void DlgAddMoreClient::accept() {
    const BatchEntries entries = Entries();
    const BatchCheck check = CheckBatchEntries(entries);
    if (!check.ok) {
        services_.prompt->show(kTip, check.message, ClientPrompt::kInformation);
        // The check names the box by number: 1041 is the first number and 1042 the last. Any other
        // value leaves the focus alone.
        if (check.focus == 1041) first_->setFocus();
        if (check.focus == 1042) last_->setFocus();
        return;
    }
    // Holds just the values the panel reads. BuildBatchClients combines them with the typed
    // entries to make the clients of the batch, which go out in a single request.
    Client shared;
    if (!panel_->Read(*services_.prompt, false, shared)) return;
    if (!services_.requests->add_clients(BuildBatchClients(*services_.model, entries, shared))) return;
    QDialog::accept();
}

// ---- DlgModifyMoreClient ----

DlgModifyMoreClient::DlgModifyMoreClient(EditorServices services, std::vector<std::string> names, QWidget* parent)
    : QDialog(parent), services_(std::move(services)), names_(std::move(names)) {
    cy::bv::DataMgr& model = *services_.model;
    setWindowTitle(toQString("批量修改客户机"));
    // Uses names_ because the parameter was moved into it in the initializer list and no longer
    // holds the names. The result supplies both the rows of the list and the starting values of
    // the boxes.
    const CommonValues common = CollectCommonValues(model, names_);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    list_ = new controls::CXListCtrl(this);
    list_->InsertColumn(0, "客户机名称", Qt::AlignLeft, 100);
    list_->InsertColumn(1, "IP地址", Qt::AlignHCenter, 120);
    list_->InsertColumn(2, "MAC地址", Qt::AlignHCenter, 120);
    for (const Client& c : common.clients) {
        const int row = list_->items().InsertItem(list_->items().GetItemCount(), c.client_name);
        list_->items().SetItemText(row, 1, base::format_ipv4(c.client_ip));
        // An empty MAC is listed as twelve zeros, the same value the other commands use for none.
        list_->items().SetItemText(row, 2, c.client_mac.empty() ? std::string("000000000000") : c.client_mac);
        list_->items().SetItemData(row, c.client_ip);
    }
    left->addWidget(list_);
    auto* net = new QGroupBox(toQString("网络信息设置"), this);
    auto* form = new QFormLayout(net);
    mask_ = new QComboBox(net);
    FillMaskCombo(*mask_);
    SelectByData(*mask_, common.mask);
    form->addRow(toQString("子网掩码："), mask_);
    gateway_ = add_edit(form, net, "默认网关：");
    dns1_ = add_edit(form, net, "首选DNS：");
    dns2_ = add_edit(form, net, "备用DNS：");
    // With no common gateway to show, this machine's gateway is offered.
    gateway_->SetWindowText(dotted_or_empty(common.gateway != 0 ? common.gateway : services_.host.gateway));
    // The PCs' own DNS when they share one; nothing otherwise (never this machine's resolver).
    if (common.dns1 != 0 || common.dns2 != 0) {
        dns1_->SetWindowText(base::format_ipv4(common.dns1));
        dns2_->SetWindowText(base::format_ipv4(common.dns2));
    }
    left->addWidget(net);
    layout->addLayout(left);
    auto* right = new QVBoxLayout;
    panel_ = new ClientBootPanel(model, this);
    panel_->ShowSlots(common.boot_slots);
    // Index 0 is selected when the common value is 0. It is the placeholder that reads back as 0
    // in accept.
    panel_->ShowRefresh(common.refresh, 0);
    panel_->ShowResolution(common.resolution, 0);
    panel_->ShowChoices(common.ds_server, common.gs_server, common.cache, common.hot_backup);
    right->addWidget(panel_);
    right->addWidget(DialogButtons(this));
    layout->addLayout(right);
}

void DlgModifyMoreClient::accept() {
    BatchModifyEntries entries;
    entries.gateway = address_text(*gateway_);
    entries.dns1 = address_text(*dns1_);
    entries.dns2 = address_text(*dns2_);
    entries.mask = mask_->currentData().toUInt();
    // The network entries are checked before the panel is read, so the panel's own messages do not
    // appear while an address is still refused.
    const BatchModifyCheck check = CheckBatchModify(*services_.model, names_, entries);
    if (!check.ok) {
        services_.prompt->show(kTip, check.message, ClientPrompt::kInformation);
        // Focus 1 is the gateway and 2 the first DNS; other values move nothing.
        if (check.focus == 1) gateway_->setFocus();
        if (check.focus == 2) dns1_->setFocus();
        return;
    }
    Client values;
    // Passing true allows the placeholders: a resolution or refresh rate left on them comes back
    // as 0 and is not refused, and no question about the slots is asked.
    if (!panel_->Read(*services_.prompt, true, values)) return;
    entries.resolution = values.client_resolution;
    entries.refresh = values.client_rate_color;
    entries.ds_server = values.ds_server_ip;
    entries.gs_server = values.gs_server_ip;
    entries.cache = values.client_cache_mb;
    entries.hot_backup = values.client_hot_backup;
    // The slots come from the panel as image and configuration ids, not from the restore-point ids
    // in values. The touched flag goes with them, so that BuildBatchModify can tell slots the
    // operator changed from slots merely shown.
    entries.boot_slots = panel_->boot_slots();
    entries.images_touched = panel_->imagesTouched();
    // The records are built from the model by name at this moment, not from the copies listed when
    // the dialog opened. If the request does not leave, the dialog and its entries stay.
    if (!services_.requests->modify_clients(BuildBatchModify(*services_.model, names_, entries))) return;
    QDialog::accept();
}

}  // namespace lumisk::client
