// The report list on screen (offscreen platform): mouse, keys, the drop-down, and a
// screenshot of every cell kind and of the header.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "controls/CXComboList.h"
#include "controls/CXHeaderCtrl.h"
#include "controls/CXListCtrl.h"
#include "gui_test_support.h"

using namespace lumisk::controls;

namespace {

// A list of five columns: name, check, combo, progress, button.
struct ListFixture {
    CXListCtrl list;
    ListFixture() {
        list.resize(620, 200);
        list.InsertColumn(0, "名称", Qt::AlignLeft, 140);
        list.InsertColumn(1, "选择", Qt::AlignCenter, 60);
        list.InsertColumn(2, "方式", Qt::AlignLeft, 120);
        list.InsertColumn(3, "进度", Qt::AlignCenter, 140);
        list.InsertColumn(4, "操作", Qt::AlignCenter, 120);
        XListModel& m = list.items();
        const char* names[] = {"中国游戏", "网吧管理", "DOTA2", "停用的行"};
        for (int r = 0; r < 4; ++r) {
            m.InsertItem(r, names[r]);
            m.SetCheckbox(r, 1, r % 3);
            m.SetComboBox(r, 2, {"自动", "手动", "禁止"}, 10, 0);
            m.SetProgress(r, 3, r * 33);
            m.SetButtonCell(r, 4, "查看", 1);
        }
        m.SetItemText(1, 4, "1.2GB");
        m.SetEnabled(3, false);
        list.show();
        QApplication::processEvents();
    }
    QPoint center(int row, int column) { return list.GetSubItemRect(row, column).center(); }
    void click(int row, int column) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, center(row, column));
    }
};

}  // namespace

TEST(XListCtrl, check_box_click_reports_and_toggles) {
    ListFixture f;
    QSignalSpy clicked(&f.list, &CXListCtrl::checkboxClicked);
    f.click(0, 1);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), 0);
    EXPECT_EQ(clicked[0][1].toInt(), 1);
    EXPECT_EQ(f.list.items().GetCheckbox(0, 1), 1);
    EXPECT_EQ(f.list.GetCurSel(), 0);  // the click also selects
    f.click(2, 1);  // state 2 becomes 1
    EXPECT_EQ(f.list.items().GetCheckbox(2, 1), 1);
}

// Disabled rows cannot be selected or toggled; a disabled cell refuses the click too.
TEST(XListCtrl, disabled_rows_and_cells_refuse_clicks) {
    ListFixture f;
    QSignalSpy clicked(&f.list, &CXListCtrl::checkboxClicked);
    f.click(3, 1);
    f.click(3, 0);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(f.list.GetCurSel(), -1);
    f.list.items().cell(1, 0)->bCellEnabled = false;
    f.click(1, 0);
    EXPECT_EQ(f.list.GetCurSel(), -1);
    f.click(1, 2);  // another cell of the same row is enabled
    EXPECT_EQ(f.list.GetCurSel(), 1);
}

// A double click toggles a check box twice and clicks a button cell twice; the page still sees
// the double click itself.
TEST(XListCtrl, double_click_is_two_clicks_and_reaches_the_page) {
    ListFixture f;
    QSignalSpy checks(&f.list, &CXListCtrl::checkboxClicked);
    QSignalSpy buttons(&f.list, &CXListCtrl::buttonCellClicked);
    QSignalSpy doubles(&f.list, &QAbstractItemView::doubleClicked);
    for (int column : {1, 4, 0}) {
        const QPoint at = f.center(0, column);
        QTest::mousePress(f.list.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(f.list.viewport(), Qt::LeftButton, {}, at);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), f.list.viewport()->mapToGlobal(QPointF(at)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.list.viewport(), &dbl);
        QTest::mouseRelease(f.list.viewport(), Qt::LeftButton, {}, at);
    }
    EXPECT_EQ(checks.count(), 2);
    EXPECT_EQ(f.list.items().GetCheckbox(0, 1), 0);  // 0 -> 1 -> 0
    EXPECT_EQ(buttons.count(), 2);
    EXPECT_EQ(doubles.count(), 3);
}

TEST(XListCtrl, keys_reach_the_page) {
    ListFixture f;
    QSignalSpy deleted(&f.list, &CXListCtrl::deletePressed);
    QSignalSpy all(&f.list, &CXListCtrl::selectAllPressed);
    QSignalSpy found(&f.list, &CXListCtrl::findPressed);
    f.list.setFocus();
    QTest::keyClick(&f.list, Qt::Key_Delete);
    QTest::keyClick(&f.list, Qt::Key_F, Qt::ControlModifier);
    f.list.m_bSelectAllEnabled = false;
    QTest::keyClick(&f.list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(f.list.GetCurSel(), -1);  // select-all off: nothing selected, still reported
    f.list.m_bSelectAllEnabled = true;
    QTest::keyClick(&f.list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(f.list.selectionModel()->selectedRows().size(), 3);  // the disabled row stays out
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(found.count(), 1);
    EXPECT_EQ(all.count(), 2);

    QString typed;
    QObject::connect(&f.list, &CXListCtrl::characterTyped, [&](QChar c, bool* consumed) {
        typed += c;
        *consumed = c.isDigit();
    });
    QTest::keyClicks(&f.list, "z9");
    EXPECT_EQ(typed, QStringLiteral("z9"));
}

TEST(XListCtrl, button_cell_click_is_press_and_release_on_the_caption) {
    ListFixture f;
    QSignalSpy clicked(&f.list, &CXListCtrl::buttonCellClicked);
    f.click(0, 4);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), 0);
    EXPECT_EQ(clicked[0][1].toInt(), 4);
    // Press on the caption, release elsewhere: no click.
    QTest::mousePress(f.list.viewport(), Qt::LeftButton, {}, f.center(2, 4));
    QTest::mouseRelease(f.list.viewport(), Qt::LeftButton, {}, f.center(2, 0));
    EXPECT_EQ(clicked.count(), 1);
}

// The drop-down: arrows write live, Escape restores, Enter commits and reports.
TEST(XListCtrl, drop_down_keys) {
    ListFixture f;
    QSignalSpy selection(&f.list, &CXListCtrl::comboSelection);
    const QRect cell = f.list.GetSubItemRect(0, 2);
    const QPoint button(cell.right() - cell.height() / 2, cell.center().y());
    QTest::mousePress(f.list.viewport(), Qt::LeftButton, {}, button);
    ASSERT_TRUE(f.list.comboList());
    EXPECT_EQ(f.list.GetCurSel(), 0);
    lumisk_test::SaveScreenshot(f.list, QStringLiteral("xlist_drop_down_open"));
    QWidget* popup = f.list.comboList()->focusWidget() ? f.list.comboList()->focusWidget() : f.list.comboList();
    QTest::keyClick(popup, Qt::Key_Down);
    EXPECT_EQ(f.list.items().GetItemText(0, 2), "手动");
    QTest::keyClick(popup, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(f.list.items().GetItemText(0, 2), "自动");
    EXPECT_FALSE(f.list.comboList());
    EXPECT_EQ(selection.count(), 0);

    QTest::mousePress(f.list.viewport(), Qt::LeftButton, {}, button);
    ASSERT_TRUE(f.list.comboList());
    popup = f.list.comboList()->focusWidget() ? f.list.comboList()->focusWidget() : f.list.comboList();
    QTest::keyClick(popup, Qt::Key_End);
    QTest::keyClick(popup, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(f.list.items().GetItemText(0, 2), "禁止");
    EXPECT_EQ(f.list.items().cell(0, 2)->nComboSel, 2);
    ASSERT_EQ(selection.count(), 1);
    EXPECT_FALSE(f.list.items().cell(0, 2)->bComboPressed);
}

// Letters find the next entry that starts with them; none found changes nothing.
TEST(XListCtrl, drop_down_letters_and_page_keys) {
    QStringList entries;
    for (int i = 0; i < 20; ++i) entries << QStringLiteral("%1-entry").arg(QChar(u'a' + i));
    CXComboList combo(entries, 0, 10, nullptr);
    combo.showBelow(QRect(0, 0, 200, 18));
    QSignalSpy moved(&combo, &CXComboList::moved);
    QWidget* list = combo.focusWidget();
    ASSERT_TRUE(list);
    QTest::keyClick(list, Qt::Key_C);
    EXPECT_EQ(combo.currentIndex(), 2);
    QTest::keyClick(list, Qt::Key_Z);
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(moved.count(), 1);
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(combo.currentIndex(), 2 + 9);  // ten visible entries: page down moves by nine
    EXPECT_EQ(combo.pageSize(), 10);
}

// Header: dividers of zero-width columns and of a list with resizing off are not dragged;
// column clicks record the sort state.
TEST(XListCtrl, header_rules) {
    ListFixture f;
    CXHeaderCtrl& header = f.list.header();
    f.list.setColumnWidth(2, 0);
    const int divider = header.sectionViewportPosition(2);
    const int width_before = header.sectionSize(1);
    QTest::mousePress(header.viewport(), Qt::LeftButton, {}, QPoint(divider, 10));
    QTest::mouseMove(header.viewport(), QPoint(divider + 40, 10));
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, QPoint(divider + 40, 10));
    EXPECT_EQ(header.sectionSize(2), 0);
    EXPECT_EQ(header.sectionSize(1), width_before);
    QTest::mouseDClick(header.viewport(), Qt::LeftButton, {}, QPoint(header.sectionViewportPosition(1) + header.sectionSize(0) - 1, 10));
    EXPECT_EQ(header.sectionSize(0), 140);  // no auto-size
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, QPoint(header.sectionViewportPosition(0) + 40, 10));
    EXPECT_EQ(header.m_nSortColumn, 0);
    EXPECT_TRUE(header.m_bSortAscending);
    EXPECT_EQ(f.list.items().GetItemText(0, 0), "DOTA2");
}

TEST(XListCtrl, screenshots_of_every_cell_kind) {
    ListFixture f;
    f.list.items().cell(1, 0)->bBold = true;
    f.list.items().SetItemTextColor(2, 0, nullptr, RGBRef(255, 0, 0));
    f.list.items().SetItemText(0, 0, "一个很长很长很长很长很长的游戏名称");
    f.list.selectRow(1);
    QApplication::processEvents();
    const QString path = lumisk_test::SaveScreenshot(f.list, QStringLiteral("xlist_cells"));
    QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    // The progress bar of row 2 (66%) is drawn in the highlight colour somewhere in its cell.
    const QRect progress = f.list.GetSubItemRect(2, 3).translated(f.list.viewport()->pos());
    const QColor highlight = f.list.palette().color(QPalette::Highlight);
    bool found = false;
    for (int x = progress.left(); x < progress.right() && !found; ++x)
        found = shot.pixelColor(x, progress.center().y()) == highlight;
    EXPECT_TRUE(found);
    lumisk_test::SaveScreenshot(f.list.header(), QStringLiteral("xlist_header"));
}

// Column captions are never cut: a width chosen for the rows grows to the caption's width in
// the header's font, a wider one stays, and a hidden column (0) stays hidden.
TEST(XListCtrl, columns_fit_their_captions) {
    CXListCtrl list;
    list.resize(900, 120);
    const struct {
        const char* caption;
        int width;
    } columns[] = {{"下载速度(KB/S)", 100}, {"网卡速率(Mbps)", 100}, {"延时启动(秒)", 80}, {"系统读取量", 80},
                   {"编号", 300}, {"隐藏的列", 0}};
    int at = 0;
    for (const auto& c : columns) list.InsertColumn(at++, c.caption, Qt::AlignLeft, c.width);
    list.items().InsertItem(0, "1");
    list.show();
    QApplication::processEvents();
    const QFontMetrics metrics = list.header().fontMetrics();
    for (int column = 0; column < at; ++column) {
        const QString caption = list.model()->headerData(column, Qt::Horizontal).toString();
        const int width = list.columnWidth(column);
        if (columns[column].width == 0) {
            EXPECT_EQ(width, 0) << columns[column].caption;
            continue;
        }
        EXPECT_GE(width, columns[column].width) << columns[column].caption;
        // The header draws the caption 2 pixels in from each side.
        EXPECT_GE(width - 4, metrics.horizontalAdvance(caption)) << columns[column].caption;
    }
    EXPECT_EQ(list.columnWidth(4), 300);
    list.FitColumnWidth(0, 10);
    EXPECT_GE(list.columnWidth(0) - 4, metrics.horizontalAdvance(list.model()->headerData(0, Qt::Horizontal).toString()));
    list.FitColumnWidth(0, 0);
    EXPECT_EQ(list.columnWidth(0), 0);
    lumisk_test::SaveScreenshot(list, QStringLiteral("xlist_captions_fit"));
}
