#pragma once

#include "ServiceInfo.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui
{
class AddAppDialog;
}

// Modal editor of one service record: add mode without a record, edit mode with one.
class AddAppDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddAppDialog)

public:
    // Asks for a program file; returns an empty string when the operator cancels.
    using FileChooser
        = std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>;

    // appDir is where the supervisor looks for a relative program after the current folder; empty means the
    // executable's folder.
    explicit AddAppDialog(QWidget* parent = nullptr, const ServiceInfo* record = nullptr,
                          const QString& appDir = QString());
    ~AddAppDialog() override;

    ServiceInfo serviceInfo() const;
    // Replaces the platform's open-file dialog, so tests never block in a native chooser.
    void setFileChooser(FileChooser chooser);

private slots:
    void on_btnChooseApp_clicked();
    void on_btnConfirm_clicked();
    void on_btnCancel_clicked();

private:
    void showRecord();
    void updatePathWarning();

    std::unique_ptr<Ui::AddAppDialog> m_ui;
    ServiceInfo record;
    FileChooser m_fileChooser;
    const QString m_appDir;
};
