// The console's buttons: clicks, double clicks, releases outside, skin variants, flat groups,
// shaped bitmap buttons, and a screenshot of every state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "controls/CBMPButton.h"
#include "controls/CColorButton.h"
#include "controls/CFlatButtonEx.h"
#include "controls/CSkinButton.h"
#include "controls/FlatButtonGroupMap.h"
#include "controls/MaskedBitmap.h"
#include "gui_test_support.h"

using namespace lumisk::controls;

namespace {

// A skin of four state columns (blue, green, dark green, grey) and `variants` rows, edges 3 px.
QString MakeSkin(int variants) {
    // Columns are states and rows are variants, so variant v in state s starts at pixel (s * 40, v
    // * 24); three variants give a 160 x 72 image.
    QImage skin(4 * 40, 24 * variants, QImage::Format_RGB32);
    const QColor states[] = {QColor(70, 130, 200), QColor(106, 166, 48), QColor(40, 100, 30), QColor(180, 180, 180)};
    QPainter p(&skin);
    for (int v = 0; v < variants; ++v) {
        for (int s = 0; s < 4; ++s) {
            // A factor of 100 leaves the colour unchanged, so row 0 has the plain state colours
            // and rows 1 and 2 are drawn at 120 and 140 percent, which keeps the variants
            // distinguishable.
            p.fillRect(s * 40, v * 24, 40, 24, states[s].lighter(100 + 20 * v));
            p.fillRect(s * 40, v * 24, 3, 24, Qt::black);
            p.fillRect(s * 40 + 37, v * 24, 3, 24, Qt::black);
        }
    }
    p.end();
    // The variant count is part of the file name, so the one-row and three-row skins don't
    // overwrite each other.
    const QString path = lumisk_test::PictureDir() + QStringLiteral("/skin%1.bmp").arg(variants);
    skin.save(path);
    return path;
}

// A 24 x 24 picture whose four 6 x 6 corners are magenta.
QString MakeCutCorners() {
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    // The far corners start at 24 - 6 = 18. QRect::right() and bottom() are the last pixel inside,
    // here 23, which is why the loops below compare with <=.
    const QRect corners[] = {{0, 0, 6, 6}, {18, 0, 6, 6}, {0, 18, 6, 6}, {18, 18, 6, 6}};
    for (const QRect& c : corners)
        for (int y = c.top(); y <= c.bottom(); ++y)
            for (int x = c.left(); x <= c.right(); ++x) image.setPixelColor(x, y, QColor(255, 0, 255));
    // BMP stores the pixels without loss; a lossy format could shift the exact 255, 0, 255 that
    // marks the transparent parts.
    const QString path = lumisk_test::PictureDir() + QStringLiteral("/corners.bmp");
    image.save(path);
    return path;
}

// Five frames of 32 x 32 side by side.
QString MakeFlatStrip() {
    QImage strip(5 * 32, 32, QImage::Format_RGB32);
    QPainter p(&strip);
    // Position matters: index 4, the grey one, is the frame a disabled flat button reports.
    const QColor frames[] = {Qt::darkCyan, Qt::cyan, Qt::blue, Qt::darkGreen, Qt::gray};
    for (int i = 0; i < 5; ++i) p.fillRect(i * 32 + 4, 4, 24, 24, frames[i]);
    p.end();
    const QString path = lumisk_test::PictureDir() + QStringLiteral("/flat.bmp");
    strip.save(path);
    return path;
}

// What a window system delivers for a double click: press, release, double click, release.
void DoubleClick(QWidget* widget) {
    const QPoint at(5, 5);
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    // The event is built by hand and sent synchronously, so the widget has handled it before the
    // final release. Left is given twice, as the button that caused the event and as the one held.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

}  // namespace

// A double click is two clicks; a press released outside is none; for every button class.
TEST(Buttons, double_click_is_two_clicks_release_outside_none) {
    CColorButton link;
    CSkinButton skin;
    CFlatButtonEx flat;
    std::vector<QAbstractButton*> buttons = {&link, &skin, &flat};
    for (QAbstractButton* b : buttons) {
        b->resize(80, 24);
        b->show();
        // The spy is made anew for each button, so every count starts at zero.
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        QTest::mouseClick(b, Qt::LeftButton);
        DoubleClick(b);
        // One click from mouseClick plus two from DoubleClick makes three.
        EXPECT_EQ(clicked.count(), 3) << b->metaObject()->className();
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
        // The button is 80 x 24, so (200, 200) is well outside. The count must stay at three and
        // the button must not remain down.
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(200, 200));
        EXPECT_EQ(clicked.count(), 3) << b->metaObject()->className();
        EXPECT_FALSE(b->isDown());
    }
}

// Three variants show 1, 2, 0, 1 on successive presses; the tooltip follows.
TEST(Buttons, skin_variants_cycle_and_tooltips_follow) {
    CSkinButton button;
    ASSERT_TRUE(button.LoadImageFile(MakeSkin(3)));
    EXPECT_FALSE(button.LoadImageFile(QStringLiteral("/no/such/skin.bmp")));
    // Must match the number of rows in the skin, here three rows of 24 px.
    button.m_nVariants = 3;
    button.m_astrCaptions = {"开始", "暂停", "继续"};
    button.SetToolTipText({"提示0", "提示1", "提示2"});
    button.resize(90, 24);
    button.show();
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(&button, Qt::LeftButton);
        seen.push_back(button.CurrentVariant());
    }
    // The button starts at variant 0 and each click moves on by one modulo 3, so the fourth click
    // lands on 1 again. The tooltip and caption below are therefore the entries at index 1.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(button.toolTip(), QString::fromUtf16(u"提示1"));
    EXPECT_EQ(button.CurrentCaption(), QString::fromUtf16(u"暂停"));
    // Only this bit is compared, so other bits in m_nMark can't fail the test.
    EXPECT_EQ(button.m_nMark & 2, 2);
    button.EnableButton(false);
    // State 3 is the fourth column of the skin, the grey one.
    EXPECT_EQ(button.CurrentState(), 3);
}

// Checking one button of a group unchecks the others and tells the parent once.
TEST(Buttons, flat_group_is_exclusive) {
    // Declared before the buttons so that it is destroyed after them, as they keep a pointer to
    // it.
    FlatButtonGroupMap groups;
    CFlatButtonEx a, b, c;
    for (CFlatButtonEx* button : {&a, &b, &c}) {
        button->m_strGroup = "MAIN_TOP_MENU_GROUP";
        button->m_pGroupMap = &groups;
        EXPECT_TRUE(groups.AddToGroup("MAIN_TOP_MENU_GROUP", button));
    }
    // Adding a member again succeeds but makes no second entry, so the size below is still 3. An
    // empty name or a null button is refused.
    EXPECT_TRUE(groups.AddToGroup("MAIN_TOP_MENU_GROUP", &a));
    EXPECT_FALSE(groups.AddToGroup("", &a));
    EXPECT_FALSE(groups.AddToGroup("x", nullptr));
    EXPECT_EQ(groups.GetGroup("MAIN_TOP_MENU_GROUP").size(), 3u);
    EXPECT_TRUE(groups.GetGroup("none").empty());
    // Only b is watched: its first SetCheck emits once, the repeated one adds nothing.
    QSignalSpy told(&b, &CFlatButtonEx::checkedInGroup);
    a.SetCheck(true);
    b.SetCheck(true);
    b.SetCheck(true);  // already checked: nothing
    QApplication::processEvents();
    EXPECT_FALSE(a.GetCheck());
    EXPECT_TRUE(b.GetCheck());
    EXPECT_FALSE(c.GetCheck());
    EXPECT_EQ(told.count(), 1);
    // With this set, the mouse click itself checks c, and the group rule then unchecks b.
    c.m_bAutoCheck = true;
    c.resize(40, 40);
    c.show();
    QTest::mouseClick(&c, Qt::LeftButton);
    EXPECT_TRUE(c.GetCheck());
    EXPECT_FALSE(b.GetCheck());
    c.setEnabled(false);
    // c is still checked here, so the disabled frame takes precedence over the checked one.
    EXPECT_EQ(c.CurrentFrame(), 4);
}

// Magenta corners are cut out of the window: clicks there do nothing.
TEST(Buttons, bitmap_button_ignores_clicks_on_cut_corners) {
    QWidget parent;
    parent.resize(60, 60);
    // The parent owns the button and deletes it.
    auto* button = new CBMPButton(&parent);
    ASSERT_TRUE(button->SetBitmap(MakeCutCorners()));
    // A failed load leaves the first picture in force: the size and mask checked below are still
    // those of the 24 x 24 image.
    EXPECT_FALSE(button->SetBitmap(QStringLiteral("/no/such.bmp")));
    parent.show();
    EXPECT_EQ(button->size(), QSize(24, 24));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    // (2, 2) lies in the top left cut, which covers 0 to 5 both ways; (12, 12) is in the middle of
    // the picture.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(button->mask().contains(QPoint(20, 20)));
    // (12, 2) is on the top edge between the two cuts, which leave x from 6 to 17, so the mask
    // must keep it.
    EXPECT_TRUE(button->mask().contains(QPoint(12, 2)));
}

// A 48 x 16 strip gives three 16 px slices. The red pixel at x = 20 falls in the second, at 20 -
// 16 = 4, while the magenta around it must come out with alpha 0.
TEST(Buttons, image_strip_cut_in_slices_with_magenta_transparent) {
    QImage strip(48, 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    strip.setPixelColor(20, 5, Qt::red);
    const QString path = lumisk_test::PictureDir() + QStringLiteral("/strip.bmp");
    strip.save(path);
    const auto slices = LoadBitmapStrip(path);
    // Stops the test here on a wrong count, since slices[1] is read next.
    ASSERT_EQ(slices.size(), 3u);
    const QImage second = slices[1].toImage();
    EXPECT_EQ(second.pixelColor(4, 5), QColor(Qt::red));
    EXPECT_EQ(second.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(LoadBitmapStrip(QStringLiteral("/none.bmp")).empty());
}

TEST(Buttons, screenshots_of_every_state) {
    QWidget panel;
    panel.setStyleSheet(QStringLiteral("background: rgb(247, 252, 249)"));
    auto* layout = new QHBoxLayout(&panel);
    const QString skin = MakeSkin(1);
    const char* names[] = {"normal", "hover", "pressed", "disabled"};
    std::vector<CSkinButton*> skins;
    for (int i = 0; i < 4; ++i) {
        auto* b = new CSkinButton(&panel);
        b->LoadImageFile(skin);
        // Matches the 3 px black edges drawn by MakeSkin; the button is 90 px wide against a 40 px
        // cell, so the screenshot shows the edges at another width.
        b->m_nLeftEdge = b->m_nRightEdge = 3;
        b->setText(QString::fromLatin1(names[i]));
        b->setFixedSize(90, 24);
        layout->addWidget(b);
        skins.push_back(b);
    }
    skins[3]->EnableButton(false);
    const QString strip = MakeFlatStrip();
    for (int i = 0; i < 3; ++i) {
        auto* f = new CFlatButtonEx(&panel);
        f->SetImageFile(strip);
        f->m_bShowCaption = true;
        f->setText(QString::fromUtf16(i == 0 ? u"资源" : i == 1 ? u"客户机" : u"无盘"));
        f->setFixedSize(60, 60);
        // The three flat buttons show the plain, checked and disabled looks in turn.
        f->SetCheck(i == 1);
        f->setEnabled(i != 2);
        layout->addWidget(f);
    }
    auto* link = new CColorButton(&panel);
    link->setText(QString::fromUtf16(u"官方网站"));
    layout->addWidget(link);
    auto* shaped = new CBMPButton(&panel);
    shaped->SetBitmap(MakeCutCorners());
    layout->addWidget(shaped);
    panel.show();
    // Lets the show and layout events run before input is sent and the picture is taken.
    QApplication::processEvents();
    // Hover is produced by sending the enter event directly, so the test doesn't depend on where
    // the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(skins[1], &enter);
    EXPECT_EQ(skins[1]->CurrentState(), 1);
    QTest::mousePress(skins[2], Qt::LeftButton);  // held down while the picture is taken
    EXPECT_EQ(skins[2]->CurrentState(), 2);
    const QString path = lumisk_test::SaveScreenshot(panel, QStringLiteral("buttons_states"));
    QTest::mouseRelease(skins[2], Qt::LeftButton);
    // Only checks that the file was written and loads as an image; the look of the buttons is not
    // compared with anything.
    EXPECT_FALSE(QImage(path).isNull());
}
