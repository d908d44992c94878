/*
 * Builds Qt message boxes whose buttons are added by hand, since Qt's standard ones would bring
 * their own labels. The blocking notices share one helper that keeps its box on the stack and runs
 * it until it is dismissed; the question does the same and then checks which button was clicked.
 * The non-modal warning is instead allocated on the heap, because it has to outlive the call that
 * shows it.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "base/resource_strings.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

void ShowNotice(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, StringText(kStrDisplayName), text, QMessageBox::NoButton, parent);
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

void ShowError(QWidget* parent, const QString& text) {
  ShowNotice(parent, QMessageBox::Critical, text);
}

void ShowWarning(QWidget* parent, const QString& text) {
  ShowNotice(parent, QMessageBox::Warning, text);
}

void ShowWarningNonModal(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, StringText(kStrDisplayName), text,
                              QMessageBox::NoButton, parent);
  // The box frees itself on closing; if `parent` is destroyed first, it takes the box with it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  QPushButton* ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->show();
}

void ShowInformation(QWidget* parent, const QString& text) {
  ShowNotice(parent, QMessageBox::Information, text);
}

bool AskYesNo(QWidget* parent, const QString& text, bool default_yes) {
  QMessageBox box(QMessageBox::Warning, StringText(kStrDisplayName), text, QMessageBox::NoButton,
                  parent);
  QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
  box.setDefaultButton(default_yes ? yes : no);
  // Escape and the window's close button count as "否", even when `default_yes` makes Enter press
  // "是".
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace trelliq::ui
