// The user-agent settings: the user agent and accept-language that every
// request of a run carries, kept in reg.ini, and a button that opens a page
// telling where a browser shows its own values.
#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace trelliq::ui {

class UserAgentDialog : public QDialog {
  Q_OBJECT

 public:
  // `run_active`: a run (or its stopping) is in progress as the dialog
  // opens; the values then cannot be changed, but the look-up still works.
  explicit UserAgentDialog(bool run_active, QWidget* parent = nullptr);

  // The address the look-up button opens: the reg.ini setting as it is when
  // it has a scheme, else the program file it names, as a file: URL.
  static QString LookupPageAddress();

 private:
  void Accept();
  void LookUp();
  void ShowStoredValues();

  const bool editable_;
  QLineEdit* accept_language_ = nullptr;
  QPlainTextEdit* user_agent_ = nullptr;
};

}  // namespace trelliq::ui
