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
    // services are those the record may depend on, offered by name; the record itself is not.
    explicit AddAppDialog(QWidget* parent = nullptr, const ServiceInfo* record = nullptr,
                          const QString& appDir = QString(), const ServiceMap& services = ServiceMap());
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
    // A probe's fields as shown.
    struct ProbeFields {
        int kind = -1; // the ReadyProbe::Kind, or -1 for none
        QString target;
        QString argv;
        int status = ReadyProbe::kDefaultStatus;
        int delayMs = 0;

        bool operator==(const ProbeFields& other) const
        {
            return kind == other.kind && target == other.target && argv == other.argv && status == other.status
                && delayMs == other.delayMs;
        }
        bool operator!=(const ProbeFields& other) const { return !(*this == other); }
    };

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
        QStringList dependsOn; // the checked ids, in the list's order
        ProbeFields ready;
        int readyTimeout = 0;
        ProbeFields health;
        int healthInterval = 0;
        int healthTimeout = 0;
        int healthFailures = 0;
        bool healthRestart = true;
    };

    void alignLabels();
    int heightLimit() const;
    void showRecord();
    void showSettings();
    void showDependencies(const ServiceMap& services);
    void showProbes();
    Shown shownNow() const;
    QStringList checkedDependencies() const;
    // False, after telling the operator why, when the environment or a probe cannot be read.
    bool readSettings(ServiceSettings& settings) const;
    bool readProbes(ServiceSettings& settings, const Shown& now) const;
    // False, after telling the operator why, when the fields make no probe the file could hold.
    static bool probeFrom(const ProbeFields& fields, const QString& section, std::optional<ReadyProbe>& probe);
    void updateProbeFields();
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
