#include "controls/GbkLineEdit.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

#include "controls/GbkRefusal.h"
#include "controls/GbkText.h"

namespace lumisk::controls {

namespace {

// A label that can name a box: one holding a letter or a digit. A separator between two boxes
// ("-" between a range's ends, "×" between a width and a height) names neither.
QLabel* label_of(QLayoutItem* item) {
    auto* label = item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    if (label == nullptr) return nullptr;
    const QString text = label->text();
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }) ? label : nullptr;
}

// The label a layout shows beside field: a form row's label, the grid cell to its left, or the
// item before it in a row; searched through the layouts nested in layout.
QLabel* label_beside(QLayout* layout, const QWidget* field) {
    if (layout == nullptr) return nullptr;
    const int at = layout->indexOf(field);
    if (at >= 0) {
        if (auto* form = qobject_cast<QFormLayout*>(layout))
            return qobject_cast<QLabel*>(form->labelForField(const_cast<QWidget*>(field)));
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            return column > 0 ? label_of(grid->itemAtPosition(row, column - 1)) : nullptr;
        }
        if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
            const bool row = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
            return row && at > 0 ? label_of(box->itemAt(at - 1)) : nullptr;
        }
        return nullptr;
    }
    for (int i = 0; i < layout->count(); ++i) {
        if (QLabel* label = label_beside(layout->itemAt(i)->layout(), field)) return label;
    }
    return nullptr;
}

}  // namespace

GbkLineEdit::GbkLineEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        if (!restoring_) last_cursor_ = now;
    });
    connect(this, &QLineEdit::textEdited, this, [this](const QString& now) {
        if (restoring_) return;
        if (!gbk::representable(now)) {
            restoring_ = true;
            setText(last_text_);
            setCursorPosition(last_cursor_);
            restoring_ = false;
            tellRefusal(now);
            return;
        }
        const QString before = last_text_;
        const int cursor_before = last_cursor_;
        afterEdit(before, cursor_before);
        last_text_ = text();
        last_cursor_ = cursorPosition();
    });
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) {
        if (!restoring_ && !isModified()) last_text_ = now;  // set by the program, not typed
    });
}

std::string GbkLineEdit::boxName() const {
    if (!box_name_.empty()) return box_name_;
    // An editable combo box's own edit is named as the combo box is.
    const QWidget* field = this;
    if (auto* combo = qobject_cast<QComboBox*>(parentWidget()); combo != nullptr && combo->lineEdit() == this)
        field = combo;
    QLabel* label = nullptr;
    if (QWidget* holder = field->parentWidget()) {
        label = label_beside(holder->layout(), field);
        if (label == nullptr) {
            for (QLabel* candidate : window()->findChildren<QLabel*>()) {
                if (candidate->buddy() == field) label = candidate;
            }
        }
    }
    if (label != nullptr && !label->text().isEmpty()) {
        // The label as read, without its shortcut mark ("分组名称(&G)：", "&Name").
        static const QRegularExpression mark(QStringLiteral("\\(&[^)]\\)|&(?!&)"));
        return gbk::fromQString(label->text().remove(mark)).value_or(std::string());
    }
    for (QWidget* up = field->parentWidget(); up != nullptr && !up->isWindow(); up = up->parentWidget()) {
        if (auto* group = qobject_cast<QGroupBox*>(up); group != nullptr && !group->title().isEmpty())
            return gbk::fromQString(group->title()).value_or(std::string());
    }
    return "输入框";
}

void GbkLineEdit::tellRefusal(const QString& refused) {
    if (refusal_shown_) return;
    const std::string text = gbk::unencodable_refusal(boxName(), refused);
    if (text.empty()) return;
    refusal_shown_ = true;
    QTimer::singleShot(0, this, [this, text]() {
        QMessageBox::information(window(), gbk::toQString("提示"), gbk::toQString(text));
        refusal_shown_ = false;
        setFocus();
    });
}

std::string GbkLineEdit::GetWindowText() const {
    return gbk::fromQString(text()).value_or(std::string());
}

void GbkLineEdit::SetWindowText(const std::string& gbk) {
    setText(gbk::toQString(gbk));
    last_text_ = text();
}

void GbkLineEdit::setTextColor(ColorRef color) {
    text_color_ = color;
    QPalette p = palette();
    p.setColor(QPalette::Text, toQColor(color));
    setPalette(p);
}

}  // namespace lumisk::controls
