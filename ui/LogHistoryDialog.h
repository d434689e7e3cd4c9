#pragma once

#include "ui_LogHistoryDialog.h"

#include <QDialog>

// A window on one service's history: all of its log files, oldest line first, with the log page's search, following
// the newest lines while it is open.
class LogHistoryDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogHistoryDialog)

public:
    LogHistoryDialog(const QString& dir, const QString& id, const QString& name, QWidget* parent = nullptr);

    LogHistoryView* view() const { return m_ui.historyView; }

private:
    void applySearch();
    void showCount(qint64 lines);

    Ui::LogHistoryDialog m_ui;
    const QString m_dir;
};
