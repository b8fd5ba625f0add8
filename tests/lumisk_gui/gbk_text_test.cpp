// The one GBK road between the system's bytes and the widgets.
#include <gtest/gtest.h>

#include "controls/GbkText.h"

using namespace lumisk::controls;

TEST(GbkText, round_trips_and_refuses_what_gbk_cannot_hold) {
    const std::string gbk = "登录失败：密码错误！";  // GBK bytes in this program
    ASSERT_EQ(gbk.size(), 20u);
    const QString text = gbk::toQString(gbk);
    EXPECT_EQ(text, QString::fromUtf16(u"登录失败：密码错误！"));  // u"" literals are UTF-16, not GBK
    EXPECT_EQ(gbk::fromQString(text), gbk);
    EXPECT_FALSE(gbk::fromQString(QString::fromUtf8("\xF0\x9F\x98\x80")));  // an emoji
    EXPECT_FALSE(gbk::fromQString(QString(QChar(0xD800))));                // a lone surrogate
    EXPECT_TRUE(gbk::representable(QStringLiteral("abc")));
    EXPECT_EQ(gbk::toQString(""), QString());
}
