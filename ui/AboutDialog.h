/*
 * Declares the about dialog, which holds its form by value and cannot be copied.
 */
#pragma once

#include "ui_AboutDialog.h"

#include <QDialog>

class AboutDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

public slots:
    void on_btnOk_clicked();

private:
    Ui::AboutDialog m_ui;

    Q_DISABLE_COPY_MOVE(AboutDialog)
};
