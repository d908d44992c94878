/*
 * Runs the dialog that turns a URL template and a number range into a list of URLs. The dialog
 * alternates between two states: the template is editable, or it is confirmed and the number
 * fields and the generate button are enabled. Generate cuts the template at its selection, has
 * task::GenerateNumberedUrls do the numbering and puts the result in the list widget, from which
 * generated_urls reads it back.
 */
#include "ui/url_generator_dialog.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/resource_strings.h"
#include "task/dialog_rules.h"
#include "ui/message_boxes.h"
#include "ui/ui_text.h"
#include "ui/url_list_box.h"

namespace trelliq::ui {
namespace {

constexpr int kStrConfirmTemplate = 247;
constexpr int kStrEditTemplate = 248;

// Qt drops a line edit's selection when it loses the focus; the template's
// selection marks where the number goes, so it stays, and stays visible.
class TemplateEdit final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void focusOutEvent(QFocusEvent* event) override {
    // The selection is read before the base class handles the event, since it may be gone
    // afterwards. It is set again only if there was one and the base class dropped it;
    // selectionStart is -1 when nothing is selected.
    const int start = selectionStart();
    const int length = selectionLength();
    QLineEdit::focusOutEvent(event);
    if (start >= 0 && length > 0 && !hasSelectedText()) setSelection(start, length);
  }
};

QLineEdit* NumberEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setMaxLength(static_cast<int>(task::kMaxNumberTextChars));
  return edit;
}

}  // namespace

UrlGeneratorDialog::UrlGeneratorDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("网址批量生成器"));
  setModal(true);

  template_ = new TemplateEdit(this);
  template_->setObjectName(QStringLiteral("template"));
  template_->setMaxLength(static_cast<int>(task::kMaxTemplateChars));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("generated"));
  toggle_ = new QPushButton(this);
  toggle_->setObjectName(QStringLiteral("toggle"));
  // With auto-default off, a button does not take over the default role when it gets the focus, so
  // Enter keeps meaning OK.
  toggle_->setAutoDefault(false);
  start_ = NumberEdit(this, "start");
  end_ = NumberEdit(this, "end");
  step_ = NumberEdit(this, "step");
  generate_ = new QPushButton(QStringLiteral("批量生成到上述列表框中"), this);
  generate_->setObjectName(QStringLiteral("generate"));
  generate_->setAutoDefault(false);
  clear_first_ = new QCheckBox(QStringLiteral("自动清空列表框"), this);
  clear_first_->setObjectName(QStringLiteral("clearFirst"));
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAutoDefault(false);

  auto* template_row = new QHBoxLayout;
  template_row->addWidget(new QLabel(QStringLiteral("模板:"), this));
  template_row->addWidget(template_, 1);
  template_row->addWidget(toggle_);

  auto* numbers = new QGridLayout;
  numbers->addWidget(new QLabel(QStringLiteral("开始:"), this), 0, 0);
  numbers->addWidget(start_, 0, 1);
  numbers->addWidget(new QLabel(QStringLiteral("终止:"), this), 1, 0);
  numbers->addWidget(end_, 1, 1);
  numbers->addWidget(new QLabel(QStringLiteral("间隔:"), this), 2, 0);
  numbers->addWidget(step_, 2, 1);
  numbers->addWidget(new QLabel(QStringLiteral("以零打头举例:"), this), 0, 2);
  numbers->addWidget(new QLabel(QStringLiteral("开始: 0544\n终止: 0600\n间隔: 1"), this), 1, 2, 2,
                     1);
  numbers->addWidget(generate_, 3, 0, 1, 2);
  numbers->addWidget(clear_first_, 3, 2);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(ok);
  bottom->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QLatin1String(kExampleTemplate) + QStringLiteral("是个示范，请输入自己的模板。"), this));
  layout->addLayout(template_row);
  layout->addWidget(list_, 1);
  layout->addLayout(numbers);
  layout->addLayout(bottom);
  resize(560, 460);

  connect(toggle_, &QPushButton::clicked, this, &UrlGeneratorDialog::ToggleTemplate);
  connect(generate_, &QPushButton::clicked, this, &UrlGeneratorDialog::Generate);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // The list box is always cleared before generating.
  clear_first_->setChecked(true);
  clear_first_->setEnabled(false);
  const QString example = QLatin1String(kExampleTemplate);
  const QString number = QLatin1String(kExampleNumber);
  template_->setText(example);
  template_->setSelection(static_cast<int>(example.indexOf(number)),
                          static_cast<int>(number.size()));
  // template_confirmed_ starts as false, so this call confirms the template. It also gives the
  // toggle button its first caption and brings the enabled states in line with the flag.
  ToggleTemplate();
  start_->setText(QStringLiteral("121148"));
  end_->setText(QStringLiteral("121159"));
  step_->setText(QStringLiteral("1"));
  // Comes last because it reads the template, its selection and the three number fields. From
  // 121148 to 121159 in steps of 1 makes 12 URLs.
  Generate();
}

// The list widget is the only store of the result, so this works after the dialog has closed, as
// long as the dialog object exists.
std::vector<std::string> UrlGeneratorDialog::generated_urls() const { return ListEntries(*list_); }

void UrlGeneratorDialog::ToggleTemplate() {
  template_confirmed_ = !template_confirmed_;
  toggle_->setText(StringText(template_confirmed_ ? kStrEditTemplate : kStrConfirmTemplate));
  // Disabling the template while it has the focus takes the focus away; TemplateEdit keeps the
  // selection through that, and Generate needs it afterwards.
  template_->setEnabled(!template_confirmed_);
  for (QWidget* widget : {static_cast<QWidget*>(start_), static_cast<QWidget*>(end_),
                          static_cast<QWidget*>(step_), static_cast<QWidget*>(generate_)}) {
    widget->setEnabled(template_confirmed_);
  }
}

void UrlGeneratorDialog::Generate() {
  const QString text = template_->text();
  // Without a selection the number goes in at the caret.
  const int at =
      template_->hasSelectedText() ? template_->selectionStart() : template_->cursorPosition();
  // A length of 0 means that nothing is replaced: the text is split at the caret and both halves
  // are kept whole.
  const int length = template_->hasSelectedText() ? template_->selectionLength() : 0;
  // The numbers are handed over as text, not as integers, so leading zeros, as in 0544, reach the
  // generator.
  const task::GeneratedUrls generated = task::GenerateNumberedUrls(
      ToUtf8(text.left(at)), ToUtf8(text.mid(at + length)), ToUtf8(start_->text()),
      ToUtf8(end_->text()), ToUtf8(step_->text()));
  // Each failure returns before the list is cleared, so the URLs of the last successful run stay
  // in place after the message.
  switch (generated.result) {
    case task::GenerateResult::kGenerated:
      break;
    case task::GenerateResult::kInvalidParameters:
      ShowError(this, StringText(kStrInvalidParameters));
      return;
    case task::GenerateResult::kTooMany:
      ShowError(this,
                QStringLiteral("一次最多生成 %1 个网址。请缩小开始和终止之间的范围，或加大间隔。")
                    .arg(task::kMaxGeneratedUrls));
      return;
    case task::GenerateResult::kTooLong:
      ShowError(this, QStringLiteral("生成的网址超过 511 个字符。请缩短模板。"));
      return;
  }
  list_->clear();
  AppendListEntries(*list_, generated.urls);
}

}  // namespace trelliq::ui
