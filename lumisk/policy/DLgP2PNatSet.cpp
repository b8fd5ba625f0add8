/*
 * Fills a dialog from the stored bar parameters and the current block-serving port, and writes
 * changes back along two separate paths. Confirming sends the switch and the NAT type and then
 * stores them, without looking at the port. A test checks the typed port first and stores it at
 * once on success, so that port stays set even when the dialog is cancelled afterwards.
 */
#include "policy/DLgP2PNatSet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "controls/GbkText.h"
#include "datamgr/DataMgr.h"
#include "policy/DlgP2PConnectTest.h"
#include "policy/P2pTest.h"

namespace lumisk::policy {

using controls::gbk::fromQString;
using controls::gbk::toQString;

DLgP2PNatSet::DLgP2PNatSet(cy::bv::DataMgr& model, PolicyRequests& requests, cy::msg::NotifyMgr* bus,
                           std::function<void(const std::string&, const std::string&)> inform, QWidget* parent)
    : QDialog(parent), model_(model), requests_(requests), bus_(bus), inform_(std::move(inform)) {
    setWindowTitle(toQString("P2P高级设置"));
    enable_ = new QCheckBox(toQString("启用P2P加速"), this);
    auto* hint1 = new QLabel(toQString("启用P2P加速将显著提升资源更新速度"), this);
    static_nat_ = new QRadioButton(toQString("静态NAT"), this);
    upnp_ = new QRadioButton(toQString("UPNP"), this);
    // Each in a group of its own: the handlers keep exactly one selected.
    static_nat_->setAutoExclusive(false);
    upnp_->setAutoExclusive(false);
    auto* hint3 = new QLabel(toQString("推荐使用静态NAT，将更稳定可靠"), this);
    port_ = new QLineEdit(this);
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port_));
    test_ = new QPushButton(toQString("P2P测试"), this);
    auto* ok = new QPushButton(toQString("确定"), this);
    auto* hint2 = new QLabel(
        toQString("启用P2P加速之后，需自行将设置的端口(默认9802)映射到路由器上,并点击\"P2P测试\"按钮后生效"), this);
    hint2->setWordWrap(true);
    auto* nat_row = new QHBoxLayout;
    nat_row->addWidget(static_nat_);
    nat_row->addWidget(upnp_);
    nat_row->addStretch(1);
    auto* port_row = new QHBoxLayout;
    port_row->addWidget(new QLabel(toQString("映射端口:"), this));
    port_row->addWidget(port_);
    port_row->addWidget(test_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(enable_);
    layout->addWidget(hint1);
    layout->addLayout(nat_row);
    layout->addWidget(hint3);
    layout->addLayout(port_row);
    layout->addWidget(hint2);
    layout->addWidget(ok, 0, Qt::AlignRight);
    resize(420, 260);

    const pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
    enable_->setChecked(params.p2p_enable == 1);
    // The stored type counts only while P2P is on: p2p_enable 0 with p2p_nat_type 1 shows "静态NAT",
    // and confirming that writes type 0.
    const bool upnp = params.p2p_enable == 1 && params.p2p_nat_type == 1;
    static_nat_->setChecked(!upnp);
    upnp_->setChecked(upnp);
    port_->setText(QString::number(model_.get_ssn_port()));
    // Called by hand because toggled is connected only below, so the setChecked calls above reach
    // no handler.
    UpdateEnableStates();

    connect(enable_, &QCheckBox::toggled, this, [this] { UpdateEnableStates(); });
    // clicked comes from the user's click, not from setChecked, so the two handlers cannot trigger
    // each other.
    connect(static_nat_, &QRadioButton::clicked, this, [this] { upnp_->setChecked(!static_nat_->isChecked()); });
    connect(upnp_, &QRadioButton::clicked, this, [this] {
        if (upnp_->isChecked()) {
            static_nat_->setChecked(false);
        } else {
            // With auto-exclusion off, a click on the selected button clears it; checking it again
            // keeps one type selected.
            upnp_->setChecked(true);
        }
    });
    connect(test_, &QPushButton::clicked, this, [this] { OnTest(); });
    connect(ok, &QPushButton::clicked, this, &DLgP2PNatSet::accept);
    // exec blocks until the test dialog closes, and only then is port_accepted read, while the
    // local dialog still exists.
    run_test = [this](uint32_t nat_type, uint16_t port) {
        DlgP2PConnectTest test(requests_, bus_, nat_type, port, inform_, nullptr, this);
        test.exec();
        return test.test().port_accepted();
    };
}

void DLgP2PNatSet::UpdateEnableStates() {
    const bool on = enable_->isChecked();
    static_nat_->setEnabled(on);
    upnp_->setEnabled(on);
    test_->setEnabled(on);
}

void DLgP2PNatSet::OnTest() {
    const std::string text = port_->text().toStdString();
    const std::string refusal = P2pPortRefusal(text);
    if (!refusal.empty()) {
        if (inform_) inform_("提示", refusal);
        return;
    }
    // The conversion relies on the check above: stoul throws on empty text, which the validator
    // lets through, and the cast would turn 70000 into 4464.
    const auto port = static_cast<uint16_t>(std::stoul(text));
    const uint32_t nat_type = static_nat_->isChecked() ? 0 : 1;
    // The port becomes the block-serving port only once the server listened on it.
    if (run_test && run_test(nat_type, port)) model_.set_ssn_port(port);
}

void DLgP2PNatSet::accept() {
    // Starts from a fresh copy so that the parameters not shown here go out with their current
    // values.
    pkt::bsbv::BarParamInfoAck params = model_.get_bar_param_info();
    params.p2p_enable = enable_->isChecked() ? 1 : 0;
    params.p2p_nat_type = static_nat_->isChecked() ? 0 : 1;
    // Not sent (no link): nothing changes and the dialog stays with its choices.
    if (!requests_.update_bar_params(params)) return;
    model_.set_bar_param_info(params);
    QDialog::accept();
}

}  // namespace lumisk::policy
