/*
 * Declares a form whose pointers are null until setupUi fills them, after which the dialog and its
 * layouts own what they point to.
 */
#pragma once

class QCheckBox;
class QComboBox;
class QDialog;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

// The service editor's widgets, built as the form compiler would build them.
class AddAppDialogForm final
{
public:
    // Call it once per form, on a dialog that has no layout yet, before using any pointer below.
    void setupUi(QDialog* AddAppDialog);
    void retranslateUi(QDialog* AddAppDialog);

    // The member names match the object names that setupUi assigns.
    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QLineEdit* editAppName = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* editAppPath = nullptr;
    QPushButton* btnChooseApp = nullptr;
    QLabel* labelPathWarning = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* editAppArgs = nullptr;
    QLabel* label_4 = nullptr;
    QComboBox* combobox_encode = nullptr;
    QCheckBox* checkbox_autostart = nullptr;
    QCheckBox* checkbox_autorestart = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* btnConfirm = nullptr;
    QPushButton* btnCancel = nullptr;
};
