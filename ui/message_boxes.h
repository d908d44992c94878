// The program's message boxes: the display name as caption, the icon the
// message calls for, and their buttons labelled in Chinese whatever Qt's
// own translation provides.
#pragma once

#include <QString>

class QWidget;

namespace trelliq::ui {

// An error box (error icon, "确定").
void ShowError(QWidget* parent, const QString& text);
// A warning box (warning icon, "确定").
void ShowWarning(QWidget* parent, const QString& text);
// A warning box that does not block: it returns at once and the box stays
// open, owned by `parent`, until the user closes it.
void ShowWarningNonModal(QWidget* parent, const QString& text);
// An information box (information icon, "确定").
void ShowInformation(QWidget* parent, const QString& text);
// A question with "是" and "否" and the warning icon; `default_yes` picks the
// button that Enter presses. True only when the user chose "是".
bool AskYesNo(QWidget* parent, const QString& text, bool default_yes);

}  // namespace trelliq::ui
