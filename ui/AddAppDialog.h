#pragma once

#include "ServiceInfo.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui
{
class AddAppDialog;
}

// Modal editor of one service record: add mode without a record, edit mode with one. Its 高级 section edits the
// optional members; one the operator leaves as it was shown is written back exactly as it was read.
class AddAppDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddAppDialog)

public:
    // The tallest the dialog grows by itself, so that it fits a laptop's screen with 高级 open.
    static constexpr int kMaxHeight = 700;

    // Asks for a program file; returns an empty string when the operator cancels.
    using FileChooser
        = std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>;
    // Asks for a folder; empty when the operator cancels.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& dir)>;

    // appDir is where the supervisor looks for a relative program after the current folder; empty means the
    // executable's folder.
    explicit AddAppDialog(QWidget* parent = nullptr, const ServiceInfo* record = nullptr,
                          const QString& appDir = QString());
    ~AddAppDialog() override;

    ServiceInfo serviceInfo() const;
    // Replaces the platform's open-file dialog, so tests never block in a native chooser.
    void setFileChooser(FileChooser chooser);
    void setFolderChooser(FolderChooser chooser);

    // The argument list as the editor shows it, one a line, and back; the two are each other's inverse.
    static QString argvText(const QStringList& argv);
    static QStringList argvFromText(const QString& text);

private slots:
    void on_btnChooseApp_clicked();
    void on_btnConfirm_clicked();
    void on_btnCancel_clicked();
    void on_btnChooseWorkdir_clicked();
    void on_btnAdvanced_toggled(bool open);
    void on_checkbox_argv_toggled(bool given);

private:
    // What the 高级 section showed of the record, to tell the members the operator changed.
    struct Shown {
        QString workdir;
        bool argvGiven = false;
        QString argv;
        QString env;
        int stopTimeout = 0;
        int restartDelay = 0;
        double restartBackoff = 1;
        int restartMaxDelay = 0;
        int restartResetAfter = 0;
        int restartOn = 0;
        int giveUpAfter = 0;
        int giveUpWindow = 0;
        int stopSignal = 0;
        bool tty = false;
    };

    void alignLabels();
    int heightLimit() const;
    void showRecord();
    void showSettings();
    Shown shownNow() const;
    // False, after telling the operator why, when the environment cannot be read.
    bool readSettings(ServiceSettings& settings) const;
    void updatePathWarning();
    void updateRestartWhen();

    std::unique_ptr<Ui::AddAppDialog> m_ui;
    ServiceInfo record;
    FileChooser m_fileChooser;
    FolderChooser m_folderChooser;
    Shown m_shown;
    int m_closedHeight = 0;
    const QString m_appDir;
};
