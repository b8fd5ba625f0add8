// The console's edit boxes: numeric and byte-limited rules, GBK refusal, file drops, the
// search box prompt and the colour static, as tables where they are rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "controls/CColorStatic.h"
#include "controls/CDropEdit.h"
#include "controls/CNumEdit.h"
#include "controls/CPromptEdit.h"
#include "controls/CTextEdit.h"
#include "controls/GbkText.h"
#include "gui_test_support.h"
#include "modal_probe.h"

using namespace lumisk::controls;

namespace {

// Types text one character at a time as keyboard input (QTest's own helper only knows ASCII).
void Type(QWidget* widget, const QString& text) {
    // QString holds UTF-16, so a character above U+FFFF takes two units. The step n keeps such a
    // pair in one key event; sent apart, the edit would see two lone surrogates. The bound on i +
    // 1 lets a high surrogate at the very end go out alone instead of reading past the text.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
        // sendEvent runs the widget's handler before it returns, so a message box opened by the
        // key press blocks here until it is closed.
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
        QApplication::sendEvent(widget, &release);
        i += n;
    }
}

}  // namespace

// Keys go in one at a time, so a rule judges the text typed so far. With "1.2.3" the box holds
// "1.2" when the second point arrives and is refused; the 3 then lands as the second decimal,
// giving "1.23".
TEST(Edits, numeric_rules) {
    // A max_length of 0 means no limit, as "12.345" growing to five characters shows, while 0
    // decimals forbids the point itself.
    struct Case {
        int max_length, decimals;
        const char* typed;
        const char* result;
    } cases[] = {
        {0, 2, "12.345", "12.34"},
        {0, 2, ".5", "5"},          // a point first is refused
        {0, 2, "1.2.3", "1.23"},    // a second point is refused
        {0, 0, "1.5", "15"},        // no decimals: the point is dropped
        {3, 0, "1234", "123"},      // the fourth digit is undone
        {0, 0, "a1b2", "12"},       // letters are dropped
    };
    for (const auto& c : cases) {
        CNumEdit edit;
        // Both limits are set before the first key, because they are applied while typing.
        edit.m_nMaxLength = c.max_length;
        edit.m_nMaxDecimals = c.decimals;
        edit.show();
        QTest::keyClicks(&edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.result)) << c.typed;
    }
}

// The caret stays where it was when a digit is undone.
TEST(Edits, numeric_undo_keeps_the_caret) {
    CNumEdit edit;
    edit.m_nMaxLength = 3;
    edit.show();
    QTest::keyClicks(&edit, "123");
    // With the caret after the 1, the 9 would make "1923", one digit over the limit. Undoing it
    // has to restore the caret to 1 as well as the text, not leave it at 2 or at the end.
    edit.setCursorPosition(1);
    QTest::keyClick(&edit, Qt::Key_9);
    EXPECT_EQ(edit.text(), QStringLiteral("123"));
    EXPECT_EQ(edit.cursorPosition(), 1);
    // Return is a separate rule: it replaces the content with "0", even though "7" is well within
    // the length limit.
    edit.setText(QStringLiteral("7"));
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(edit.text(), QStringLiteral("0"));
}

// The byte limit never splits a GBK character.
TEST(Edits, byte_limit_counts_gbk_bytes) {
    // A Chinese character takes two bytes in GBK and an ASCII letter one. With limit 4, "ab中" is 2
    // + 2 = 4 bytes and fits, so 文 is refused; "中文x" is 2 + 2 + 1 = 5 and just fits a limit of 5.
    // A limit of 0 switches the check off.
    struct Case {
        int limit;
        std::u16string typed, result;
    } cases[] = {
        {4, u"abcdef", u"abcd"},
        {4, u"ab中文", u"ab中"},
        {3, u"ab中", u"ab"},   // the character straddling the limit is dropped whole
        {5, u"中文x", u"中文x"},
        {0, u"没有限制的长文本", u"没有限制的长文本"},
    };
    for (const auto& c : cases) {
        CTextEdit edit;
        edit.m_nMaxBytes = c.limit;
        edit.show();
        Type(&edit, QString::fromStdU16String(c.typed));
        EXPECT_EQ(edit.text(), QString::fromStdU16String(c.result)) << c.limit;
        // GetWindowText returns the GBK bytes, so its size can be compared with the limit
        // directly; text().size() would count UTF-16 units instead.
        const std::string bytes = edit.GetWindowText();
        // The unlimited row must skip this check, since its text is longer than 0 bytes.
        if (c.limit > 0) {
            EXPECT_LE(static_cast<int>(bytes.size()), c.limit);
        }
        EXPECT_TRUE(gbk::representable(edit.text()));
    }
    // The cut used on its own: 中 ends at byte 2 and 文 would end at byte 4, so a limit of 3 keeps
    // the first character and leaves one byte unused.
    EXPECT_EQ(CTextEdit::CutToBytes(QString::fromUtf16(u"中文"), 3), QString::fromUtf16(u"中"));
}

// Text GBK cannot hold is refused at input: the box keeps what it had, and says why.
TEST(Edits, text_outside_gbk_is_refused) {
    CTextEdit edit;
    edit.show();
    QTest::keyClicks(&edit, QStringLiteral("ok"));
    QString told;
    // The first callable provokes the box and the second is handed the modal widget. They share
    // told, which stays empty until a message box has been read, so the wait in the first ends on
    // the second's result.
    EXPECT_TRUE(lumisk_test::WithModal(
        [&] {
            // These four UTF-8 bytes are U+1F600, a surrogate pair in UTF-16. Type sends the pair
            // in one event, which lets the message name the whole code point.
            Type(&edit, QString::fromUtf8("\xF0\x9F\x98\x80"));  // an emoji
            lumisk_test::ProcessUntil([&] { return !told.isEmpty(); });
        },
        [&](QWidget& box) { told = qobject_cast<QMessageBox*>(&box) ? static_cast<QMessageBox&>(box).text() : QString(); }));
    EXPECT_EQ(told, gbk::toQString("输入框含有无法保存的字符（U+1F600），请修改！"));
    EXPECT_EQ(edit.text(), QStringLiteral("ok"));
    EXPECT_EQ(edit.GetWindowText(), "ok");
    edit.SetWindowText("网吧");
    EXPECT_EQ(edit.text(), QString::fromUtf16(u"网吧"));
}

// A paste holding a character GBK cannot hold: the box keeps what it held and a message box
// names the box (as the dialog labels it) and the character, as the editors' refusals do.
TEST(Edits, refused_paste_names_the_box_and_the_character) {
    // The refusal names the first character that cannot be held, here U+00F1 after the plain
    // "D:\Mu"; the no-break space further on is not mentioned.
    const QString pasted = QString::fromUtf16(u"D:\\Mu\u00F1oz\u00A0");
    const struct {
        const char* what;
        const char* name;  // the box's name in the message
    } cases[] = {
        {"form row", "任务名称"},      {"grid cell", "服务器地址"}, {"row of a box layout", "执行文件"},
        {"buddy", "分组名称"},         {"editable combo box", "分组设置"}, {"group box", "还原点信息"},
        {"named by its dialog", "进程完整路径"}, {"no label", "输入框"},
        {"after a separator in a row", "输入框"},  // "-" or "×" between two boxes names neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A std::string makes the comparisons below compare the text; == on two const char
        // pointers would compare addresses.
        const std::string what = c.what;
        QDialog dialog;
        auto* outer = new QVBoxLayout(&dialog);
        GbkLineEdit* edit = nullptr;
        if (what == "form row") {
            auto* form = new QFormLayout;
            edit = new GbkLineEdit(&dialog);
            form->addRow(gbk::toQString("任务名称："), edit);
            outer->addLayout(form);
        } else if (what == "grid cell") {
            auto* grid = new QGridLayout;
            edit = new GbkLineEdit(&dialog);
            // This label ends in an ASCII colon where the form row's has a full-width one. Both
            // are cut off before the name goes into the message.
            grid->addWidget(new QLabel(gbk::toQString("服务器地址:"), &dialog), 0, 0);
            grid->addWidget(edit, 0, 1);
            outer->addLayout(grid);
        } else if (what == "row of a box layout") {
            auto* row = new QHBoxLayout;
            edit = new GbkLineEdit(&dialog);
            row->addWidget(new QLabel(gbk::toQString("执行文件："), &dialog));
            row->addWidget(edit);
            outer->addLayout(row);
        } else if (what == "buddy") {
            // The mnemonic "(&G)" has to go along with the colon, leaving "分组名称".
            auto* label = new QLabel(gbk::toQString("分组名称(&G)："), &dialog);
            outer->addWidget(label);
            edit = new GbkLineEdit(&dialog);
            outer->addWidget(edit);
            label->setBuddy(edit);
        } else if (what == "editable combo box") {
            auto* form = new QFormLayout;
            auto* combo = new QComboBox(&dialog);
            combo->setEditable(true);
            // The edit is a child of the combo box and is in no layout itself, so its name has to
            // come from the label of the combo's row.
            edit = new GbkLineEdit(combo);
            combo->setLineEdit(edit);
            form->addRow(gbk::toQString("分组设置："), combo);
            outer->addLayout(form);
        } else if (what == "group box") {
            auto* group = new QGroupBox(gbk::toQString("还原点信息"), &dialog);
            auto* inner = new QVBoxLayout(group);
            // This label stands right above the edit but describes something else. The expected
            // name is the group's title, so a label above in a vertical layout does not name the
            // box.
            inner->addWidget(new QLabel(gbk::toQString("还原点类型： 普通类型"), group));
            edit = new GbkLineEdit(group);
            inner->addWidget(edit);
            outer->addWidget(group);
        } else if (what == "named by its dialog") {
            outer->addWidget(new QLabel(gbk::toQString("请在下列输入框输入客户机进程完整路径"), &dialog));
            edit = new GbkLineEdit(&dialog);
            // A name set explicitly is used as it is, for a dialog whose label is a whole sentence
            // of instructions.
            edit->setBoxName("进程完整路径");
            outer->addWidget(edit);
        } else if (what == "after a separator in a row") {
            auto* row = new QHBoxLayout;
            row->addWidget(new GbkLineEdit(&dialog));
            row->addWidget(new QLabel(gbk::toQString("×"), &dialog));
            edit = new GbkLineEdit(&dialog);
            row->addWidget(edit);
            outer->addLayout(row);
        } else {
            edit = new GbkLineEdit(&dialog);
            outer->addWidget(edit);
        }
        // Setting the text leaves the caret at its end, which is why the accepted paste at the
        // bottom of the loop appends and gives "kept-ok".
        edit->SetWindowText("kept");
        dialog.show();
        edit->setFocus();
        QApplication::clipboard()->setText(pasted);
        QString told;
        const bool shown = lumisk_test::WithModal(
            [&] {
                // The paste takes the keyboard route, Ctrl+V, so the box's own key handling
                // decides whether the clipboard text goes in.
                QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
                lumisk_test::ProcessUntil([&] { return !told.isEmpty(); });
            },
            [&](QWidget& box) {
                if (auto* message = qobject_cast<QMessageBox*>(&box)) told = message->text();
            });
        EXPECT_TRUE(shown);
        EXPECT_EQ(told, gbk::toQString(std::string(c.name) + "含有无法保存的字符（U+00F1），请修改！"));
        EXPECT_EQ(edit->text(), QStringLiteral("kept"));
        EXPECT_EQ(edit->GetWindowText(), "kept");
        // What GBK holds still goes in.
        QApplication::clipboard()->setText(QStringLiteral("-ok"));
        // This runs outside WithModal because an accepted paste opens no box that would have to be
        // closed.
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), QStringLiteral("kept-ok"));
    }
}

// The order of the result follows the kind, not the drop: in the Both case the folder is dropped
// first but shown after the file. There e1000.inf fails the filter, missing.sys passes it but does
// not exist, and the folder is kept although the filter lists only "sys".
TEST(Edits, drop_rules) {
    QDir dir(lumisk_test::PictureDir());
    // mkpath creates the parent "drivers" too, which the two files below need before they can be
    // opened for writing.
    dir.mkpath(QStringLiteral("drivers/net"));
    const QString inf = dir.filePath(QStringLiteral("drivers/e1000.inf"));
    const QString sys = dir.filePath(QStringLiteral("drivers/e1000.sys"));
    const QString folder = dir.filePath(QStringLiteral("drivers/net"));
    for (const QString& f : {inf, sys}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A filtered-out path and a refusal differ: one .sys against an "inf" filter just leaves the
    // box empty, while two files dropped on a single-file box are refused, even though only one of
    // them matches the filter. An empty filter accepts any extension.
    struct Case {
        int mode;
        bool multiple;
        std::vector<std::string> filter;
        QStringList dropped;
        QString shown;
        bool refused;
    } cases[] = {
        {CDropEdit::FilesOnly, false, {"inf"}, {inf}, inf, false},
        {CDropEdit::FilesOnly, false, {"inf"}, {sys}, QString(), false},
        {CDropEdit::FilesOnly, false, {"inf"}, {inf, sys}, QString(), true},
        {CDropEdit::FilesOnly, true, {}, {inf, sys, folder}, inf + ";" + sys, false},
        {CDropEdit::FoldersOnly, true, {}, {inf, folder}, folder, false},
        {CDropEdit::Both, true, {"sys"}, {folder, inf, sys, dir.filePath("missing.sys")}, sys + ";" + folder, false},
        {CDropEdit::FilesOnly, false, {"INF"}, {inf}, QString(), false},  // the filter is case-sensitive
    };
    for (const auto& c : cases) {
        CDropEdit edit;
        edit.m_nMode = c.mode;
        edit.m_bMultiple = c.multiple;
        edit.m_filter = c.filter;
        // The spy has to be connected before DropPaths, which emits the signal during the call.
        QSignalSpy dropped(&edit, &CDropEdit::dropped);
        edit.DropPaths(c.dropped);
        EXPECT_EQ(edit.text(), c.shown) << c.dropped.join(u',').toStdString();
        // The signal comes once per drop, also when nothing was accepted. This is an ASSERT
        // because the next line indexes the first emission.
        ASSERT_EQ(dropped.count(), 1);
        EXPECT_EQ(dropped[0][0].toBool(), c.refused);
        EXPECT_EQ(edit.MessageText().empty(), !c.refused);
    }
}

// The prompt shows while the box is empty and unfocused.
TEST(Edits, prompt_edit_shows_and_hides_its_prompt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* search = new CPromptEdit(&window);
    // The second edit exists to take the focus away from the search box.
    auto* other = new CTextEdit(&window);
    search->SetPromptText("请输入名称或拼音首字母");
    search->SetBorderColor(RGBRef(106, 166, 48));
    layout->addWidget(search);
    layout->addWidget(other);
    window.resize(260, 70);
    window.show();
    // Qt gives a widget keyboard focus only inside the active window, so the window is activated
    // before setFocus and the events are processed before the prompt is checked.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(search->ShowsPrompt());
    lumisk_test::SaveScreenshot(window, QStringLiteral("prompt_edit_empty"));
    search->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(search->ShowsPrompt());
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(search->ShowsPrompt());
    // The focus is still on the other box here, so it is the text alone that hides the prompt.
    search->SetWindowText("zg");
    EXPECT_FALSE(search->ShowsPrompt());
    lumisk_test::SaveScreenshot(window, QStringLiteral("prompt_edit_text"));
}

// SetWindowText returns whether the text differed from what was shown; setting "已连接" a second time
// gives false.
TEST(Edits, color_static_repaints_only_on_change) {
    CColorStatic text;
    EXPECT_TRUE(text.SetWindowText("已连接"));
    EXPECT_FALSE(text.SetWindowText("已连接"));
    EXPECT_TRUE(text.SetWindowText("未连接"));
    EXPECT_EQ(text.GetWindowText(), "未连接");
}
