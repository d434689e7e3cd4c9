#pragma once

class QDialog;
class QLabel;
class QPushButton;

// The about box's form: the logo and one button at fixed places, no layout.
class Ui_AboutDialog {
public:
    QLabel* label;
    QPushButton* btnOk;

    void setupUi(QDialog* AboutDialog);
    void retranslateUi(QDialog* AboutDialog);
};

namespace Ui {
class AboutDialog : public Ui_AboutDialog {
};
} // namespace Ui
