/*
 * Everything happens in the constructor: it builds the widgets as children of the dialog, which Qt
 * deletes along with it, and the one button closes the box through QDialog::accept.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "base/resource_strings.h"
#include "ui/icons.h"
#include "ui/ui_text.h"

namespace trelliq::ui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于"));
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* icon = new QLabel(this);
  icon->setPixmap(ApplicationIcon().pixmap(32, 32));
  icon->setAccessibleName(StringText(kStrDisplayName));
  icon->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  const QString name = StringText(kStrDisplayName);
  auto* title = new QLabel(name + QLatin1Char(' ') + QLatin1String(kVersionText), this);
  auto* subtitle = new QLabel(name, this);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(14, 14, 14, 12);
  layout->setHorizontalSpacing(14);
  // The icon spans rows 0 and 1, beside both labels. Row 2 holds no widget but takes all the spare
  // height, so the buttons in row 3 stay at the bottom edge when the box grows.
  layout->addWidget(icon, 0, 0, 2, 1);
  layout->addWidget(title, 0, 1);
  layout->addWidget(subtitle, 1, 1);
  layout->setRowStretch(2, 1);
  layout->addWidget(buttons, 3, 0, 1, 2);
  layout->setColumnStretch(1, 1);
  setMinimumSize(236, 150);
  ok->setFocus();
}

}  // namespace trelliq::ui
